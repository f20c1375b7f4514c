/*
 * Turns game bytes into tagged text and back. `decode` walks a stream once and moves each 4-byte
 * parameter into a list beside the text; `encode` walks the text and takes the parameters back
 * from that list in the same order. Literal bytes and the bytes of hex tags pass through one
 * `ByteRules` object, so a character split between a literal and a tag is still checked as a pair.
 * Tag names are resolved through two constant tables, then as hex. Those tables are the shared
 * state here and have no lock, so constants must be added before other threads encode or look up.
 */
#include "util/tocommon/formats/text.h"

#include <cstdio>
#include <map>
#include <utility>

#include "util/error.h"
#include "util/strings.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/progress.h"

namespace quorvex {

namespace {

constexpr uint8_t kLineBreak = 0x0A;
constexpr uint8_t kButton = 0x0B;
constexpr uint8_t kPage = 0x0C;
constexpr uint8_t kSpeech = 0x08;

// The two lookup tables, filled with the game's constants on first use (the
// first use may come from any module's initialisation).
struct ConstantTables {
    // Both tables hold lower-cased names and categories, so a lookup has to lower-case its key
    // first.
    std::map<std::pair<std::string, std::string>, uint32_t> valueByName;  // (category, name)
    std::map<std::pair<std::string, uint32_t>, std::string> nameByValue;  // (category, value)

    // Adding a second name for a value replaces the name in `nameByValue`, while both names keep
    // resolving in `valueByName`.
    void add(std::string_view name, uint32_t value, std::string_view category) {
        std::string lowerName = toLower(name);
        std::string lowerCategory = toLower(category);
        valueByName[{lowerCategory, lowerName}] = value;
        nameByValue[{lowerCategory, value}] = lowerName;
    }

    // Names in the "" category stand for control codes below 0x20. Names in the "button" category
    // give the byte that follows code 0x0B, so both categories can use the same number.
    ConstantTables() {
        add("speech", 0x08, "");
        add("button", 0x0B, "");
        add("page", 0x0C, "");
        add("leftstick", 0x13, "button");
        add("down", 0x15, "button");
        add("backward", 0x16, "button");
        add("forward", 0x17, "button");
        add("cross", 0x1D, "button");
        add("square", 0x1F, "button");
        add("r2", 0x23, "button");
        add("l2", 0x24, "button");
    }
};

// The language makes the construction of the local static thread-safe, but not later calls of
// `add` through the returned reference.
ConstantTables& constants() {
    static ConstantTables tables;
    return tables;
}

void appendHex(std::string& out, uint32_t value) { out += strprintf("%02X", value); }

}  // namespace

StringEncoder::Decoded StringEncoder::decode(Stream& stream, bool plainCodes, bool scriptStyle) {
    Decoded decoded;
    std::string& out = decoded.text;
    uint8_t c;
    // A read of 0 bytes ends the text just as a terminator does. The terminator itself is
    // consumed, so the stream is left on the byte after it.
    while (stream.read(&c, 1) == 1) {
        if (c == 0) break;
        if (c == kLineBreak) {
            out += '\n';
        } else if (c == kPage) {
            out += "<PAGE>";
            if (scriptStyle) out += '\n';
        } else if (c == kButton) {
            out += "<BUTTON:";
            // The button is written as its number, not its name: 0B 1D becomes "<BUTTON:1D>", and
            // `encode` reads the "1D" back as hex.
            appendHex(out, stream.readU8());
            out += '>';
        } else if (c < 0x20) {
            // The parameter is read before the style is looked at, since its four bytes must be
            // skipped in each style. In the default style, code 08 with parameter 120 gives
            // "<08:#F3>", as 120 / 40 is 3.
            uint32_t parameter = stream.readU32();
            if (scriptStyle)
                out += c == kSpeech ? std::string("<SPEECH*>") : strprintf("<%02X*>", c);
            else if (plainCodes)
                out += strprintf("<%02X>", c);
            else
                out += strprintf("<%02X:#F%u>", c, parameter / 40);
            // Kept in full whatever the tag shows, because the shown argument is rounded down and
            // can't restore the parameter.
            decoded.params.push_back(PARAM{c, parameter});
        } else if (c == 0x3C || c == 0xFF) {
            // 0x3C is "<" itself, which `encode` would take for the start of a tag.
            out += strprintf("<%02X>", c);
        } else if (scriptStyle && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF))) {
            // The second byte is taken together with the lead byte, so a value such as 0x3C or
            // 0x0A in it isn't read as a tag or code of its own: 81 40 becomes "<8140>".
            uint8_t trail = stream.readU8();
            out += strprintf("<%02X%02X>", c, trail);
        } else {
            out += static_cast<char>(c);
        }
    }
    return decoded;
}

