// The one model of a scenario's plug-in module (scenario_module_model.h), which gandrel-sim's
// scripted modules and the real module under Wine both follow: its description survives the
// file it travels in, and its list keeps to the list area the plug-in ABI gives a module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario_module_model.h"

namespace {

TEST(ScenarioModule, DescriptionTravelsWhole) {
    const std::vector<scenario_module::Description> cases = {
        {"TSP_Demo.dll", 5, {"KEY1", "KEY 2\twith a tab"}},
        {"TSP_None.dll", -2147483647 - 1, {}},
        {"TSP_Bytes.dll", 2147483647, {std::string("\xFF\x01", 2)}},
    };
    for (const auto& d : cases) {
        SCOPED_TRACE(d.file);
        std::string line = scenario_module::DescriptionLine(d);
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        scenario_module::Description back;
        ASSERT_TRUE(scenario_module::ReadDescription(line, &back));
        EXPECT_EQ(back.file, d.file);
        EXPECT_EQ(back.type, d.type);
        EXPECT_EQ(back.devices, d.devices);
    }
    scenario_module::Description none;
    EXPECT_FALSE(scenario_module::ReadDescription("TSP_Demo.dll\t5", &none));
}

// Names past the list area are cut where it ends; the count is of every name.
TEST(ScenarioModule, ListKeepsToTheListArea) {
    const std::string name(259, 'N');
    const std::vector<std::string> names(140, name);  // 140 * 260 bytes: more than the area
    std::vector<char> area(scenario_module::kListArea + 16, '\x7F');
    EXPECT_EQ(scenario_module::List(names, area.data()), 140);
    EXPECT_EQ(area[scenario_module::kListArea - 1], 'N');
    for (std::size_t i = scenario_module::kListArea; i < area.size(); ++i) ASSERT_EQ(area[i], '\x7F') << i;
    EXPECT_EQ(area[259], '\0');
    EXPECT_EQ(scenario_module::kListArea, 33147u);
}

}  // namespace
