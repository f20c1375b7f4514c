// The one-line forms in which translation files hold a game text.
//
// A line file holds one text per line, so a line break of the text is
// written as the two characters backslash and n, which the jobs turn back
// into a line break. What the readers would otherwise change is written as
// a byte tag of the text encoder instead, which encodes back to the same
// byte: a backslash followed by "n" (else read as a line break) and, for
// the readers that strip white space from both ends of a line, a space at
// either end.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::tool {

enum class LineEnds {
    Kept,      // the reader uses the line as it is (skit line files)
    Stripped,  // the reader strips white space from both ends (map, world-map, dictionary lines)
};

// `text` (tagged text of the encoder) in the one-line form.
std::string lineForm(std::string_view text, LineEnds ends);

}  // namespace quorvex::tool
