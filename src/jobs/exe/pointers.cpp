/*
 * Moves translated texts into free space and redirects the code and data that refer to them. A
 * pass loads its overlay, reads the pointer file into tables of lengths and references, then goes
 * through the text files, writing raw patches at once but only freeing and queueing texts.
 * Placement starts after the last text file, when all the space of the pass is free, and each
 * placed text has its references rewritten. The tables are keyed by file and address, and one
 * PointerPatcher carries them through the three passes, so what "main" learns about the executable
 * still serves the overlay passes.
 */
#include "jobs/exe/pointers.h"

#include <charconv>
#include <cstring>
#include <mutex>

#include "jobs/exe.h"
#include "jobs/exe/image.h"
#include "jobs/exe/tables.h"
#include "jobs/exe/text_lines.h"
#include "util/error.h"
#include "util/strings.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/window_stream.h"

namespace quorvex::exe {

namespace {

// Files an address may belong to: the main executable, shared by every
// pass, and the overlay of each pass ("main" loads none).
constexpr int kExeFile = 0;

// The number tells apart equal overlay addresses of different passes. "main" gets its own,
// different from kExeFile, so an overlay address met there can't be mistaken for one of the
// executable or of a later pass.
int passFileOf(const std::string& name) {
    if (name == "main") return 1;
    if (name == "btl") return 2;
    if (name == "field") return 3;
    return 4;
}

// The journal's pointer table, one record address per record.
constexpr uint32_t kJournalTableEnd = kJournalTable + 4 * kJournalCount;

constexpr int32_t kUnlimited = 0xFFFFF;

// Empty pieces are kept: "a,,b" gives three pieces and an empty text gives one. Callers that count
// pieces or tolerate a trailing comma depend on this.
std::vector<std::string> splitAll(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t from = 0;
    while (true) {
        size_t at = text.find(separator, from);
        pieces.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    return pieces;
}

// The size test keeps a lone quote from counting as both the opening and the closing one.
bool quoted(std::string_view text) { return text.size() >= 2 && text.front() == '\'' && text.back() == '\''; }

// Only the low `width` bytes are stored, so 0x12345 with width 2 becomes 45 23.
void appendLittleEndian(std::vector<uint8_t>& bytes, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Instruction fields.
constexpr uint32_t opcodeOf(uint32_t word) { return word >> 26; }
// MIPS opcodes as they appear in the top six bits of an instruction: 0x3C040058 >> 26 is 0x0F, a
// LUI.
constexpr uint32_t kOpLui = 0x0F;
constexpr uint32_t kOpAddi = 0x08;
constexpr uint32_t kOpAddiu = 0x09;
constexpr uint32_t kOpOri = 0x0D;

// The place of a line of a translation file; none without a file.
std::string placeOfLine(std::string_view file, int line) {
    return file.empty() ? std::string() : linePlace(file, line);
}

}  // namespace

// The length picks the form: "00101238_00101230" gives at = 0x101238 and lui = 0x101230. The ninth
// character is tested before the full length, so a wrong separator has its own error, while a pair
// cut short after "_" falls through to the general one.
PATCH_INFO parseReference(std::string_view reference) {
    if (reference.size() == 8) return PATCH_INFO{parseHex(reference), kNoLui};
    if (reference.size() > 8) {
        if (reference[8] != '_') throw Error("Invalid INSTRUCTION patch");
        if (reference.size() >= 17)
            return PATCH_INFO{parseHex(reference.substr(0, 8)), parseHex(reference.substr(9, 8))};
    }
    throw Error(strprintf("Invalid pointer reference: '%.*s'", static_cast<int>(reference.size()), reference.data()));
}

std::vector<PointerLine> parsePointerFile(std::string_view content, std::string_view file) {
    std::vector<PointerLine> lines;
    int number = 0;
    for (const std::string& raw : splitLines(content)) {
        ++number;
        std::string_view line = trimmed(raw);
        if (line.empty()) continue;
        withPlace(placeOfLine(file, number), [&] {
            size_t colon = line.find(':');
            // The dash is searched only before the colon. With no colon, substr takes the whole
            // line, and the check below then rejects it.
            size_t dash = line.substr(0, colon).find('-');
            if (colon == std::string_view::npos || dash == std::string_view::npos)
                throw Error(strprintf("Invalid pointer line: '%.*s'", static_cast<int>(line.size()), line.data()));
            PointerLine entry;
            entry.start = parseHex(trimmed(line.substr(0, dash)));
            entry.length = parseHex(trimmed(line.substr(dash + 1, colon - dash - 1)));
            for (const std::string& piece : splitAll(line.substr(colon + 1), ',')) {
                std::string_view reference = trimmed(piece);
                // Empty pieces are skipped, so a line may end in a comma or have no references at
                // all; it then still supplies the length of its area.
                if (!reference.empty()) entry.refs.push_back(parseReference(reference));
            }
            entry.line = number;
            lines.push_back(std::move(entry));
        });
    }
    return lines;
}

std::vector<uint8_t> rawPatchBytes(std::string_view type, std::string_view values) {
    const std::string kind = toLower(trimmed(type));
    std::vector<uint8_t> bytes;
    if (kind == "string" || kind == "stringz") {
        std::string_view text = trimmed(values);
        if (!quoted(text)) throw Error("Invalid exepatch stringz");
        // The bytes between the outer quotes are taken as they are, commas included: 'A,B' as
        // stringz gives 41 2C 42 00.
        bytes.assign(text.begin() + 1, text.end() - 1);
        if (kind == "stringz") bytes.push_back(0);
        return bytes;
    }
    // Width 0 means that the type is not an integer one, and control goes on to the float case.
    int width = kind == "ubyte" ? 1 : kind == "ushort" ? 2 : kind == "uint" ? 4 : 0;
    if (width != 0) {
        for (const std::string& piece : splitAll(values, ','))
            appendLittleEndian(bytes, static_cast<uint32_t>(parseNumber(trimmed(piece), false)), width);
        return bytes;
    }
    if (kind == "float") {
        for (const std::string& piece : splitAll(values, ',')) {
            std::string_view number = trimmed(piece);
            float value = 0;
            auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
            // The whole piece has to be consumed, so "1.5x" fails instead of being read as 1.5.
            if (error != std::errc() || end != number.data() + number.size() || number.empty())
                throw Error(strprintf("Invalid float value: '%.*s'", static_cast<int>(number.size()), number.data()));
            uint32_t bits = 0;
            // Copies the bit pattern rather than converting the value: 1.0 is 0x3F800000, stored
            // as 00 00 80 3F.
            std::memcpy(&bits, &value, sizeof bits);
            appendLittleEndian(bytes, bits, 4);
        }
        return bytes;
    }
    std::string shown(trimmed(type));
    throw Error(strprintf("Tipo inválido: '%s'", shown.c_str()));
}

std::vector<TextFileItem> parseTextFile(std::string_view content, std::string_view file, std::vector<int>* lines) {
    std::vector<TextFileItem> items;
    bool inComment = false;
    int number = 0;
    for (const std::string& raw : splitLines(content)) {
        ++number;
        std::string_view line = trimmed(raw);
        if (line.empty()) continue;
        // Tested before the comment state, so "@@" ends the file even inside a comment block.
        if (line.starts_with("@@")) break;
        // Block marks count only at the start of a line, and the rest of such a line is dropped
        // with them.
        if (line.starts_with("/*")) {
            inComment = true;
            continue;
        }
        if (line.starts_with("*/")) {
            inComment = false;
            continue;
        }
        if (line.starts_with("#") || line.starts_with("//") || inComment) continue;
        withPlace(placeOfLine(file, number), [&] {
            if (line.starts_with("$$")) {
                // The split is at every colon and must give exactly four pieces: the mark,
                // address, type and values. "$$:00540000:ushort:1,2" yields the bytes 01 00 02 00
                // for 0x540000.
                std::vector<std::string> pieces = splitAll(line, ':');
                if (pieces.size() != 4)
                    throw Error(strprintf("Invalid exepatch line: '%.*s'", static_cast<int>(line.size()), line.data()));
                items.emplace_back(RawPatch{parseHex(trimmed(pieces[1])), rawPatchBytes(pieces[2], pieces[3])});
                return;
            }
            size_t colon = line.find(':');
            std::string_view after = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
            if (!quoted(trimmed(after))) {
                logLine("[" + std::string(after) + "]      ");
                throw Error("Invalid text");
            }
            // The outermost quotes delimit the text, so an apostrophe inside it needs no escape,
            // and spaces just within the quotes are kept.
            size_t first = after.find('\'');
            size_t last = after.rfind('\'');
            TextLine text;
            text.address = parseHex(trimmed(line.substr(0, colon)));
            text.text = unescapeLineBreaks(after.substr(first + 1, last - first - 1));
            items.emplace_back(std::move(text));
        });
        // Reached only when the line has added exactly one item, which keeps `lines` parallel to
        // the result; processTexts indexes both with the same i.
        if (lines) lines->push_back(number);
    }
    return items;
}

void checkReserved(uint32_t address) {
    if (address >= kJournalAreaStart && address < kJournalAreaEnd)
        throw Error(strprintf("Área reservada para journal 0x%08X", address));
    if (address >= kJournalTable && address < kJournalTableEnd)
        throw Error(strprintf("Área reservada para punteros de journal 0x%08X", address));
}

int PointerPatcher::fileOf(uint32_t address) const { return address < kOverlayBase ? kExeFile : passFile_; }

// Lengths, references and rewritten LUIs are kept on purpose, since executable addresses stay
// valid in later passes. The queue must be emptied here, or the texts of the previous pass would
// be placed again.
void PointerPatcher::beginPass(const std::string& name) {
    passFile_ = passFileOf(name);
    byLength.clear();
    patchedAddresses.clear();
    textOrigins.clear();
}

// When an area is listed more than once, the last length replaces the earlier ones while the
// references add up. The file of the text and the file of a reference are worked out separately,
// because an executable text may be referred to from an overlay.
void PointerPatcher::addPointerLines(const std::vector<PointerLine>& lines, std::string_view file) {
    for (const PointerLine& line : lines) {
        FileKey key{fileOf(line.start), line.start};
        textLengths[key] = line.length;
        if (line.refs.empty()) continue;
        std::vector<Reference>& refs = textRefs[key];
        for (const PATCH_INFO& info : line.refs) {
            // A pair counts as an overlay reference if either half lies there, as it can be
            // rewritten only while that overlay is loaded.
            bool inOverlay = info.at >= kOverlayBase || (info.lui != kNoLui && info.lui >= kOverlayBase);
            refs.push_back(Reference{info, inOverlay ? passFile_ : kExeFile, placeOfLine(file, line.line)});
        }
    }
}

namespace {

// Every pointer-file address must lie in a part of the program that is
// loaded: the main executable always, the overlay in its own pass. What
// lies elsewhere is a fault of the file, which would otherwise surface as
// a write error at some later step or be skipped without a word.
void checkAimedAtLoadedParts(const ExeImage& image, const PointerLine& line, bool overlayPass) {
    const AddressRange exe = image.exePart();
    const AddressRange overlay = overlayPass ? image.overlayPart() : AddressRange{kOverlayBase, kOverlayBase};
    auto describe = [&] {
        std::string parts =
            strprintf("the main executable (0x%08llX-0x%08llX)", static_cast<unsigned long long>(exe.start),
                      static_cast<unsigned long long>(exe.end));
        if (overlay.end > overlay.start)
            parts += strprintf(" and the overlay (0x%08llX-0x%08llX)", static_cast<unsigned long long>(overlay.start),
                               static_cast<unsigned long long>(overlay.end));
        return parts;
    };
    auto aimed = [&](uint64_t first, uint64_t length) {
        // An overlay address with no overlay loaded is the reference's own
        // report ("Can't write in non loaded OVL") when it is written.
        if (first >= kOverlayBase && !overlayPass) return true;
        return exe.holds(first, length) || overlay.holds(first, length);
    };
    if (!aimed(line.start, line.length))
        throw Error(strprintf("the text area 0x%08X-0x%08llX (%u bytes) lies outside every loaded part: %s", line.start,
                              static_cast<unsigned long long>(uint64_t{line.start} + line.length), line.length,
                              describe().c_str()));
    for (const PATCH_INFO& info : line.refs) {
        for (uint32_t address : {info.at, info.lui}) {
            // A plain pointer word has no LUI to check. The second condition keeps an `at` that
            // happens to equal kNoLui from being skipped as well.
            if (address == kNoLui && address != info.at) continue;
            // A pointer word and an instruction both take four bytes, and all four must fit in the
            // loaded part.
            if (!aimed(address, 4))
                throw Error(
                    strprintf("the reference 0x%08X lies outside every loaded part: %s", address, describe().c_str()));
        }
    }
}

}  // namespace

void PointerPatcher::readPointerFile(const std::string& name) {
    const std::string file = "exe/pointers/" + name + ".txt";
    std::vector<uint8_t> bytes = FS::readPatch(file);
    std::vector<PointerLine> lines =
        parsePointerFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), file);
    // All lines are checked before the first one is added, so a faulty file leaves the tables as
    // they were.
    for (const PointerLine& line : lines)
        withPlace(linePlace(file, line.line),
                  [&] { checkAimedAtLoadedParts(image_, line, passFile_ != passFileOf("main")); });
    addPointerLines(lines, file);
}

void PointerPatcher::processTexts(std::string_view content, std::string_view file) {
    std::vector<int> lines;
    const std::vector<TextFileItem> items = parseTextFile(content, file, &lines);
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string place = placeOfLine(file, lines[i]);
        withPlace(place, [&] {
            if (const RawPatch* patch = std::get_if<RawPatch>(&items[i])) {
                // A repeated address only causes a warning; the later patch is still written over
                // the earlier one.
                if (!patchedAddresses.insert(patch->address).second)
                    logLine(strprintf("\nWARNING: Already patched address 0x%08X", patch->address));
                image_.streamAt(patch->address).writeExact(patch->bytes.data(), patch->bytes.size());
                return;
            }
            const TextLine& text = std::get<TextLine>(items[i]);
            freeText(text.address);
            // Equal texts share one entry and are stored once, with the references of all their
            // old addresses led to that copy.
            byLength[text.text.size()][text.text].push_back(text.address);
            textOrigins.emplace(text.text, place);
        });
    }
}

