// The recording's steps (recording_steps.h): what the capture writes is what gandrel-sim reads
// back, in the capture's own words, and a step that is not exactly one of its kind is refused
// naming the member and the kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_steps.h"

namespace {

using recording::KeyKind;
using recording::Step;
using recording::StepKind;
using recording::Value;

std::string AsIs(const std::string& name) { return name; }

Value Text(const std::string& text) {
    Value v;
    v.type = Value::Type::Text;
    v.text = text;
    return v;
}

Value Whole(std::uint64_t n) {
    Value v;
    v.type = Value::Type::Whole;
    v.whole = n;
    return v;
}

Value Flag(bool b) {
    Value v;
    v.type = Value::Type::Flag;
    v.flag = b;
    return v;
}

recording::KeyShape KeyOf(KeyKind kind) { return recording::KeyShape{kind, 513}; }

std::string Refusal(const recording::Members& members, const recording::KeyShape& key) {
    Step step;
    std::string refusal;
    EXPECT_FALSE(recording::ReadStep(members, key, "keys[0].recorded[1]", &AsIs, &step, &refusal));
    return refusal;
}

TEST(RecordingSteps, EveryKindHasOneRowAndNoKeyTwoOfOneName) {
    const StepKind kinds[] = {StepKind::SetFeature, StepKind::GetFeature, StepKind::HidWrite,
                              StepKind::HidRead,    StepKind::DiskWrite,  StepKind::DiskRead};
    ASSERT_EQ(recording::kStepKindCount, sizeof kinds / sizeof kinds[0]);
    for (StepKind k : kinds) {
        int rows = 0;
        for (std::size_t i = 0; i < recording::kStepKindCount; ++i) rows += recording::kStepKinds[i].kind == k;
        EXPECT_EQ(rows, 1) << recording::NameOf(k);
        EXPECT_EQ(recording::RowOf(k).kind, k) << recording::NameOf(k);
    }
    for (std::size_t i = 0; i < recording::kStepKindCount; ++i)
        for (std::size_t j = i + 1; j < recording::kStepKindCount; ++j)
            EXPECT_FALSE(recording::kStepKinds[i].key == recording::kStepKinds[j].key &&
                         std::string(recording::kStepKinds[i].name) == recording::kStepKinds[j].name)
                << recording::kStepKinds[i].name;
}

// The capture's lines as docs/CAPTURE.md and examples/recorded-keys.json show them.
TEST(RecordingSteps, WrittenAsTheCaptureAlwaysWroteThem) {
    const struct {
        Step step;
        const char* text;
    } cases[] = {
        {{StepKind::SetFeature, {0x43, 0x00, 0x07}, 0, false, 0, 0, false},
         "{\"call\": \"set_feature\", \"frame\": \"430007\"}"},
        {{StepKind::SetFeature, {}, 0, false, 1167, 0, false},
         "{\"call\": \"set_feature\", \"frame\": \"\", \"error\": 1167}"},
        {{StepKind::GetFeature, {}, 0, false, 0, 0, false}, "{\"call\": \"get_feature\"}"},
        {{StepKind::GetFeature, {0x00, 0x52, 0xab}, 0, false, 0, 2, false},
         "{\"call\": \"get_feature\", \"report\": \"0052AB\", \"ms\": 2}"},
        {{StepKind::HidRead, {0x00, 0x52}, 513, true, 0, 16, false},
         "{\"call\": \"read\", \"report\": \"0052\", \"count\": 513, \"ms\": 16}"},
        // A read that never completed: nothing it might have held is written, its time is.
        {{StepKind::HidRead, {0x00}, 5, true, 995, 60000, true},
         "{\"call\": \"read\", \"hangs\": true, \"ms\": 60000}"},
        {{StepKind::DiskWrite, {0x43, 0x00, 0x00}, 0, false, 0, 0, false},
         "{\"call\": \"write\", \"frame\": \"430000\"}"},
        {{StepKind::DiskRead, {}, 0, true, 31, 0, false}, "{\"call\": \"read\", \"count\": 0, \"error\": 31}"},
    };
    for (const auto& c : cases) EXPECT_EQ(recording::WriteStep(c.step), c.text);
}

TEST(RecordingSteps, ReadBackAsWritten) {
    const struct {
        KeyKind key;
        recording::Members members;
        Step step;
    } cases[] = {
        {KeyKind::HidFeature,
         {{"call", Text("set_feature")}, {"frame", Text("43000780")}, {"ms", Whole(7)}},
         {StepKind::SetFeature, {0x43, 0x00, 0x07, 0x80}, 0, false, 0, 7, false}},
        {KeyKind::HidFeature, {{"call", Text("get_feature")}}, {StepKind::GetFeature, {}, 0, false, 0, 0, false}},
        {KeyKind::HidInputOutput,
         {{"call", Text("read")}, {"report", Text("00ff")}, {"count", Whole(0)}},
         {StepKind::HidRead, {0x00, 0xFF}, 0, true, 0, 0, false}},
        {KeyKind::HidInputOutput,
         {{"call", Text("read")}, {"hangs", Flag(true)}, {"ms", Whole(3)}},
         {StepKind::HidRead, {}, 0, false, 0, 3, true}},
        {KeyKind::MassStorage,
         {{"call", Text("write")}, {"frame", Text("")}, {"error", Whole(0xFFFFFFFFu)}},
         {StepKind::DiskWrite, {}, 0, false, 0xFFFFFFFFu, 0, false}},
        {KeyKind::MassStorage,
         {{"call", Text("read")}, {"frame", Text("52")}, {"count", Whole(1)}},
         {StepKind::DiskRead, {0x52}, 1, true, 0, 0, false}},
    };
    for (const auto& c : cases) {
        Step got;
        std::string refusal;
        ASSERT_TRUE(recording::ReadStep(c.members, KeyOf(c.key), "s", &AsIs, &got, &refusal)) << refusal;
        EXPECT_EQ(got.call, c.step.call);
        EXPECT_EQ(got.bytes, c.step.bytes);
        EXPECT_EQ(got.count, c.step.count);
        EXPECT_EQ(got.hasCount, c.step.hasCount);
        EXPECT_EQ(got.error, c.step.error);
        EXPECT_EQ(got.ms, c.step.ms);
        EXPECT_EQ(got.hangs, c.step.hangs);
        // And each member read is written again (in the writer's fixed order).
        const std::string text = recording::WriteStep(got);
        for (const auto& m : c.members) EXPECT_NE(text.find("\"" + m.first + "\": "), std::string::npos) << text;
    }
}

// Every kind: its bytes member one hex digit short, one byte more than the key carries, a
// member it does not hold, and (sends) the frame left out: each refused, naming member and kind.
TEST(RecordingSteps, AStepNotExactlyOfItsKindIsRefusedNamingTheKind) {
    for (std::size_t i = 0; i < recording::kStepKindCount; ++i) {
        const recording::StepKindRow& row = recording::kStepKinds[i];
        const recording::KeyShape key = KeyOf(row.key);
        const std::string kind = std::string("a ") + row.name + " step of a " + recording::KeyKindText(row.key);
        const std::string bytes = std::string("keys[0].recorded[1].") + row.bytesName;
        SCOPED_TRACE(kind);

        const std::string odd = Refusal({{"call", Text(row.name)}, {row.bytesName, Text("43000")}}, key);
        EXPECT_NE(odd.find("member " + bytes + " must be hex digits in pairs"), std::string::npos) << odd;
        EXPECT_NE(odd.find(kind), std::string::npos) << odd;

        // The most a HID key of report length 513 carries: the report, or the frame after its id.
        const std::size_t most = row.key == KeyKind::MassStorage ? recording::kMostStepBytes : row.tagAt ? 513 : 512;
        Step fits;
        std::string refusal;
        EXPECT_TRUE(recording::ReadStep({{"call", Text(row.name)}, {row.bytesName, Text(std::string(2 * most, 'A'))}},
                                        key, "s", &AsIs, &fits, &refusal))
            << refusal;
        const std::string longer =
            Refusal({{"call", Text(row.name)}, {row.bytesName, Text(std::string(2 * most + 2, 'A'))}}, key);
        EXPECT_NE(longer.find("member " + bytes + " holds more than " + std::to_string(most) + " bytes"),
                  std::string::npos)
            << longer;
        EXPECT_NE(longer.find(kind), std::string::npos) << longer;

        const char* foreign = row.send ? "count" : (row.members & recording::kCount) ? "label" : "count";
        const std::string unknown =
            Refusal({{"call", Text(row.name)}, {row.bytesName, Text("43")}, {foreign, Whole(1)}}, key);
        EXPECT_EQ(
            unknown.find(std::string("unknown member keys[0].recorded[1].") + foreign + ": " + kind + " holds call, "),
            0u)
            << unknown;

        const recording::Members bare = {{"call", Text(row.name)}, {"ms", Whole(1)}};
        if (row.send) {
            EXPECT_EQ(Refusal(bare, key), "member " + bytes + " is required: " + kind + " carries the frame it sent");
        } else {
            Step nothing;
            EXPECT_TRUE(recording::ReadStep(bare, key, "s", &AsIs, &nothing, &refusal))
                << "a poll may bring nothing back";
            EXPECT_TRUE(nothing.bytes.empty());
        }
    }
}

TEST(RecordingSteps, WrongValuesAndCallsAreRefused) {
    const struct {
        KeyKind key;
        recording::Members members;
        const char* refusal;  // the start of it
    } cases[] = {
        {KeyKind::HidFeature,
         {{"frame", Text("43")}},
         "member keys[0].recorded[1].call is required: \"set_feature\" or \"get_feature\""},
        {KeyKind::MassStorage,
         {{"call", Whole(1)}},
         "member keys[0].recorded[1].call is required: \"write\" or \"read\""},
        {KeyKind::HidFeature,
         {{"call", Text("write")}, {"frame", Text("43")}},
         "member keys[0].recorded[1].call: a hid key with feature reports makes no \"write\" call"},
        {KeyKind::HidInputOutput,
         {{"call", Text("get_feature")}},
         "member keys[0].recorded[1].call: a hid key with input-output reports makes no \"get_feature\" call"},
        {KeyKind::MassStorage,
         {{"call", Text("read")}, {"count", Text("1")}},
         "member keys[0].recorded[1].count must be a whole number from 0 to 4294967295 (a read step of a mass-storage key)"},
        {KeyKind::HidFeature,
         {{"call", Text("get_feature")}, {"ms", Whole(24u * 60 * 60 * 1000 + 1)}},
         "member keys[0].recorded[1].ms must be a whole number from 0 to 86400000"},
        {KeyKind::HidFeature,
         {{"call", Text("get_feature")}, {"error", Whole(0x100000000ull)}},
         "member keys[0].recorded[1].error must be a whole number from 0 to 4294967295"},
        {KeyKind::HidFeature,
         {{"call", Text("get_feature")}, {"report", Text("0G")}},
         "member keys[0].recorded[1].report must be hex digits in pairs"},
        {KeyKind::HidInputOutput,
         {{"call", Text("read")}, {"hangs", Text("yes")}},
         "member keys[0].recorded[1].hangs must be true or false"},
        {KeyKind::HidInputOutput,
         {{"call", Text("read")}, {"hangs", Flag(true)}, {"error", Whole(0)}},
         "member keys[0].recorded[1].hangs: a read that never completed delivered nothing and has no error"},
        {KeyKind::MassStorage,
         {{"call", Text("read")}, {"hangs", Flag(false)}},
         "unknown member keys[0].recorded[1].hangs: a read step of a mass-storage key holds call, frame, count, error and ms"},
    };
    for (const auto& c : cases) {
        const std::string refusal = Refusal(c.members, KeyOf(c.key));
        EXPECT_EQ(refusal.compare(0, std::string(c.refusal).size(), c.refusal), 0) << refusal;
    }
}

TEST(RecordingSteps, ACallFollowsAStepOfItsKindAndASendItsFrameExactly) {
    const Step send{StepKind::SetFeature, {0x43, 0x00, 0x00}, 0, false, 0, 0, false};
    const std::vector<std::uint8_t> same = {0x43, 0x00, 0x00}, shorter = {0x43, 0x00},
                                    longer = {0x43, 0x00, 0x00, 0x00};
    EXPECT_TRUE(recording::Follows(send, StepKind::SetFeature, &same));
    EXPECT_FALSE(recording::Follows(send, StepKind::SetFeature, &shorter));
    EXPECT_FALSE(recording::Follows(send, StepKind::SetFeature, &longer));
    EXPECT_FALSE(recording::Follows(send, StepKind::SetFeature, nullptr));
    EXPECT_FALSE(recording::Follows(send, StepKind::HidWrite, &same));
    const Step poll{StepKind::GetFeature, {0x00, 0x52}, 0, false, 0, 0, false};
    EXPECT_TRUE(recording::Follows(poll, StepKind::GetFeature, nullptr));
    EXPECT_FALSE(recording::Follows(poll, StepKind::SetFeature, &same));
}

}  // namespace
