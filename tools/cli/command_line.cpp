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

bool Refuse(Parsed* p, Refused why, const Option* option, const std::string& word, const std::string& name) {
    p->refused = why;
    p->option = option;
    p->word = word;
    p->name = name;
    return false;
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
        if (!option) {
            Refuse(&p, Refused::UnknownOption, nullptr, a, name);
            break;
        }
        std::string value;
        if (!option->value) {
            if (eq != std::string::npos) {
                Refuse(&p, Refused::FlagWithValue, option, a, name);
                break;
            }
        } else if (eq != std::string::npos) {
            value = a.substr(eq + 1);
            if (value.empty()) {
                Refuse(&p, Refused::EmptyValue, option, a, name);
                break;
            }
        } else {
            const bool next = i + 1 < args.size();
            const std::string* v = next ? &args[i + 1] : nullptr;
            if (!v || (!v->empty() && (*v)[0] == '-' && !(*v == "-" && option->dashIsValue))) {
                Refuse(&p, Refused::NoValue, option, a, name);
                break;
            }
            if (v->empty()) {
                Refuse(&p, Refused::EmptyValue, option, a, name);
                break;
            }
            value = *v;
            ++i;
        }
        if (p.Has(option->name)) {
            Refuse(&p, Refused::GivenTwice, option, a, name);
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