// Long texts go first, while the free ranges are still large; short ones can fill what remains.
// Length is counted in bytes of the tagged text, before any encoding.
void PointerPatcher::placeQueuedTexts() {
    for (auto length = byLength.rbegin(); length != byLength.rend(); ++length)
        for (const auto& [text, addresses] : length->second) placeText(text, addresses);
}

// The area must have been listed in a pointer file read earlier, as its length is known from
// nowhere else. Zeroing comes before addFree, so no English bytes remain in space that a shorter
// translation fills only in part.
void PointerPatcher::freeText(uint32_t address) {
    auto found = textLengths.find(FileKey{fileOf(address), address});
    if (found == textLengths.end()) {
        logLine(strprintf("pointer without length: '%08X'     ", address));
        throw Error(strprintf("No text length for the address 0x%08X", address));
    }
    const uint32_t length = found->second;
    const std::vector<uint8_t> zeros(length, 0);
    image_.streamAt(address).writeExact(zeros.data(), zeros.size());
    RangeListEx& ranges = address < kOverlayBase ? image_.exeRanges : *image_.ovlRanges;
    ranges.addFree(address, static_cast<int32_t>(length));
}

void PointerPatcher::placeText(const std::string& text, const std::vector<uint32_t>& addresses) {
    auto origin = textOrigins.find(text);
    const uint32_t placed = withPlace(origin == textOrigins.end() ? std::string() : origin->second, [&] {
        try {
            return image_.ovlRanges->writeTextAligned(text, kUnlimited, 1);
        } catch (const std::exception&) {
            // No room in the overlay (none at all in the "main" pass): the
            // main executable is always loaded.
            return image_.exeRanges.writeTextAligned(text, kUnlimited, 1);
        }
    });

    // Several old addresses appear here when their translations are equal. One without references
    // is reported and passed over, and the others are still redirected.
    for (uint32_t old : addresses) {
        auto found = textRefs.find(FileKey{fileOf(old), old});
        if (found == textRefs.end() || found->second.empty()) {
            logLine(strprintf("WARNING!: no patches for pointer 0x%08X", old));
            continue;
        }
        for (const Reference& ref : found->second) {
            // A reference inside the other overlay belongs to that file,
            // which is not loaded now.
            if (ref.file != kExeFile && ref.file != passFile_) continue;
            withPlace(ref.origin, [&] { patchReference(ref.info, placed); });
        }
    }
}