namespace {

bool isLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF); }

// The rules of the bytes a game text may hold, applied byte by byte in
// text order; `at` is the byte's position in the text (from 0), `unit`
// tells which hex tag (or literal byte) it came from.
class ByteRules {
public:
    void text(uint8_t b, size_t at, size_t unit) {
        if (awaitingTrail_) {
            // A trail byte below 0x20 only where the pair was written as
            // one hex tag: a line break or control byte after a lead byte
            // is swallowed by the character.
            if (b == 0) leadFault("a zero byte follows it");
            if (b < 0x20 && unit != leadUnit_)
                leadFault(b == 0x0A ? "a line break follows it" : "a control byte follows it");
            awaitingTrail_ = false;
            // Returns before the lead byte test, as a second byte may itself lie in the lead
            // range: 81 82 is one character, not the start of two.
            return;
        }
        if (b == 0)
            throw Error(strprintf("%s: byte %zu of the text is a zero byte, which ends a text in the game; remove it",
                                  kZeroByteError, at + 1));
        if (b < 0x20 && b != 0x0A)
            throw Error(
                strprintf("%s: byte %zu of the text is the control byte 0x%02X, which the game reads as a "
                          "control code; write line breaks as \\n and control codes as tags",
                          kControlByteError, at + 1, b));
        if (isLeadByte(b)) {
            awaitingTrail_ = true;
            lead_ = b;
            // Kept so that a later refusal names the lead byte, not the byte at which the fault
            // was noticed.
            leadAt_ = at;
            leadUnit_ = unit;
        }
    }
    void code() {
        if (awaitingTrail_) leadFault("a control code follows it");
    }
    // Must be called after the last byte; a lead byte at the very end shows up nowhere else.
    void end() {
        if (awaitingTrail_) leadFault("the text ends there");
    }

private:
    [[noreturn]] void leadFault(const char* why) const {
        throw Error(
            strprintf("%s: byte %zu of the text, 0x%02X, starts a two-byte character without its second "
                      "byte (%s); complete the character or write the byte as the tag <%02X> followed by "
                      "its second byte",
                      kLeadByteError, leadAt_ + 1, lead_, why, lead_));
    }

    // While this is false, the three fields below hold stale values and must not be read.
    bool awaitingTrail_ = false;
    uint8_t lead_ = 0;
    size_t leadAt_ = 0;
    size_t leadUnit_ = 0;
};

// The first UTF-8 multi-byte sequence among the bytes: its start (and
// `length`), or npos.
size_t utf8SequenceAt(std::string_view bytes, size_t& length) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(bytes[i]);
        // The number of continuation bytes that must follow the lead byte: C3 A9 has one, so its
        // length is 2. C0 and C1 are left out because valid UTF-8 doesn't use them.
        const size_t follow = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
        // Skips a sequence cut off by the end of the bytes; a shorter one may still start further
        // on, so the search continues.
        if (follow == 0 || i + follow >= bytes.size()) continue;
        bool continued = true;
        for (size_t k = 1; k <= follow; ++k)
            if ((static_cast<uint8_t>(bytes[i + k]) & 0xC0) != 0x80) continued = false;
        if (continued) {
            // Set on success alone; after npos the caller's `length` is unchanged.
            length = follow + 1;
            return i;
        }
    }
    return std::string_view::npos;
}

