/*
 * Tests the small string helpers with tables of input and expected output: trimming, turning a
 * written backslash-n into a line break, lowering case and parsing a signed decimal. They work on
 * bytes, so the cases include values above 0x7F that have to come through unchanged.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quorvex {
namespace {

TEST(Strings, TrimmedRemovesWhiteSpaceAtBothEndsOnly) {
    // White space inside the text stays, and 0xA0 is not white space here: it is an ordinary byte
    // of game text.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" \t\v\f\r\nx  y\r\n", "x  y"}, {"xy", "xy"}, {" \t\r\n", ""}, {"", ""}, {"\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(trimmed(text), expected) << text;
}

TEST(Strings, UnescapeLineBreaksTurnsBackslashNIntoALineBreak) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a\\nb\\n", "a\nb\n"},
        {"\\\\n", "\\\n"},     // the backslash before the pair stays
        {"a\\", "a\\"},        // a backslash at the end stays
        {"\\t\\N", "\\t\\N"},  // only a small n
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(unescapeLineBreaks(text), expected) << text;
}

TEST(Strings, ToLowerChangesOnlyAsciiCapitals) {
    // The characters @ [ ` and { stand directly beside the two letter ranges in ASCII and catch a
    // range that is one too wide.
    EXPECT_EQ(toLower("SPEECH* Button:CROSS @[`{"), "speech* button:cross @[`{");
    // The literal is split because a hex escape runs on over hex digits and would swallow the A.
    EXPECT_EQ(toLower("\xC3\x91"
                      "A\x81\x40"),
              "\xC3\x91"
              "a\x81\x40");  // game bytes pass through
}

TEST(Strings, ParseSignedDecimalTakesTheWholeTextOrNothing) {
    // White space around the number and one sign are accepted, and leading zeros do not mean
    // octal. Anything left over, or a value outside 32 bits, gives no number.
    const std::pair<std::string_view, std::optional<int32_t>> cases[] = {
        {"12", 12},
        {" +7\t", 7},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"007", 7},
        {"2147483648", std::nullopt},  // does not fit
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"+", std::nullopt},
        {"1 2", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"++1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseSignedDecimal(text), expected) << "'" << text << "'";
}

}  // namespace
}  // namespace quorvex
