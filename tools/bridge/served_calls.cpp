#include "served_calls.h"

#include <string>

namespace bridge {
namespace {

using namespace kind;

const CallShape kCalls[] = {
#define BRIDGE_SPEC(name, ...) {Fn::name, #name, {__VA_ARGS__}},
    BRIDGE_SERVED_CALLS(BRIDGE_SPEC)
#undef BRIDGE_SPEC
};
static_assert(sizeof kCalls / sizeof kCalls[0] == static_cast<std::size_t>(Fn::Count) - 1, "one entry for each call");

}  // namespace

const CallShape* ShapeOf(Fn fn) {
    const std::size_t i = static_cast<std::size_t>(fn);
    if (i == 0 || i >= static_cast<std::size_t>(Fn::Count)) return nullptr;
    return &kCalls[i - 1];
}

const char* CallName(Fn fn) {
    if (const CallShape* s = ShapeOf(fn)) return s->name;
    static thread_local std::string unknown;
    unknown = "call " + std::to_string(static_cast<unsigned>(fn));
    return unknown.c_str();
}

}  // namespace bridge
