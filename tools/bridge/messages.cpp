#include "messages.h"

namespace bridge {

void PutField(Writer& w, std::uint32_t v) { w.U32(v); }
void PutField(Writer& w, std::int32_t v) { w.U32(static_cast<std::uint32_t>(v)); }
void PutField(Writer& w, bool v) { w.U8(v ? 1 : 0); }
void PutField(Writer& w, const std::string& v) { w.Text(v); }
void PutField(Writer& w, AloneReason v) { w.U8(static_cast<std::uint8_t>(v)); }
void PutField(Writer& w, const std::vector<Answer>& v) {
    w.U32(static_cast<std::uint32_t>(v.size()));
    for (const Answer& a : v) {
        PutField(w, a.answer);
        PutField(w, a.count);
    }
}

void TakeField(Reader& r, std::uint32_t* v) { *v = r.U32(); }
void TakeField(Reader& r, std::int32_t* v) { *v = static_cast<std::int32_t>(r.U32()); }
void TakeField(Reader& r, bool* v) {
    const std::uint8_t b = r.U8();
    if (b > 1) r.Fail();
    *v = b == 1;
}
void TakeField(Reader& r, std::string* v) {
    bool isNull = false;
    *v = r.Text(&isNull);
    if (isNull) r.Fail();
}
void TakeField(Reader& r, AloneReason* v) {
    const std::uint8_t b = r.U8();
    const bool known = b <= static_cast<std::uint8_t>(kLastAloneReason);
    if (!known) r.Fail();
    *v = known ? static_cast<AloneReason>(b) : AloneReason::None;
}
void TakeField(Reader& r, std::vector<Answer>* v) {
    const std::uint32_t n = r.U32();
    v->clear();
    // Each takes eight bytes: a count beyond the message runs past its end and marks it bad.
    for (std::uint32_t i = 0; i < n && r.Ok() && i < kMostMessageBytes / 8; ++i) {
        Answer a;
        TakeField(r, &a.answer);
        TakeField(r, &a.count);
        v->push_back(a);
    }
}

#define BRIDGE_FIELD_PUT(type, name) PutField(w, name);
#define BRIDGE_FIELD_TAKE(type, name) TakeField(r, &(name));
#define BRIDGE_MESSAGE_PUT(msg, type, what, fields) \
    void msg##Message::Put(Writer& w) const {       \
        (void)w;                                    \
        fields                                      \
    }
#define BRIDGE_MESSAGE_TAKE(msg, type, what, fields) \
    void msg##Message::Take(Reader& r) {             \
        (void)r;                                     \
        fields                                       \
    }
BRIDGE_MESSAGES(BRIDGE_MESSAGE_PUT, BRIDGE_FIELD_PUT)
BRIDGE_MESSAGES(BRIDGE_MESSAGE_TAKE, BRIDGE_FIELD_TAKE)
#undef BRIDGE_MESSAGE_PUT
#undef BRIDGE_MESSAGE_TAKE
#undef BRIDGE_FIELD_PUT
#undef BRIDGE_FIELD_TAKE

std::string MessageName(Msg type) {
    switch (type) {
    case Msg::Call:
        return "a call";
    case Msg::Reply:
        return "a reply";
#define BRIDGE_MESSAGE_NAME(msg, type, what, fields) \
    case Msg::msg:                                   \
        return what;
#define BRIDGE_NO_FIELD(type, name)
        BRIDGE_MESSAGES(BRIDGE_MESSAGE_NAME, BRIDGE_NO_FIELD)
#undef BRIDGE_MESSAGE_NAME
#undef BRIDGE_NO_FIELD
    }
    return "message type " + std::to_string(static_cast<unsigned>(type));
}

bool DecodeHello(Reader& r, HelloMessage* out, std::string* refusal) {
    if (r.Type() == Msg::Hello) {
        Reader first = r;
        std::uint32_t version = 0;
        TakeField(first, &version);
        if (first.Ok() && version != kWireVersion) {
            *refusal = std::string(HelloMessage::What()) + " of wire version " + std::to_string(version) +
                       " (gandrel-sim's is version " + std::to_string(kWireVersion) + ")";
            return false;
        }
    }
    return Decode(r, out, refusal);
}

}  // namespace bridge
