/*
 * Cuts text into lines in one forward scan, and reads hexadecimal fields through the common digit
 * parser.
 */
#include "jobs/exe/text_lines.h"

#include "util/error.h"
#include "util/tocommon/formats/files.h"

namespace quorvex::exe {

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find_first_of("\r\n", from);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(from));
            break;
        }
        lines.emplace_back(text.substr(from, end - from));
        // CR LF is skipped as one line end: in "a\r\nb" the scan goes from 1 to 3. LF CR counts as
        // two and yields an empty line between.
        from = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

uint32_t parseHex(std::string_view text) {
    if (text.empty()) throw Error("Missing hexadecimal number");
    return static_cast<uint32_t>(parseDigits(text, 16, true));
}

}  // namespace quorvex::exe
