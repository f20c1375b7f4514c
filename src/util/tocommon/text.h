// The game's text encoding and its readable, tagged form.
//
// Game text is a byte string ended by a 0 byte, in the game's own character
// encoding, with embedded control codes: 0x0A line break, 0x0B button icon
// (one byte follows: the button code), 0x0C page break, and every other code
// below 0x20 followed by a 4-byte little-endian parameter (0x08 is the speech
// code). Translators edit a form in which every control code, and every byte
// that may not appear literally ("<" and 0xFF), is written as a tag in angle
// brackets. Bytes that are not control codes pass through unchanged in both
// directions: the character encoding itself is never converted.
//
// A translated text only names its parameterised codes ("<SPEECH*>"), so the
// parameters travel from `decode` to `encode` in a `PARAM` list: `decode`
// fills the static `params`, and a caller that will re-encode the text keeps
// a copy of it beside the text.
//
// All state here (the `params` list and the constant tables) is process-wide
// and unlocked: the patch thread decodes and encodes one text at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/vfs/stream.h"

namespace quorvex {

class StringEncoder {
public:
    // One parameterised control code met while decoding, in order of
    // appearance: the code and its 4-byte parameter.
    struct PARAM {
        uint32_t code = 0;
        uint32_t value = 0;
        bool operator==(const PARAM&) const = default;
    };

    // The parameters of the last `decode`, emptied at the start of each.
    static std::vector<PARAM> params;

    // Reads game bytes from the stream's position up to a 0 byte or the end
    // of the stream and returns the tagged text. Styles:
    //   default (both flags clear): parameterised codes as "<%02X:#F%d>",
    //     the argument being the parameter / 40, for reading only;
    //   plainCodes: parameterised codes as "<%02X>";
    //   scriptStyle: "<SPEECH*>" or "<%02X*>", a line break after every
    //     "<PAGE>", and two-byte characters (lead byte 0x81-0x9F or 0xE0-0xEF)
    //     written as one hex tag "<%02X%02X>".
    // A stream that ends inside a control code's parameter or a two-byte
    // character fails with the stream's read error.
    static std::string decode(Stream& stream, bool plainCodes, bool scriptStyle);

    // Game bytes of a tagged text, without terminator. `paramList` supplies
    // the parameters of the parameterised codes the text names, in order
    // (the list kept from `decode`, or empty for texts without such codes).
    // Errors: "StringEncoder::parameterMismatch::1" when the text names more
    // parameterised codes than the list holds, "...::2" when a code differs
    // from its list entry's; an empty tag, an odd-length hex tag and a button
    // tag without argument fail with their own messages.
    static std::vector<uint8_t> encode(std::string_view text, const std::vector<PARAM>& paramList);

    // Bytes of one tag (the content between "<" and ">"); `index` is the
    // position in `paramList` of the next parameterised code, advanced past
    // the entry this tag uses.
    static std::vector<uint8_t> encodeTag(std::string_view content, const std::vector<PARAM>& paramList,
                                          size_t& index);

    // The value of a constant by name (case-insensitive, one trailing "*"
    // ignored) within a category ("" or "button"); a name that is not in the
    // table is read as hex. A name that is neither prints a diagnostic line to
    // standard output and gives 0.
    static uint32_t lookupConstant(std::string_view name, std::string_view category = {});

    // Registers a constant in both tables (value by name, name by value).
    static void addConstant(std::string_view name, uint32_t value, std::string_view category = {});

    // The name registered for a value within a category, if any.
    static std::optional<std::string> constantName(uint32_t value, std::string_view category = {});
};

// Messages of the tag errors that `encode` raises besides the parameter
// mismatches.
inline constexpr const char* kEmptyTagError = "StringEncoder::emptyTag: the text holds an empty tag '<>'";
inline constexpr const char* kOddHexTagError =
    "StringEncoder::oddHexSequence: the hex tag '<%s>' has an odd number of digits";
inline constexpr const char* kButtonArgumentError =
    "StringEncoder::buttonWithoutArgument: the button tag '<%s>' names no button";

}  // namespace quorvex
