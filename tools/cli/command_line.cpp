#include "command_line.h"

#include <cstring>

namespace cli {

bool Parsed::Has(const char* name) const {
    for (const auto& g : given)
        if (std::strcmp(g.first->name, name) == 0) return true;
    return false;
}

std::string Parsed::Value(const char* name) const {
    for (const auto& g : given)
        if (std::strcmp(g.first->name, name) == 0) return g.second;
    return std::string();
}

namespace {

// The value of the option at args[*i] (whose '=' is at eq, or npos), taking the next word where it
// is not inline; None, or what is wrong.
Refused ReadValue(const std::vector<std::string>& args, std::size_t* i, const Option& option, std::size_t eq,
                  std::string* value) {
    const std::string& a = args[*i];
    if (!option.value) return eq == std::string::npos ? Refused::None : Refused::FlagWithValue;
    if (eq != std::string::npos) {
        *value = a.substr(eq + 1);
        return value->empty() ? Refused::EmptyValue : Refused::None;
    }
    if (*i + 1 >= args.size()) return Refused::NoValue;
    const std::string& next = args[*i + 1];
    if (!next.empty() && next[0] == '-' && !(next == "-" && option.dashIsValue)) return Refused::NoValue;
    if (next.empty()) return Refused::EmptyValue;
    *value = next;
    ++*i;
    return Refused::None;
}

}  // namespace

Parsed Parse(const std::vector<std::string>& args, const Option* options, std::size_t count) {
    Parsed p;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            p.words.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const Option* option = nullptr;
        for (std::size_t k = 0; k < count && !option; ++k)
            if (name == options[k].name) option = &options[k];
        std::string value;
        Refused why = option ? ReadValue(args, &i, *option, eq, &value) : Refused::UnknownOption;
        if (why == Refused::None && p.Has(option->name)) why = Refused::GivenTwice;
        if (why != Refused::None) {
            p.refused = why;
            p.option = option;
            p.word = a;
            p.name = name;
            break;
        }
        p.given.emplace_back(option, value);
    }
    return p;
}

std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

}  // namespace cli
