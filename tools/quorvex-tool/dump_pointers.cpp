// The pointer and text files of the dump: every text that a program part
// (the main executable, or one overlay) reaches by a 32-bit pointer word
// or by a LUI and lower-instruction pair, found by searching the part's
// words, with the references the pointer pass rewrites.
//
// A text is a run of text bytes ended by a zero byte, outside the areas
// that the text-table steps own and rewrite. The byte before it must not
// be able to belong to a text (a zero byte, or no printable character), so
// that a reference names a text's start, not its middle. Its area runs
// over the zero bytes after it up to the next text when only zero bytes
// lie between them (the padding between texts); otherwise to its
// terminator, its length rounded up to a multiple of 4 as far as zero
// bytes go.
//
// A text is written to the files only when every reference to it can be
// rewritten. One that can't keeps the text where it is, untranslatable,
// and the dump says so: a LUI whose register feeds more than one
// instruction (the pass rewrites a LUI once), a reference from another
// part (each pass rewrites only its own file), a word or pair naming the
// text's middle (a text sharing its tail).
#include <map>
#include <set>

#include "dump.h"
#include "dump_exe.h"
#include "jobs/exe.h"
#include "jobs/exe/tables.h"
#include "line_form.h"
#include "util/error.h"

namespace quorvex::tool {

using exe::AddressRange;
using exe::ExeImage;

namespace {

struct Range {
    uint32_t start, end;
};

// Texts in these areas belong to the table steps, which free and refill
// them; references inside them are rewritten by those steps, and the
// journal areas refuse the pointer pass's writes.
const Range tableTextAreas[] = {
    {exe::kSkitAreaStart, exe::kSkitAreaEnd},        // skit titles
    {exe::kTitleAreaStart, exe::kTitleAreaEnd},      // titles
    {exe::kPlaceAreaStart, exe::kPlaceAreaEnd},      // places
    {exe::kJournalAreaStart, exe::kJournalAreaEnd},  // journal texts
};

bool inside(uint32_t address, const Range* ranges, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (address >= ranges[i].start && address < ranges[i].end) return true;
    return false;
}

// The tables and code of the main executable that other steps write:
// references found there are theirs, not the pointer pass's.
std::vector<Range> ownedByOtherSteps(ExeImage& image) {
    using namespace exe;
    const AddressRange part = image.exePart();
    std::vector<Range> owned = {
        {kSkitTable, kSkitTable + kSkitCount * kSkitRecordSize},
        {kTitleGroups, kTitleGroups + 4 * static_cast<uint32_t>(kTitleGroupSizes.size())},
        {kPlaceGroups, kPlaceGroups + 4 * static_cast<uint32_t>(kPlaceGroupSizes.size())},
        {kJournalTable, kJournalTable + 4 * kJournalCount},
        {kJournalAreaStart, kJournalAreaEnd},  // journal texts and records
        {kNumberDisplay, kNumberDisplay + 4 * static_cast<uint32_t>(kNumberDisplayCode.size())},
        {kCharacterWidth, kCharacterWidth + 4 * static_cast<uint32_t>(kCharacterWidthCode.size())},
        {kFontWidths, kFontWidths + 256},  // one byte per character code
    };
    for (uint32_t g = 0; g < kTitleGroupSizes.size(); ++g)
        if (part.holds(kTitleGroups + 4 * g, 4)) {
            uint32_t base = image.readWordAt(kTitleGroups + 4 * g);
            owned.push_back({base, base + 12 * static_cast<uint32_t>(kTitleGroupSizes[g] + 1)});
        }
    for (uint32_t g = 0; g < kPlaceGroupSizes.size(); ++g)
        if (part.holds(kPlaceGroups + 4 * g, 4)) {
            uint32_t base = image.readWordAt(kPlaceGroups + 4 * g);
            owned.push_back({base, base + kPlaceRecordSize * static_cast<uint32_t>(kPlaceGroupSizes[g])});
        }
    for (uint32_t i = 0; i < static_cast<uint32_t>(kJournalCount); ++i) {
        if (!part.holds(kJournalTable + 4 * i, 4)) break;
        uint32_t record = image.readWordAt(kJournalTable + 4 * i);
        uint32_t end = record + 8;
        while (part.holds(end, 4) && image.readWordAt(end) == kJournalSubEntryMark) end += kJournalSubEntrySize;
        owned.push_back({record, end});
    }
    return owned;
}

uint8_t byteAt(ExeImage& image, uint64_t address) { return image.streamAt(static_cast<uint32_t>(address)).readU8(); }

// The text bytes the game's texts are made of: printable bytes, the line
// and page breaks, button icons and parameterised codes.
bool isTextAt(ExeImage& image, const AddressRange& program, uint32_t address, uint32_t& textEnd) {
    if (!program.holds(address, 1)) return false;
    if (address > program.start) {
        const uint8_t before = byteAt(image, address - 1);
        if (before != 0 && ((before >= 0x20 && before < 0x7F) || before == 0x0A)) return false;
    }
    uint64_t p = address;
    while (p < program.end) {
        const uint8_t c = byteAt(image, p);
        if (c == 0) break;
        if (c == 0x0B) {
            if (p + 1 >= program.end || byteAt(image, p + 1) == 0) return false;
            p += 2;
            continue;
        }
        if (c < 0x20 && c != 0x0A && c != 0x0C) {
            // A parameterised code and its 4-byte parameter: such a text
            // is found, to be reported, though no text file can carry it.
            p += 5;
            continue;
        }
        ++p;
    }
    if (p == address || p >= program.end) return false;
    textEnd = static_cast<uint32_t>(p + 1);  // after the terminator
    return true;
}

struct Reference {
    uint32_t at;
    uint32_t lui;  // 0xFFFFFFFF for a pointer word
};

struct Found {
    std::map<uint32_t, std::vector<Reference>> refs;  // text address -> references
    std::set<uint32_t> blocked;                       // texts with a reference that can't be rewritten
    std::set<uint32_t> targets;                       // every address a word or a pair names
};

uint32_t opcodeOf(uint32_t w) { return w >> 26; }
uint32_t rsOf(uint32_t w) { return (w >> 21) & 31; }
uint32_t rtOf(uint32_t w) { return (w >> 16) & 31; }
uint32_t rdOf(uint32_t w) { return (w >> 11) & 31; }
bool isLower(uint32_t w) { return opcodeOf(w) == 0x08 || opcodeOf(w) == 0x09 || opcodeOf(w) == 0x0D; }

// Whether the instruction reads / writes the register (the common MIPS
// forms; enough to see where a LUI's value is used).
bool reads(uint32_t w, uint32_t reg) {
    uint32_t op = opcodeOf(w);
    if (op == 0) return rsOf(w) == reg || rtOf(w) == reg;
    if (op == 2 || op == 3 || op == 0x0F) return false;
    if ((op >= 0x28 && op <= 0x2F) || op == 4 || op == 5) return rsOf(w) == reg || rtOf(w) == reg;
    return rsOf(w) == reg;
}
bool writes(uint32_t w, uint32_t reg) {
    uint32_t op = opcodeOf(w);
    if (op == 0) return rdOf(w) == reg;
    if (op == 3) return reg == 31;
    if ((op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x27)) return rtOf(w) == reg;
    return false;
}

uint32_t lowerTarget(uint32_t lui, uint32_t lower) {
    uint32_t high = (lui & 0xFFFF) << 16;
    uint32_t low = lower & 0xFFFF;
    if (opcodeOf(lower) == 0x0D) return high | low;
    return high + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(low)));
}

