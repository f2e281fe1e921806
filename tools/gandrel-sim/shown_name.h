// Names and texts from a scenario as its one-line errors show them; shared by the scenario's
// reader and the recorded keys' reader.
#pragma once

#include <cstddef>
#include <string>

namespace scenario {

// How much of a member name an error shows.
const std::size_t kShownNameBytes = 64;

// At most `most` bytes of text (then "..."), quotes and backslashes escaped, control and
// non-ASCII bytes as \xNN: bytes that could break the one-line error or pass for something else.
std::string Escaped(const std::string& text, std::size_t most);

// A name from the scenario as errors show it: at most kShownNameBytes of it (then "..."),
// quotes and backslashes escaped, control and non-ASCII bytes as \xNN.
std::string Shown(const std::string& name);

}  // namespace scenario
