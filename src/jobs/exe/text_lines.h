// Line handling shared by the readers of the executable job's translation
// files (pointer files, text files, title and place lists, skit titles).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::exe {

// The lines of a text, line ends (LF, CR LF or CR) removed, empty lines
// kept; a final line end does not start another line.
std::vector<std::string> splitLines(std::string_view text);

// Hexadecimal digits without prefix, parsed strictly: a character that is
// not a hex digit fails with "Invalid char", an empty field with its own
// message.
uint32_t parseHex(std::string_view text);

}  // namespace quorvex::exe
