/*
 * Turns game bytes into tagged text and tagged text back into bytes. decode sorts each byte by its
 * value and puts the parameters it reads into params; encode copies literal bytes and hands each
 * tag to encodeTag, which classifies it by the number lookupConstant gives and takes parameters
 * from the caller's list in order. The name tables are one shared object behind lookupConstant,
 * addConstant and constantName. The next decode clears params, so a list needed for encoding must
 * be copied before then.
 */
#include "util/tocommon/text.h"

#include <cstdio>
#include <map>
#include <utility>

#include "util/error.h"
#include "util/tocommon/files.h"

namespace quorvex {

std::vector<StringEncoder::PARAM> StringEncoder::params;

namespace {

constexpr uint8_t kLineBreak = 0x0A;
constexpr uint8_t kButton = 0x0B;
constexpr uint8_t kPage = 0x0C;
constexpr uint8_t kSpeech = 0x08;

// Changes ASCII letters only, whatever the locale, so bytes of the game's own encoding stay as
// they are.
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The two lookup tables, filled with the game's constants on first use (the
// first use may come from any module's initialisation).
struct ConstantTables {
    std::map<std::pair<std::string, std::string>, uint32_t> valueByName;  // (category, name)
    std::map<std::pair<std::string, uint32_t>, std::string> nameByValue;  // (category, value)

    // Registering a name or value again within a category replaces the earlier entry in that map.
    // A value given a second name reports the newer one, while both names still lead to it.
    void add(std::string_view name, uint32_t value, std::string_view category) {
        std::string lowerName = lowerCase(name);
        std::string lowerCategory = lowerCase(category);
        valueByName[{lowerCategory, lowerName}] = value;
        nameByValue[{lowerCategory, value}] = lowerName;
    }

    // The values of "button" and "page" must equal kButton and kPage, because encodeTag chooses
    // its branch by the number found here.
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

ConstantTables& constants() {
    static ConstantTables tables;
    return tables;
}

void appendHex(std::string& out, uint32_t value) { out += strprintf("%02X", value); }

}  // namespace

std::string StringEncoder::decode(Stream& stream, bool plainCodes, bool scriptStyle) {
    params.clear();
    std::string out;
    uint8_t c;
    while (stream.read(&c, 1) == 1) {
        if (c == 0) break;
        // The line break, page and button codes must be tested before the general range below
        // 0x20: they carry no four-byte parameter, and reading one would swallow the text after
        // them.
        if (c == kLineBreak) {
            out += '\n';
        } else if (c == kPage) {
            out += "<PAGE>";
            if (scriptStyle) out += '\n';
        } else if (c == kButton) {
            out += "<BUTTON:";
            appendHex(out, stream.readU8());
            out += '>';
        } else if (c < 0x20) {
            uint32_t parameter = stream.readU32();
            if (scriptStyle)
                out += c == kSpeech ? std::string("<SPEECH*>") : strprintf("<%02X*>", c);
            else if (plainCodes)
                out += strprintf("<%02X>", c);
            else
                out += strprintf("<%02X:#F%u>", c, parameter / 40);
            // The exact value is kept in every style, since the text can't restore it: 100 and 80
            // both show as "#F2" after the division by 40.
            params.push_back(PARAM{c, parameter});
        } else if (c == 0x3C || c == 0xFF) {
            // A literal "<" would start a tag when the text is encoded; as "<3C>" it comes back as
            // the single byte 0x3C.
            out += strprintf("<%02X>", c);
        } else if (scriptStyle && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF))) {
            // The second byte is consumed together with the first, so it is never tested as a
            // control code or terminator of its own.
            uint8_t trail = stream.readU8();
            out += strprintf("<%02X%02X>", c, trail);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<uint8_t> StringEncoder::encode(std::string_view text, const std::vector<PARAM>& paramList) {
    // A page break is followed by a line break in script style; drop it again.
    std::string source;
    source.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 7, "<PAGE>\n") == 0) {
            source += "<PAGE>";
            at += 7;
        } else {
            source += text[at++];
        }
    }

