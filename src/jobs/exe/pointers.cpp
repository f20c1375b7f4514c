#include "jobs/exe/pointers.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "jobs/exe/address_space.h"
#include "jobs/exe/text_lines.h"
#include "util/error.h"
#include "util/tocommon/files.h"
#include "util/tocommon/progress.h"
#include "util/tocommon/work_area.h"
#include "util/vfs/window_stream.h"

namespace quorvex::exe {

namespace {

// Files an address may belong to: the main executable, shared by every
// pass, and the overlay of each pass ("main" loads none).
constexpr int kExeFile = 0;

int passFileOf(const std::string& name) {
    if (name == "main") return 1;
    if (name == "btl") return 2;
    if (name == "field") return 3;
    return 4;
}

constexpr uint32_t kJournalTextStart = 0x5838D0;
constexpr uint32_t kJournalTextEnd = 0x5B64D0;
constexpr uint32_t kJournalTableStart = 0x5406D0;
constexpr uint32_t kJournalTableEnd = 0x540898;

constexpr int32_t kUnlimited = 0xFFFFF;

std::string toLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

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

bool quoted(std::string_view text) { return text.size() >= 2 && text.front() == '\'' && text.back() == '\''; }

void appendLittleEndian(std::vector<uint8_t>& bytes, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Instruction fields.
constexpr uint32_t opcodeOf(uint32_t word) { return word >> 26; }
constexpr uint32_t kOpLui = 0x0F;
constexpr uint32_t kOpAddi = 0x08;
constexpr uint32_t kOpAddiu = 0x09;
constexpr uint32_t kOpOri = 0x0D;

}  // namespace

PATCH_INFO parseReference(std::string_view reference) {
    if (reference.size() == 8) return PATCH_INFO{parseHex(reference), kNoLui};
    if (reference.size() > 8) {
        if (reference[8] != '_') throw Error("Invalid INSTRUCTION patch");
        if (reference.size() >= 17)
            return PATCH_INFO{parseHex(reference.substr(0, 8)), parseHex(reference.substr(9, 8))};
    }
    throw Error(strprintf("Invalid pointer reference: '%.*s'", static_cast<int>(reference.size()), reference.data()));
}

std::vector<PointerLine> parsePointerFile(std::string_view content) {
    std::vector<PointerLine> lines;
    for (const std::string& raw : splitLines(content)) {
        std::string_view line = strip(raw);
        if (line.empty()) continue;
        size_t colon = line.find(':');
        size_t dash = line.substr(0, colon).find('-');
        if (colon == std::string_view::npos || dash == std::string_view::npos)
            throw Error(strprintf("Invalid pointer line: '%.*s'", static_cast<int>(line.size()), line.data()));
        PointerLine entry;
        entry.start = parseHex(strip(line.substr(0, dash)));
        entry.length = parseHex(strip(line.substr(dash + 1, colon - dash - 1)));
        for (const std::string& piece : splitAll(line.substr(colon + 1), ',')) {
            std::string_view reference = strip(piece);
            if (!reference.empty()) entry.refs.push_back(parseReference(reference));
        }
        lines.push_back(std::move(entry));
    }
    return lines;
}

std::vector<uint8_t> rawPatchBytes(std::string_view type, std::string_view values) {
    const std::string kind = toLower(strip(type));
    std::vector<uint8_t> bytes;
    if (kind == "string" || kind == "stringz") {
        std::string_view text = strip(values);
        if (!quoted(text)) throw Error("Invalid exepatch stringz");
        bytes.assign(text.begin() + 1, text.end() - 1);
        if (kind == "stringz") bytes.push_back(0);
        return bytes;
    }
    int width = kind == "ubyte" ? 1 : kind == "ushort" ? 2 : kind == "uint" ? 4 : 0;
    if (width != 0) {
        for (const std::string& piece : splitAll(values, ','))
            appendLittleEndian(bytes, static_cast<uint32_t>(parseNumber(strip(piece), false)), width);
        return bytes;
    }
    if (kind == "float") {
        for (const std::string& piece : splitAll(values, ',')) {
            std::string_view number = strip(piece);
            float value = 0;
            auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
            if (error != std::errc() || end != number.data() + number.size() || number.empty())
                throw Error(strprintf("Invalid float value: '%.*s'", static_cast<int>(number.size()), number.data()));
            uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            appendLittleEndian(bytes, bits, 4);
        }
        return bytes;
    }
    std::string shown(strip(type));
    throw Error(strprintf("Tipo inválido: '%s'", shown.c_str()));
}

std::vector<TextFileItem> parseTextFile(std::string_view content) {
    std::vector<TextFileItem> items;
    bool inComment = false;
    for (const std::string& raw : splitLines(content)) {
        std::string_view line = strip(raw);
        if (line.empty()) continue;
        if (line.starts_with("@@")) break;
        if (line.starts_with("/*")) {
            inComment = true;
            continue;
        }
        if (line.starts_with("*/")) {
            inComment = false;
            continue;
        }
        if (line.starts_with("#") || line.starts_with("//") || inComment) continue;
        if (line.starts_with("$$")) {
            std::vector<std::string> pieces = splitAll(line, ':');
            if (pieces.size() != 4)
                throw Error(strprintf("Invalid exepatch line: '%.*s'", static_cast<int>(line.size()), line.data()));
            items.emplace_back(RawPatch{parseHex(strip(pieces[1])), rawPatchBytes(pieces[2], pieces[3])});
            continue;
        }
        size_t colon = line.find(':');
        std::string_view after = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        if (!quoted(strip(after))) {
            logLine("[" + std::string(after) + "]      ");
            throw Error("Invalid text");
        }
        size_t first = after.find('\'');
        size_t last = after.rfind('\'');
        TextLine text;
        text.address = parseHex(strip(line.substr(0, colon)));
        text.text = replaceEscapedLineFeeds(after.substr(first + 1, last - first - 1));
        items.emplace_back(std::move(text));
    }
    return items;
}

void checkReserved(uint32_t address) {
    if (address >= kJournalTextStart && address < kJournalTextEnd)
        throw Error(strprintf("Área reservada para journal 0x%08X", address));
    if (address >= kJournalTableStart && address < kJournalTableEnd)
        throw Error(strprintf("Área reservada para punteros de journal 0x%08X", address));
}

int PointerPatcher::fileOf(uint32_t address) const { return address < kOverlayBase ? kExeFile : passFile_; }

void PointerPatcher::beginPass(const std::string& name) {
    passFile_ = passFileOf(name);
    byLength.clear();
    patchedAddresses.clear();
}

void PointerPatcher::addPointerLines(const std::vector<PointerLine>& lines) {
    for (const PointerLine& line : lines) {
        FileKey key{fileOf(line.start), line.start};
        textLengths[key] = line.length;
        if (line.refs.empty()) continue;
        std::vector<Reference>& refs = textRefs[key];
        for (const PATCH_INFO& info : line.refs) {
            bool inOverlay = info.at >= kOverlayBase || (info.lui != kNoLui && info.lui >= kOverlayBase);
            refs.push_back(Reference{info, inOverlay ? passFile_ : kExeFile});
        }
    }
}

void PointerPatcher::readPointerFile(const std::string& name) {
    std::vector<uint8_t> bytes = FS::readPatch("exe/pointers/" + name + ".txt");
    addPointerLines(parsePointerFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

void PointerPatcher::processTexts(std::string_view content) {
    for (const TextFileItem& item : parseTextFile(content)) {
        if (const RawPatch* patch = std::get_if<RawPatch>(&item)) {
            if (!patchedAddresses.insert(patch->address).second)
                logLine(strprintf("\nWARNING: Already patched address 0x%08X", patch->address));
            streamAt(patch->address).writeExact(patch->bytes.data(), patch->bytes.size());
            continue;
        }
        const TextLine& text = std::get<TextLine>(item);
        freeText(text.address);
        byLength[text.text.size()][text.text].push_back(text.address);
    }
}

void PointerPatcher::placeQueuedTexts() {
    for (auto length = byLength.rbegin(); length != byLength.rend(); ++length)
        for (const auto& [text, addresses] : length->second) placeText(text, addresses);
}

void PointerPatcher::freeText(uint32_t address) {
    auto found = textLengths.find(FileKey{fileOf(address), address});
    if (found == textLengths.end()) {
        logLine(strprintf("pointer without length: '%08X'     ", address));
        throw Error(strprintf("No text length for the address 0x%08X", address));
    }
    const uint32_t length = found->second;
    const std::vector<uint8_t> zeros(length, 0);
    streamAt(address).writeExact(zeros.data(), zeros.size());
    RangeListEx& ranges = address < kOverlayBase ? *exeRanges : *ovlRanges;
    ranges.addFree(address, static_cast<int32_t>(length));
}

void PointerPatcher::placeText(const std::string& text, const std::vector<uint32_t>& addresses) {
    uint32_t placed = 0;
    try {
        placed = ovlRanges->writeTextAligned(text, kUnlimited, 1);
    } catch (const std::exception&) {
        // No room in the overlay (none at all in the "main" pass): the main
        // executable is always loaded.
        placed = exeRanges->writeTextAligned(text, kUnlimited, 1);
    }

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
            const PATCH_INFO& info = ref.info;
            if (info.lui == kNoLui) {
                try {
                    checkReserved(info.at);
                    writeWordAt(info.at, placed);
                } catch (const std::exception& error) {
                    logLine(strprintf("p_32: '%s'", error.what()));
                }
                continue;
            }
            if (!patchedLui.insert(FileKey{fileOf(info.lui), info.lui}).second)
                throw Error(strprintf("Already patched lui in position 0x%08X", info.lui));
            try {
                checkReserved(info.lui);
                checkReserved(info.at);
            } catch (const std::exception& error) {
                logLine(strprintf("i_la: '%s'", error.what()));
            }
            const uint32_t upper = readWordAt(info.lui);
            const uint32_t lower = readWordAt(info.at);
            if (opcodeOf(upper) != kOpLui) throw Error("Invalid LUI instruction");
            const uint32_t op = opcodeOf(lower);
            if (op != kOpAddi && op != kOpAddiu && op != kOpOri) throw Error("Invalid load lower instruction");
            // The lower instruction becomes ORI, whose immediate is
            // zero-extended: the upper half is the address's own, with no
            // carry correction for bit 15.
            writeWordAt(info.lui, (upper & 0xFFFF0000u) | (placed >> 16));
            writeWordAt(info.at, (lower & 0x03FF0000u) | (kOpOri << 26) | (placed & 0xFFFFu));
        }
    }
}

void PointerPatcher::pass(const std::string& name, const StreamPtr& overlay) {
    ovlRanges = std::make_unique<RangeListEx>(overlay, kOverlayBase);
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
            std::lock_guard<std::recursive_mutex> hold(FS::archiveLock);
            bytes = file->readAll();
            file->close();
        }
        processTexts(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return 0;
    });
    placeQueuedTexts();
}

void patchPointers() {
    ProgressScope stage("Actualizando punteros de ejecutable", 0);
    PointerPatcher patcher;
    patcher.pass("main", nullptr);
    for (const auto& [name, path] :
         {std::pair{"btl", "root/OV_PDVD_BTL_US.OVL"}, std::pair{"field", "root/OV_PDVD_FIELD_US.OVL"}}) {
        ContainerPtr file = FS::temp->get(path);
        StreamPtr copy = file->open(FileMode::ReadWrite);
        // Bounded like the executable's window in the image: a write past
        // the overlay's end fails instead of growing the file.
        StreamPtr overlay = std::make_shared<SliceStreamNoClose>(copy, 0, copy->size());
        try {
            patcher.pass(name, overlay);
        } catch (...) {
            ovlRanges.reset();
            file->close();
            throw;
        }
        ovlRanges.reset();
        copy->flush();
        file->close();
    }
    ovlRanges.reset();
}

}  // namespace quorvex::exe