// `at` is passed separately because the sequence may come from collected literal bytes while the
// position refers to the text as given.
std::string utf8WarningAt(std::string_view sequence, size_t at) {
    std::string hex;
    // Without the cast a signed char of 0x80 or more would be sign-extended and print as eight
    // digits.
    for (char c : sequence) hex += strprintf("%s%02X", hex.empty() ? "" : " ", static_cast<uint8_t>(c));
    return strprintf(
        "%s: byte %zu of the text starts the UTF-8 sequence %s; the file was most likely saved in the "
        "wrong encoding: save it in the game's encoding",
        kUtf8Warning, at + 1, hex.c_str());
}

}  // namespace

std::string textBytesFault(std::string_view bytes) {
    ByteRules rules;
    try {
        // Each byte is its own unit, so a control byte after a lead byte is refused here, whereas
        // a single hex tag may hold such a pair.
        for (size_t i = 0; i < bytes.size(); ++i) rules.text(static_cast<uint8_t>(bytes[i]), i, i);
        rules.end();
    } catch (const Error& error) {
        return error.what();
    }
    return {};
}

std::string utf8Warning(std::string_view bytes) {
    size_t length = 0;
    size_t at = utf8SequenceAt(bytes, length);
    return at == std::string_view::npos ? std::string() : utf8WarningAt(bytes.substr(at, length), at);
}

std::vector<uint8_t> StringEncoder::encode(std::string_view text, const std::vector<PARAM>& paramList,
                                           std::vector<std::string>* warnings) {
    // A page break is followed by a line break in script style; drop it
    // again. `origin` keeps each byte's position in the text as given, for
    // the messages.
    std::string source;
    // Has one entry per byte of `source`. For "A<PAGE>\nB" the source is "A<PAGE>B", and B keeps
    // its position 8.
    std::vector<size_t> origin;
    source.reserve(text.size());
    origin.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 7, "<PAGE>\n") == 0) {
            source += "<PAGE>";
            for (size_t k = 0; k < 6; ++k) origin.push_back(at + k);
            at += 7;
        } else {
            origin.push_back(at);
            source += text[at++];
        }
    }

    std::vector<uint8_t> out;
    out.reserve(source.size());
    // Bytes from hex tags are left out, since someone who wrote them as hex chose them on purpose
    // and no editor's encoding changed them.
    std::string literal;  // the bytes written as they are, for the UTF-8 look
    std::vector<size_t> literalAt;
    ByteRules rules;
    // Shared by all tags of the text, so the parameterised codes use up the list from front to
    // back.
    size_t index = 0;
    for (size_t at = 0; at < source.size();) {
        if (source[at] != '<') {
            const uint8_t b = static_cast<uint8_t>(source[at]);
            // The unit is the position in `source`, which differs for each literal byte, while all
            // bytes of one hex tag share the position of their "<".
            rules.text(b, origin[at], at);
            out.push_back(b);
            literal += source[at];
            literalAt.push_back(origin[at]);
            ++at;
            continue;
        }
        // A tag without ">" runs to the end of the text and is encoded as if it were closed there.
        size_t close = source.find('>', at + 1);
        size_t end = close == std::string::npos ? source.size() : close;
        // A tag gives either one control code (a page break, a button, a
        // parameterised code) or hex bytes, which follow the text's rules.
        bool controlCode = false;
        std::vector<uint8_t> tag =
            encodeTagBytes(std::string_view(source).substr(at + 1, end - at - 1), paramList, index, controlCode);
        if (controlCode)
            rules.code();
        else
            for (uint8_t b : tag) rules.text(b, origin[at], at);
        // Appended after the checks above, so a refused tag adds nothing.
        out.insert(out.end(), tag.begin(), tag.end());
        at = close == std::string::npos ? source.size() : close + 1;
    }
    rules.end();

    size_t length = 0;
    if (size_t at = utf8SequenceAt(literal, length); at != std::string::npos) {
        // `at` counts in `literal`, and `literalAt` turns it back into a position in the given
        // text.
        std::string warning = utf8WarningAt(std::string_view(literal).substr(at, length), literalAt[at]);
        if (warnings)
            warnings->push_back(std::move(warning));
        else
            logLine(strprintf("warning: %s: '%.*s'", warning.c_str(), static_cast<int>(text.size()), text.data()));
    }
    return out;
}