// Every reference in `from` to a text of `to`. References inside `owned`
// are skipped.
void search(ExeImage& image, const AddressRange& from, const AddressRange& to, const std::vector<Range>& owned,
            Found& found) {
    auto isOwned = [&](uint32_t address) { return inside(address, owned.data(), owned.size()); };
    auto textAt = [&](uint32_t address) {
        uint32_t end;
        return !inside(address, tableTextAreas, std::size(tableTextAreas)) && isTextAt(image, to, address, end);
    };
    const uint32_t first = (static_cast<uint32_t>(from.start) + 3) & ~3u;
    for (uint32_t a = first; from.holds(a, 4); a += 4) {
        if (isOwned(a)) continue;
        uint32_t w = image.readWordAt(a);
        if (to.holds(w, 1)) {
            found.targets.insert(w);
            if (textAt(w)) found.refs[w].push_back({a, 0xFFFFFFFF});
        }
        if (opcodeOf(w) != 0x0F || rsOf(w) != 0 || rtOf(w) == 0) continue;
        const uint32_t reg = rtOf(w);
        std::vector<uint32_t> uses;
        for (uint32_t n = 1, b = a + 4; n <= 16 && from.holds(b, 4); ++n, b += 4) {
            uint32_t next = image.readWordAt(b);
            if (reads(next, reg)) uses.push_back(b);
            if (writes(next, reg)) break;
        }
        for (uint32_t use : uses) {
            uint32_t lower = image.readWordAt(use);
            if (!isLower(lower) || rsOf(lower) != reg) continue;
            uint32_t target = lowerTarget(w, lower);
            if (!to.holds(target, 1)) continue;
            found.targets.insert(target);
            if (!textAt(target)) continue;
            if (uses.size() == 1 && !isOwned(use))
                found.refs[target].push_back({use, a});
            else
                found.blocked.insert(target);
        }
    }
}

}  // namespace