void PointerPatcher::patchReference(const PATCH_INFO& info, uint32_t placed) {
    if (info.lui == kNoLui) {
        // A failure on a pointer word, such as a reserved address, ends in the log and the next
        // reference is tried. Errors thrown for an instruction pair below leave this method
        // instead.
        try {
            checkReserved(info.at);
            image_.writeWordAt(info.at, placed);
        } catch (const std::exception& error) {
            logLine(strprintf("p_32: '%s'", error.what()));
        }
        return;
    }
    // One LUI holds the upper half for one text only; a second rewrite could break the pair
    // patched before. The key includes the file, so the same overlay address may be patched once
    // in BTL and once in FIELD.
    if (!patchedLui.insert(FileKey{fileOf(info.lui), info.lui}).second)
        throw Error(strprintf("Already patched lui in position 0x%08X", info.lui));
    try {
        checkReserved(info.lui);
        checkReserved(info.at);
    } catch (const std::exception& error) {
        logLine(strprintf("i_la: '%s'", error.what()));
    }
    // Both instructions are read and checked before either is written, so an invalid pair stays
    // untouched.
    const uint32_t upper = image_.readWordAt(info.lui);
    const uint32_t lower = image_.readWordAt(info.at);
    if (opcodeOf(upper) != kOpLui) throw Error("Invalid LUI instruction");
    const uint32_t op = opcodeOf(lower);
    if (op != kOpAddi && op != kOpAddiu && op != kOpOri) throw Error("Invalid load lower instruction");
    // The lower instruction becomes ORI, whose immediate is zero-extended:
    // the upper half is the address's own, with no carry correction for
    // bit 15.
    image_.writeWordAt(info.lui, (upper & 0xFFFF0000u) | (placed >> 16));
    // The register fields are kept and only the opcode and immediate change. For 0x0058A3C0, a
    // lower word 0x24840010 becomes 0x3484A3C0 and the LUI gets 0x0058; a sign-extending ADDIU
    // would give 0x0057A3C0.
    image_.writeWordAt(info.at, (lower & 0x03FF0000u) | (kOpOri << 26) | (placed & 0xFFFFu));
}