std::vector<uint8_t> StringEncoder::encodeTag(std::string_view content, const std::vector<PARAM>& paramList,
                                              size_t& index) {
    bool controlCode = false;
    return encodeTagBytes(content, paramList, index, controlCode);
}

// The value of the name picks the form: 0x20 and above means hex bytes, 0x0B a button, 0x0C a page
// break, and the remaining values a code with a parameter. `index` moves for the last form alone.
std::vector<uint8_t> StringEncoder::encodeTagBytes(std::string_view content, const std::vector<PARAM>& paramList,
                                                   size_t& index, bool& controlCode) {
    controlCode = false;
    std::vector<std::string> pieces = splitN(content, ":", 2);
    if (pieces.empty() || pieces[0].empty()) throw Error(kEmptyTagError);
    const std::string& name = pieces[0];
    uint32_t v = lookupConstant(name, "");

    if (v >= 0x20) {
        // A byte sequence in hex, two digits per byte, read as written.
        if (name.size() % 2 != 0) throw Error(strprintf(kOddHexTagError, std::string(content).c_str()));
        // The bytes come from the digits, not from `v`, so leading zeros count: "0081" gives 00
        // 81, and `encode` then refuses the zero byte.
        std::vector<uint8_t> bytes;
        bytes.reserve(name.size() / 2);
        for (size_t i = 0; i < name.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(parseDigits(std::string_view(name).substr(i, 2), 16, true)));
        return bytes;
    }
    if (v == kButton) {
        if (pieces.size() < 2 || pieces[1].empty())
            throw Error(strprintf(kButtonArgumentError, std::string(content).c_str()));
        uint32_t button = lookupConstant(pieces[1], "button");
        controlCode = true;
        return {kButton, static_cast<uint8_t>(button)};
    }
    controlCode = true;
    if (v == kPage) return {kPage};

    // A parameterised code: its parameter comes from the list kept beside
    // the text; any argument ("#F3") is for reading only.
    if (index >= paramList.size()) throw Error("StringEncoder::parameterMismatch::1");
    const PARAM& entry = paramList[index];
    if (entry.code != v && entry.code != kAnyParameterCode) throw Error("StringEncoder::parameterMismatch::2");
    // Advanced once both checks have passed, so a mismatch leaves the caller's index on the entry
    // in question.
    ++index;
    // One byte for the code and four for its parameter.
    std::vector<uint8_t> bytes(5);
    bytes[0] = static_cast<uint8_t>(v);
    storeU32(&bytes[1], entry.value);
    return bytes;
}

uint32_t StringEncoder::lookupConstant(std::string_view name, std::string_view category) {
    if (std::optional<uint32_t> value = findConstant(name, category)) return *value;
    std::string lowerName = toLower(name);
    if (!lowerName.empty() && lowerName.back() == '*') lowerName.pop_back();
    std::printf("Invalid hexadecimal sequence and constant not found: '%s'\n", lowerName.c_str());
    return 0;
}

std::optional<uint32_t> StringEncoder::findConstant(std::string_view name, std::string_view category) {
    std::string lowerName = toLower(name);
    // The star marks a tag whose parameter is kept in the list; dropping it lets "SPEECH*" and
    // "08*" both resolve to 0x08.
    if (!lowerName.empty() && lowerName.back() == '*') lowerName.pop_back();
    std::string lowerCategory = toLower(category);
    const ConstantTables& tables = constants();
    // The table comes before the hex reading, so a constant whose name is also valid hex hides
    // that number.
    auto found = tables.valueByName.find({lowerCategory, lowerName});
    if (found != tables.valueByName.end()) return found->second;
    try {
        return static_cast<uint32_t>(parseDigits(lowerName, 16, true));
    } catch (const Error&) {
        return std::nullopt;
    }
}

void StringEncoder::addConstant(std::string_view name, uint32_t value, std::string_view category) {
    constants().add(name, value, category);
}

// Gives the lower-cased name that was registered last for the value.
std::optional<std::string> StringEncoder::constantName(uint32_t value, std::string_view category) {
    const ConstantTables& tables = constants();
    auto found = tables.nameByValue.find({toLower(category), value});
    if (found == tables.nameByValue.end()) return std::nullopt;
    return found->second;
}

}  // namespace quorvex
