#pragma once
// Lines as the platform counts them, for the readers that split logs and JSON Lines.
#include <string_view>
#include <vector>

namespace kelmar::Text {

// The text split at every newline character (LF, VT, FF, CR, CR LF as one, NEL, LS,
// PS); empty lines kept, the piece after the last break included.
std::vector<std::string_view> lines(std::string_view text);

}  // namespace kelmar::Text