    std::vector<uint8_t> out;
    out.reserve(source.size());
    // Shared by all tags of this text, so the n-th parameterised code takes the n-th list entry.
    size_t index = 0;
    for (size_t at = 0; at < source.size();) {
        if (source[at] != '<') {
            out.push_back(static_cast<uint8_t>(source[at++]));
            continue;
        }
        size_t close = source.find('>', at + 1);
        // Without a closing bracket, the rest of the text is taken as the tag's content.
        size_t end = close == std::string::npos ? source.size() : close;
        std::vector<uint8_t> tag = encodeTag(std::string_view(source).substr(at + 1, end - at - 1), paramList, index);
        out.insert(out.end(), tag.begin(), tag.end());
        at = close == std::string::npos ? source.size() : close + 1;
    }
    return out;
}

std::vector<uint8_t> StringEncoder::encodeTag(std::string_view content, const std::vector<PARAM>& paramList,
                                              size_t& index) {
    std::vector<std::string> pieces = splitN(content, ":", 2);
    if (pieces.empty() || pieces[0].empty()) throw Error(kEmptyTagError);
    const std::string& name = pieces[0];
    uint32_t v = lookupConstant(name, "");

    // The number only selects the branch; the bytes come from the digits, so "81A0" gives 0x81 and
    // 0xA0 in the order written.
    if (v >= 0x20) {
        // A byte sequence in hex, two digits per byte, read as written.
        if (name.size() % 2 != 0) throw Error(strprintf(kOddHexTagError, std::string(content).c_str()));
        std::vector<uint8_t> bytes;
        bytes.reserve(name.size() / 2);
        for (size_t i = 0; i < name.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(parseDigits(std::string_view(name).substr(i, 2), 16, true)));
        return bytes;
    }
    if (v == kButton) {
        if (pieces.size() < 2 || pieces[1].empty())
            throw Error(strprintf(kButtonArgumentError, std::string(content).c_str()));
        // The argument may be a name or hex: "<BUTTON:cross>" and "<BUTTON:1D>" both give the
        // bytes 0B 1D.
        uint32_t button = lookupConstant(pieces[1], "button");
        return {kButton, static_cast<uint8_t>(button)};
    }
    if (v == kPage) return {kPage};

    // A parameterised code: its parameter comes from the list kept beside
    // the text; any argument ("#F3") is for reading only.
    if (index >= paramList.size()) throw Error("StringEncoder::parameterMismatch::1");
    const PARAM& entry = paramList[index];
    if (entry.code != v) throw Error("StringEncoder::parameterMismatch::2");
    ++index;
    // One code byte and its four-byte value: code 8 with value 120 becomes 08 78 00 00 00,
    // whatever number the tag shows.
    std::vector<uint8_t> bytes(5);
    bytes[0] = static_cast<uint8_t>(v);
    storeU32(&bytes[1], entry.value);
    return bytes;
}

uint32_t StringEncoder::lookupConstant(std::string_view name, std::string_view category) {
    std::string lowerName = lowerCase(name);
    if (!lowerName.empty() && lowerName.back() == '*') lowerName.pop_back();
    std::string lowerCategory = lowerCase(category);
    const ConstantTables& tables = constants();
    // The table goes before the hex reading, so a registered name made up of hex digits keeps its
    // registered value.
    auto found = tables.valueByName.find({lowerCategory, lowerName});
    if (found != tables.valueByName.end()) return found->second;
    try {
        return static_cast<uint32_t>(parseDigits(lowerName, 16, true));
    } catch (const Error&) {
        std::printf("Invalid hexadecimal sequence and constant not found: '%s'\n", lowerName.c_str());
        // In encodeTag an unknown tag name thus reaches the parameter check and fails there, as
        // decode never records code 0.
        return 0;
    }
}

void StringEncoder::addConstant(std::string_view name, uint32_t value, std::string_view category) {
    constants().add(name, value, category);
}

// Gives the lower-case form that add stored, not the spelling used at registration.
std::optional<std::string> StringEncoder::constantName(uint32_t value, std::string_view category) {
    const ConstantTables& tables = constants();
    auto found = tables.nameByValue.find({lowerCase(category), value});
    if (found == tables.nameByValue.end()) return std::nullopt;
    return found->second;
}

}  // namespace quorvex
