#include "line_form.h"

namespace quorvex::tool {

std::string lineForm(std::string_view text, LineEnds ends) {
    std::string line;
    line.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            line += "<5C>";
        } else {
            line += c;
        }
    }
    if (ends == LineEnds::Stripped) {
        // Spaces are the only white space that reaches a tagged text as a
        // character: tabs, carriage returns and the other codes below 0x20
        // are always tags.
        size_t lead = 0;
        while (lead < line.size() && line[lead] == ' ') ++lead;
        size_t trail = 0;
        while (trail < line.size() - lead && line[line.size() - 1 - trail] == ' ') ++trail;
        std::string middle = line.substr(lead, line.size() - lead - trail);
        std::string spaces;
        for (size_t i = 0; i < lead; ++i) spaces += "<20>";
        line = spaces + middle;
        for (size_t i = 0; i < trail; ++i) line += "<20>";
    }
    return line;
}

}  // namespace quorvex::tool
