/*
 * Converts between raw streams and the entries, lines and numbers the jobs work with, and opens
 * the streams they read and write. The container reader and writer mirror each other around one
 * directory of offsets, and the pointer text parser builds on the trimming and digit helpers. The
 * openers depend on the shared FS state: the work directory or the input image has to be set
 * before they are called, otherwise they throw.
 */
#include "util/tocommon/formats/files.h"

#include <filesystem>
#include <mutex>

#include "util/error.h"
#include "util/strings.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/memory_stream.h"
#include "util/vfs/window_stream.h"

namespace quorvex {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::string_view kTranslationSuffix = ".es";

// Leading white space stays, so the indentation of an entry's first line survives.
std::string_view trimmedEnd(std::string_view text) {
    size_t last = text.find_last_not_of(kWhiteSpace);
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

std::string translationName(std::string_view path) {
    std::string name(path);
    name += kTranslationSuffix;
    return name;
}

// The helpers for "temp" fetch the directory through here, so a missing one gives a named error
// instead of a null dereference.
Directory& workDirectory() {
    if (!FS::temp) throw Error("The work directory 'temp' is not set up");
    return *FS::temp;
}

}  // namespace

uint32_t readU32(Stream& stream) { return stream.readU32(); }

// Each offset closes the entry before it and opens the next, so one pass with the previous offset
// in hand is enough. A count of 3 with offsets 16, 20 and 28 gives two entries, 16 with size 4 and
// 20 with size 8; a count of 1 gives none.
std::vector<PTRSIZE> readPointerTable(const StreamPtr& stream) {
    uint32_t count = stream->readU32();
    if (count == 0) throw Error("Offset table: the count is 0");
    uint64_t end = stream->size();
    std::vector<PTRSIZE> entries;
    uint32_t previous = stream->readU32();
    if (previous > end)
        throw Error(strprintf("Offset table: offset 0 (%u) lies past the end of the data (%llu)", previous,
                              static_cast<unsigned long long>(end)));
    for (uint32_t i = 1; i < count; ++i) {
        uint32_t offset = stream->readU32();
        // Refusing a descending offset also keeps the unsigned subtraction below from wrapping.
        // Equal offsets pass and give an entry of size 0.
        if (offset < previous || offset > end)
            throw Error(strprintf("Offset table: offset %u (%u) is %s", i, offset,
                                  offset < previous ? "below the one before it" : "past the end of the data"));
        entries.push_back(PTRSIZE{previous, offset - previous,
                                  std::make_shared<SliceStreamNoClose>(stream, previous, uint64_t{offset})});
        previous = offset;
    }
    return entries;
}

// The directory is written first as zeros and filled in as the data goes out, because an entry's
// offset is known only once the entries before it have been copied and padded.
void writePointerTable(const std::vector<StreamPtr>& entries, Stream& output) {
    if (output.position() != 0) throw Error("Offset table: the output stream must be at position 0");
    // Patches one directory slot with the current position, then returns there so that the copying
    // continues where it stopped. Slot 0 lies at byte 4, right after the count.
    auto recordOffset = [&](size_t slot) {
        uint64_t here = output.position();
        if (here > UINT32_MAX) throw Error("Offset table: the data exceeds 4 GiB");
        output.setPosition(4 + 4 * static_cast<uint64_t>(slot));
        output.writeU32(static_cast<uint32_t>(here));
        output.setPosition(here);
    };
    // One offset more than there are entries, for the end mark. Two entries make a count of 3 and
    // put the first data at byte 16.
    const size_t count = entries.size() + 1;
    output.writeU32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) output.writeU32(0);
    static const uint8_t zeros[4] = {};
    for (size_t i = 0; i < entries.size(); ++i) {
        recordOffset(i);
        copyStream(output, *entries[i], true);
        // Ending at position 18 adds two zero bytes; the outer remainder turns a padding of 4 into
        // 0 when the position is already aligned. The next offset is recorded after the padding,
        // so a reader sees these bytes as part of the entry.
        output.writeExact(zeros, (4 - output.position() % 4) % 4);
        entries[i]->close();
    }
    recordOffset(entries.size());
}

// Cuts the cleaned text at the markers, then splits each piece into its number line and its body.
// "12 title", a line break and "Hello" give entry 12 with the text "Hello"; the rest of the number
// line is ignored.
std::map<int32_t, std::string> parsePointerTexts(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r') clean += c;

    constexpr std::string_view marker = "## POINTER ";
    // These views point into `clean`, which has to stay unchanged until the bodies are copied into
    // the map.
    std::vector<std::string_view> pieces;
    std::string_view rest = clean;
    for (size_t cut; (cut = rest.find(marker)) != std::string_view::npos;) {
        pieces.push_back(rest.substr(0, cut));
        rest.remove_prefix(cut + marker.size());
    }
    // What follows the last marker is an entry too; without a marker this is the whole text, which
    // then has to begin with a number itself.
    pieces.push_back(rest);

    std::map<int32_t, std::string> entries;
    for (std::string_view piece : pieces) {
        // Blank pieces (the empty text before the first marker, a blank line
        // ahead of it) carry no entry.
        if (trimmed(piece).empty()) continue;
        size_t lineEnd = piece.find('\n');
        std::string_view header = piece.substr(0, lineEnd);
        size_t wordStart = header.find_first_not_of(" \t");
        if (wordStart == std::string_view::npos) throw Error("## POINTER text: an entry has no number");
        size_t wordEnd = header.find_first_of(" \t", wordStart);
        std::string_view word =
            header.substr(wordStart, wordEnd == std::string_view::npos ? wordEnd : wordEnd - wordStart);
        int32_t number;
        try {
            // The strict parse refuses a minus sign as well, so a negative number in the text ends
            // in the error below.
            number = parseDigits(word, 10, true);
        } catch (const Error&) {
            throw Error(strprintf("Invalid char in the ## POINTER number '%s'", std::string(word).c_str()));
        }
        std::string_view body = lineEnd == std::string_view::npos ? std::string_view{} : piece.substr(lineEnd + 1);
        entries[number] = std::string(trimmedEnd(body));
    }
    return entries;
}

