// Small text helpers shared by the readers of the translation files and the
// text encoder. Texts are bytes in the game's encoding: only the ASCII
// letters, digits and white space have a meaning here; every other byte
// passes through unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// The text without the white space (space, tab, line ends, vertical tab,
// form feed) at either end, as the translation files are read.
std::string_view trimmed(std::string_view text);

// Every backslash-n pair of `text` turned into a line break: the form a
// line break takes in the translation files.
std::string unescapeLineBreaks(std::string_view text);

// The text with the ASCII capitals "A"-"Z" made small.
std::string toLower(std::string_view text);

// A signed 32-bit decimal number making up the whole text once white space
// at either end is removed: an optional "+", then an optional "-", then
// digits. Nothing for anything else, an empty text and a number that does
// not fit among them; the caller names what the number was for.
std::optional<int32_t> parseSignedDecimal(std::string_view text);

}  // namespace quorvex