void dumpPointerTexts(DumpFolder& out, ExeImage& image, const std::string& part, std::span<const StreamPtr> overlays) {
    const bool isMain = part == "main";
    const AddressRange program = isMain ? image.exePart() : image.overlayPart();
    const std::vector<Range> owned = isMain ? ownedByOtherSteps(image) : std::vector<Range>{};
    Found found;
    search(image, program, program, owned, found);
    // A text that another part also reaches would move under that part's
    // feet: each pass rewrites only its own file (and the overlays share
    // one address range, so a main reference into it names both).
    auto blockReachedFrom = [&](const AddressRange& other, const std::vector<Range>& otherOwned) {
        Found fromOther;
        search(image, other, program, otherOwned, fromOther);
        for (const auto& [text, refs] : fromOther.refs) found.blocked.insert(text);
        found.blocked.insert(fromOther.blocked.begin(), fromOther.blocked.end());
        found.targets.insert(fromOther.targets.begin(), fromOther.targets.end());
    };
    if (isMain) {
        for (const StreamPtr& overlay : overlays) {
            image.loadOverlay(overlay);
            blockReachedFrom(image.overlayPart(), {});
        }
    } else {
        blockReachedFrom(image.exePart(), ownedByOtherSteps(image));
    }
    // A text whose middle is named too (another text sharing its tail)
    // can't move without that reference.
    for (const auto& [address, refs] : found.refs) {
        uint32_t end;
        isTextAt(image, program, address, end);
        auto inner = found.targets.upper_bound(address);
        if (inner != found.targets.end() && *inner < end) found.blocked.insert(address);
    }
    std::string pointers;
    std::string texts;
    for (uint32_t address : found.blocked)
        if (!found.refs.count(address))
            out.warn(strprintf("%s: the text at 0x%08X has a reference that can't be rewritten and stays as it is",
                               part.c_str(), address));
    for (auto it = found.refs.begin(); it != found.refs.end(); ++it) {
        const uint32_t address = it->first;
        const std::vector<Reference>& refs = it->second;
        std::string text = image.decodeAt(address);
        if (found.blocked.count(address)) {
            out.warn(strprintf("%s: the text at 0x%08X has a reference that can't be rewritten and stays as it is",
                               part.c_str(), address));
            continue;
        }
        if (hasParameterCodes(text)) {
            out.warn(strprintf("%s: the text at 0x%08X holds a parameterised control code and stays as it is",
                               part.c_str(), address));
            continue;
        }
        uint32_t end;
        isTextAt(image, program, address, end);
        auto zeroUpTo = [&](uint32_t limit) {
            uint32_t p = end;
            while (p < limit && program.holds(p, 1) && byteAt(image, p) == 0) ++p;
            return p;
        };
        auto next = std::next(it);
        if (next != found.refs.end() && zeroUpTo(next->first) == next->first)
            end = next->first;
        else
            end = zeroUpTo(address + ((end - address + 3) & ~3u));
        std::string line = strprintf("%08X-%X:", address, end - address);
        for (size_t i = 0; i < refs.size(); ++i) {
            if (i) line += ",";
            line += refs[i].lui == 0xFFFFFFFF ? strprintf("%08X", refs[i].at)
                                              : strprintf("%08X_%08X", refs[i].at, refs[i].lui);
        }
        pointers += line + "\n";
        texts += strprintf("%08X:'", address) + lineForm(text, LineEnds::Kept) + "'\n";
    }
    out.write("exe/pointers/" + part + ".txt", pointers);
    out.write("exe/ttexts/" + part + "/texts.txt", texts);
}

}  // namespace quorvex::tool
