#include "served_calls.h"

#include <string>

namespace bridge {
namespace {

using namespace kind;

#define BRIDGE_CALL_ROW(name, args) {args},
#define BRIDGE_ARG_KIND(kind, name) kind,
#define BRIDGE_ARG_NAME(kind, name) #name,
#define BRIDGE_NO_ARG(kind, name)
const ArgKind kKinds[][kMostArgs] = {BRIDGE_SERVED_CALLS(BRIDGE_CALL_ROW, BRIDGE_ARG_KIND)};
const char* const kArgNames[][kMostArgs] = {BRIDGE_SERVED_CALLS(BRIDGE_CALL_ROW, BRIDGE_ARG_NAME)};
#define BRIDGE_CALL_SHAPE(name, args)                                 \
    {Fn::name, #name, kKinds[static_cast<std::size_t>(Fn::name) - 1], \
     kArgNames[static_cast<std::size_t>(Fn::name) - 1]},
const CallShape kCalls[] = {BRIDGE_SERVED_CALLS(BRIDGE_CALL_SHAPE, BRIDGE_NO_ARG)};
#undef BRIDGE_CALL_ROW
#undef BRIDGE_ARG_KIND
#undef BRIDGE_ARG_NAME
#undef BRIDGE_NO_ARG
#undef BRIDGE_CALL_SHAPE
static_assert(sizeof kCalls / sizeof kCalls[0] == static_cast<std::size_t>(Fn::Count) - 1, "one entry for each call");

}  // namespace

const CallShape* ShapeOf(Fn fn) {
    const std::size_t i = static_cast<std::size_t>(fn);
    if (i == 0 || i >= static_cast<std::size_t>(Fn::Count)) return nullptr;
    return &kCalls[i - 1];
}

const char* KindName(ArgKind k) {
    static const char* const names[] = {"None",  "Handle", "Dword",      "In",   "Out",
                                        "InOut", "Text",   "Overlapped", "Word", "Ended"};
    return k < sizeof names / sizeof names[0] ? names[k] : "an unknown kind";
}

const char* CallName(Fn fn) {
    if (const CallShape* s = ShapeOf(fn)) return s->name;
    static thread_local std::string unknown;
    unknown = "call " + std::to_string(static_cast<unsigned>(fn));
    return unknown.c_str();
}

}  // namespace bridge