std::map<int32_t, std::string> readPointerTexts(Stream& stream) {
    uint64_t position = stream.position();
    // A position at or past the end counts as no bytes, which keeps the subtraction from wrapping.
    uint64_t length = stream.size() > position ? stream.size() - position : 0;
    std::vector<uint8_t> bytes = stream.readBytes(static_cast<size_t>(length));
    return parsePointerTexts(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::string> readLines(Stream& stream) {
    std::vector<std::string> lines;
    while (!stream.eof()) {
        const uint64_t before = stream.position();
        std::string line = stream.readLine();
        std::string_view kept = trimmed(line);
        if (!kept.empty()) lines.emplace_back(kept);
        // A stream whose size overstates its content (a window reaching past
        // the end of its parent) stops giving bytes before eof() holds.
        if (stream.position() == before) break;
    }
    return lines;
}

// Makes at most n - 1 cuts and leaves the remainder whole: "a,b,c" with n = 2 gives "a" and "b,c".
// A separator at the very end gives an empty last piece.
std::vector<std::string> splitN(std::string_view text, std::string_view separator, int n) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    if (n < 1) n = 1;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    while (static_cast<int>(pieces.size()) < n - 1) {
        size_t cut = text.find(separator);
        if (cut == std::string_view::npos) break;
        pieces.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut + separator.size());
    }
    pieces.emplace_back(text);
    return pieces;
}

int32_t parseDigits(std::string_view text, int radix, bool strict) {
    // Unsigned, because wrap-around is defined there: "FFFFFFFF" in radix 16 comes back as -1.
    uint32_t value = 0;
    for (char raw : text) {
        char c = (raw >= 'a' && raw <= 'z') ? static_cast<char>(raw - 'a' + 'A') : raw;
        // A character that is no digit at all (a sign, a blank, punctuation)
        // is never a digit of the radix.
        int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'Z') ? c - 'A' + 10 : 36;
        if (digit < radix) {
            value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
        } else if (strict) {
            throw Error("Invalid char");
        }
    }
    return static_cast<int32_t>(value);
}

int32_t parseNumber(std::string_view text, bool strict) {
    if (text.empty()) return 0;
    // Negating as unsigned lets "-2147483648" through without signed overflow. A lone "-" has no
    // digits and gives 0.
    if (text[0] == '-') return static_cast<int32_t>(0u - static_cast<uint32_t>(parseDigits(text.substr(1), 10, true)));
    if (text == "0") return 0;
    // The prefix is removed before parsing, so "0x1F" gives 31 and "0b101" gives 5.
    if (text.size() >= 2 && text[0] == '0') {
        if (text[1] == 'x' || text[1] == 'X') return parseDigits(text.substr(2), 16, strict);
        if (text[1] == 'b' || text[1] == 'B') return parseDigits(text.substr(2), 2, strict);
    }
    return parseDigits(text, 10, strict);
}

bool tempExists(std::string_view path) { return workDirectory().exists(translationName(path)); }

StreamPtr openGameFile(std::string_view path) {
    if (!FS::input) throw Error("The input image is not open");
    return FS::input->get(path)->open(FileMode::ReadWrite);
}

StreamPtr openPatchFile(std::string_view path) {
    return std::make_shared<MemoryStream>(FS::readPatch(translationName(path)));
}

StreamPtr openTempFile(std::string_view path, FileMode mode) {
    namespace fs = std::filesystem;
    Directory& temp = workDirectory();
    std::string name = translationName(path);
    std::error_code ignored;  // existing directories are fine; a real failure shows at the open
    // Both calls run in every mode, reading included.
    fs::create_directories(fs::path(temp.path), ignored);
    fs::path parent = fs::path(temp.path) / fs::path(name).parent_path();
    fs::create_directories(parent, ignored);
    // Opened through the node's realopen, not its cached `open`: every call
    // gets its own stream, and Create goes through the staged write.
    return temp.get(name)->realopen(mode);
}

StreamPtr createWorkAreaFile(const std::string& path) { return workDirectory().get(path)->realopen(FileMode::Create); }

StreamPtr openWorkAreaFile(const std::string& path) { return workDirectory().get(path)->realopen(FileMode::Read); }

}  // namespace quorvex
