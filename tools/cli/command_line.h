// The command lines of the tools (gandrel-probe, gandrel-sim, and gandrel-sim reading the
// probe's): options anywhere on the line, --NAME VALUE or --NAME=VALUE, -- ends the options,
// every other word (- too) kept in order for the tool to make sense of.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct Option {
    const char* name;   // "--windows"
    const char* value;  // what the value is ("DIR"), or null for a flag
    bool dashIsValue;   // a lone "-" after it is its value, not a word (for the tool to refuse)
    const char* help;   // for a tool whose --help lists its options from the table
};

enum class Refused {
    None,
    UnknownOption,  // name: the word up to any '='
    FlagWithValue,  // --flag=VALUE
    NoValue,        // the line ends, or the next word is an option
    EmptyValue,     // --name= or --name ""
    GivenTwice,
};

struct Parsed {
    std::vector<std::string> words;
    std::vector<std::pair<const Option*, std::string>> given;  // in the order given; "" for a flag
    // The first word refused; nothing past it is read.
    Refused refused = Refused::None;
    const Option* option = nullptr;  // null for an unknown one
    std::string word;                // the whole word refused
    std::string name;                // its name, without any =VALUE

    bool Has(const char* name) const;
    std::string Value(const char* name) const;  // "" when not given
};

// A value is never taken from a word that starts with '-' (a forgotten value does not swallow
// the next option): give such a value as --NAME=-VALUE.
Parsed Parse(const std::vector<std::string>& args, const Option* options, std::size_t count);

template <std::size_t N>
Parsed Parse(const std::vector<std::string>& args, const Option (&options)[N]) {
    return Parse(args, options, N);
}

// argv past the program's name.
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace cli
