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
// returns the list with the text, and a caller that will re-encode the text
// keeps it beside the text.
//
// The encoder keeps nothing between calls: `decode` and `encode` may run on
// several threads at once. The constant tables are filled on first use
// (thread-safe) and only read after that; `addConstant` is for start-up.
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

    // A decoded text and the parameters of its parameterised codes, in
    // order of appearance.
    struct Decoded {
        std::string text;
        std::vector<PARAM> params;
    };

    // Reads game bytes from the stream's position up to a 0 byte or the end
    // of the stream and returns the tagged text with its parameters. Styles:
    //   default (both flags clear): parameterised codes as "<%02X:#F%d>",
    //     the argument being the parameter / 40, for reading only;
    //   plainCodes: parameterised codes as "<%02X>";
    //   scriptStyle: "<SPEECH*>" or "<%02X*>", a line break after every
    //     "<PAGE>", and two-byte characters (lead byte 0x81-0x9F or 0xE0-0xEF)
    //     written as one hex tag "<%02X%02X>".
    // A stream that ends inside a control code's parameter or a two-byte
    // character fails with the stream's read error.
    static Decoded decode(Stream& stream, bool plainCodes, bool scriptStyle);

    // Game bytes of a tagged text, without terminator. `paramList` supplies
    // the parameters of the parameterised codes the text names, in order
    // (the list kept from `decode`, or empty for texts without such codes);
    // an entry whose code is kAnyParameterCode stands for any code (for
    // checking a text without its English original).
    // Errors: "StringEncoder::parameterMismatch::1" when the text names more
    // parameterised codes than the list holds, "...::2" when a code differs
    // from its list entry's; an empty tag, an odd-length hex tag and a button
    // tag without argument fail with their own messages.
    //
    // Bytes the game cannot hold as text are refused, naming the byte and
    // its position in the text (counted from 1, in the text as given): a
    // zero byte (the game's terminator, which would cut the text), a control
    // byte other than the line break written as it is instead of as a tag
    // (the game would take the bytes after it for its parameter), and the
    // lead byte of a two-byte character without its trail byte (at the end
    // of the text, or before a control code, which it would swallow). These
    // rules hold for the bytes written literally and for those of hex tags.
    //
    // A text that looks like UTF-8 (multi-byte sequences of it) was most
    // likely saved by an editor in the wrong encoding; the game's encoding
    // may use those bytes too, so it is encoded, and one warning line for
    // the text goes to `warnings` when given, else to the run's log.
    static std::vector<uint8_t> encode(std::string_view text, const std::vector<PARAM>& paramList,
                                       std::vector<std::string>* warnings = nullptr);

    // Bytes of one tag (the content between "<" and ">"); `index` is the
    // position in `paramList` of the next parameterised code, advanced past
    // the entry this tag uses.
    static std::vector<uint8_t> encodeTag(std::string_view content, const std::vector<PARAM>& paramList, size_t& index);

    // The value of a constant by name (case-insensitive, one trailing "*"
    // ignored) within a category ("" or "button"); a name that is not in the
    // table is read as hex. A name that is neither prints a diagnostic line to
    // standard output and gives 0.
    static uint32_t lookupConstant(std::string_view name, std::string_view category = {});
    // The same without the diagnostic: nothing for a name that is neither
    // a constant nor hex.
    static std::optional<uint32_t> findConstant(std::string_view name, std::string_view category = {});

    // Registers a constant in both tables (value by name, name by value).
    static void addConstant(std::string_view name, uint32_t value, std::string_view category = {});

    // The name registered for a value within a category, if any.
    static std::optional<std::string> constantName(uint32_t value, std::string_view category = {});

private:
    // `encodeTag`, telling whether the bytes are one control code (page
    // break, button, parameterised code) rather than hex bytes.
    static std::vector<uint8_t> encodeTagBytes(std::string_view content, const std::vector<PARAM>& paramList,
                                               size_t& index, bool& controlCode);
};

inline constexpr uint32_t kAnyParameterCode = 0xFFFFFFFF;

// Messages of the tag errors that `encode` raises besides the parameter
// mismatches.
inline constexpr const char* kEmptyTagError = "StringEncoder::emptyTag: the text holds an empty tag '<>'";
inline constexpr const char* kOddHexTagError =
    "StringEncoder::oddHexSequence: the hex tag '<%s>' has an odd number of digits";
inline constexpr const char* kButtonArgumentError =
    "StringEncoder::buttonWithoutArgument: the button tag '<%s>' names no button";
// The refusals of bytes the game cannot hold; each is followed by the
// byte's description and position.
inline constexpr const char* kZeroByteError = "StringEncoder::zeroByte";
inline constexpr const char* kControlByteError = "StringEncoder::controlByte";
inline constexpr const char* kLeadByteError = "StringEncoder::leadByteWithoutTrail";
inline constexpr const char* kUtf8Warning = "StringEncoder::looksLikeUtf8";

// The first fault of game-text bytes that are written without the encoder
// (names the jobs copy as they are), in the words of `encode`'s refusals;
// empty when the game can hold them.
std::string textBytesFault(std::string_view bytes);
// The warning `encode` gives for a text that looks like UTF-8; empty when
// it does not.
std::string utf8Warning(std::string_view bytes);

}  // namespace quorvex
