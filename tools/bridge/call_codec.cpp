#include "call_codec.h"

#include <cstring>

namespace bridge {
namespace {

bool TakesBytes(ArgKind k) { return k == kind::In || k == kind::InOut || k == kind::Text; }
bool GivesBytes(ArgKind k) { return k == kind::Out || k == kind::InOut; }
bool TakesWord(ArgKind k) { return k == kind::Handle || k == kind::Dword || k == kind::Overlapped; }

void PutEnded(Writer& w, const std::vector<std::pair<std::uint32_t, TransferOutcome>>& ended) {
    w.U32(static_cast<std::uint32_t>(ended.size()));
    for (const auto& e : ended) {
        w.U32(e.first);
        e.second.Put(w);
    }
}

void TakeEnded(Reader& r, std::vector<std::pair<std::uint32_t, TransferOutcome>>* ended) {
    const std::uint32_t n = r.U32();
    // Each takes at least five bytes: a count beyond the message is a broken one.
    for (std::uint32_t i = 0; i < n && r.Ok() && i < kMostMessageBytes / 5; ++i) {
        const std::uint32_t id = r.U32();
        ended->emplace_back(id, TransferOutcome::Take(r));
    }
}

}  // namespace

bool EncodeCall(Fn fn, std::uint32_t lastError, const Value* v, std::size_t n, Writer* out, std::string* refusal) {
    // Named only in a refusal: a call that is encoded as the wire names it builds no text.
    const auto what = [fn] { return std::string("the runner's ") + CallName(fn) + " call"; };
    const CallShape* shape = ShapeOf(fn);
    if (!shape) {
        *refusal = what() + " is not a call the wire names";
        return false;
    }
    if (shape->Count() != n) {
        *refusal =
            what() + " has " + std::to_string(n) + " arguments, the wire names " + std::to_string(shape->Count());
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (v[i].kind == shape->args[i]) continue;
        *refusal = what() + ": its argument " + std::to_string(i + 1) + " (" + shape->argNames[i] + ") is " +
                   KindName(v[i].kind) + ", the wire names " + KindName(shape->args[i]);
        return false;
    }
    Writer w(Msg::Call);
    w.U16(static_cast<std::uint16_t>(fn)).U32(lastError);
    for (std::size_t i = 0; i < n; ++i) {
        const ArgKind k = shape->args[i];
        if (TakesWord(k)) w.U32(v[i].word);
        else if (TakesBytes(k)) w.Bytes(v[i].data, v[i].size);
        else if (k == kind::Out) w.U32(v[i].back ? v[i].size : Writer::kNull);
    }
    *out = w;
    return true;
}

bool DecodeReply(Reader& r, Fn fn, Value* v, std::size_t n, Reply* out, std::string* refusal) {
    const std::string what = std::string("the reply to ") + CallName(fn);
    const CallShape* shape = ShapeOf(fn);
    if (!shape || shape->Count() != n || r.Type() != Msg::Reply) {
        *refusal = what + " is not one";
        return false;
    }
    Reply reply;
    reply.result = r.U32();
    reply.error = r.U32();
    std::vector<std::vector<std::uint8_t>> bytes(n);
    std::vector<bool> given(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const ArgKind k = shape->args[i];
        if (GivesBytes(k)) {
            bool isNull;
            bytes[i] = r.Bytes(&isNull);
            given[i] = !isNull;
        } else if (k == kind::Overlapped) {
            reply.outcome = TransferOutcome::Take(r);
        } else if (k == kind::Word) {
            bytes[i].resize(4);
            const std::uint32_t word = r.U32();
            std::memcpy(bytes[i].data(), &word, 4);
        } else if (k == kind::Ended) {
            TakeEnded(r, &reply.ended);
        }
    }
    if (!r.End(what, refusal)) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (shape->args[i] == kind::Word) std::memcpy(&v[i].word, bytes[i].data(), 4);
        const std::size_t n = bytes[i].size() < v[i].size ? bytes[i].size() : v[i].size;
        if (given[i] && v[i].back && n > 0) std::memcpy(v[i].back, bytes[i].data(), n);
    }
    *out = std::move(reply);
    return true;
}

bool DecodeCall(Reader& r, ServedCall* call, std::string* refusal) {
    const Fn fn = static_cast<Fn>(r.U16());
    const std::string what = std::string("the runner's ") + CallName(fn) + " call";
    const CallShape* shape = ShapeOf(fn);
    if (r.Type() != Msg::Call || !shape) {
        *refusal = what + " is not a call gandrel-sim serves";
        return false;
    }
    ServedCall c;
    c.fn = fn;
    c.lastError = r.U32();
    c.items.resize(shape->Count());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
        const ArgKind k = shape->args[i];
        Item& item = c.items[i];
        if (TakesWord(k)) {
            item.word = r.U32();
        } else if (TakesBytes(k)) {
            item.bytes = r.Bytes(&item.null);
            item.answer = k == kind::InOut && !item.null;
        } else if (k == kind::Out) {
            const std::uint32_t size = r.U32();
            item.null = size == Writer::kNull;
            // The reply must hold what the call may write.
            if (!item.null && size > kMostMessageBytes) r.Fail();
            else if (!item.null) item.bytes.assign(size, 0);
        }
    }
    if (!r.End(what, refusal)) return false;
    *call = std::move(c);
    return true;
}

Writer EncodeReply(const ServedCall& call) {
    Writer w(Msg::Reply);
    w.U32(call.result).U32(call.error);
    const CallShape* shape = ShapeOf(call.fn);
    for (std::size_t i = 0; shape && i < call.items.size(); ++i) {
        const ArgKind k = shape->args[i];
        const Item& item = call.items[i];
        if (GivesBytes(k)) {
            if (item.answer && !item.null) w.Bytes(item.bytes);
            else w.Bytes(nullptr, 0);
        } else if (k == kind::Overlapped) {
            call.outcome.Put(w);
        } else if (k == kind::Word) {
            w.U32(item.word);
        } else if (k == kind::Ended) {
            PutEnded(w, call.ended);
        }
    }
    return w;
}

}  // namespace bridge