// The order matters: the address checks need the overlay loaded and the pass selected, and
// freeText needs the lengths from the pointer file. Texts are placed only after the whole folder,
// so a translation can use space freed by a later file.
void PointerPatcher::pass(const std::string& name, const StreamPtr& overlay) {
    image_.loadOverlay(overlay);
    beginPass(name);
    readPointerFile(name);
    const std::string directory = "exe/ttexts/" + name;
    FS::actionLog("process_ptr_recalc", 1, directory);
    ContainerPtr folder = FS::patch->get(directory);
    folder->forEach([&](const ContainerPtr& file) {
        if (!file->isFile()) return 0;
        FS::actionLog("process_ptr_recalc.processTexts", 0, file->name);
        std::vector<uint8_t> bytes;
        {
            // The lock covers just reading and closing the file; the patching works on the copy in
            // `bytes`.
            std::unique_lock<std::recursive_mutex> hold = FS::lockPatchFor(*file);
            bytes = file->readAll();
            file->close();
        }
        processTexts(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     directory + "/" + file->name);
        return 0;
    });
    placeQueuedTexts();
}

void patchPointers(ExeImage& image) {
    ProgressScope stage("Actualizando punteros de ejecutable", 0);
    // One patcher serves all three passes, with "main" first, so the executable's references are
    // known before an overlay pass needs them.
    PointerPatcher patcher(image);
    // Errors name the game file of the pass and the translation line.
    withPlace(kExecutable, [&] { patcher.pass("main", nullptr); });
    for (const auto& [name, path] :
         {std::pair{"btl", "root/OV_PDVD_BTL_US.OVL"}, std::pair{"field", "root/OV_PDVD_FIELD_US.OVL"}}) {
        ContainerPtr file = FS::temp->get(path);
        StreamPtr copy = file->open(FileMode::ReadWrite);
        // Bounded like the executable's window in the image: a write past
        // the overlay's end fails instead of growing the file.
        StreamPtr overlay = std::make_shared<SliceStreamNoClose>(copy, 0, copy->size());
        try {
            withPlace(path, [&patcher, &overlay, &name = name] { patcher.pass(name, overlay); });
        } catch (...) {
            // The image lets go of the overlay's stream before the file is closed, on failure as
            // on success, so no later access reaches a closed file through it.
            image.loadOverlay(nullptr);
            file->close();
            throw;
        }
        image.loadOverlay(nullptr);
        copy->flush();
        file->close();
    }
}

}  // namespace quorvex::exe
