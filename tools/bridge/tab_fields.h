// The tab-separated lines of the bridge's files (the run's setup, the prefix journal): a line's
// fields, as many as its tabs and one more, empty ones kept.
#pragma once

#include <string>
#include <vector>

namespace bridge {

inline std::vector<std::string> TabFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t') fields.emplace_back();
        else fields.back().push_back(c);
    }
    return fields;
}

}  // namespace bridge
