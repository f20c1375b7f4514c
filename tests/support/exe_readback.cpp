/*
 * Loads program files as byte arrays with a base address and follows the pointers inside them. The
 * table readers go through ProgramView::word, which checks its range, so a wild pointer or a bad
 * index that leaves the file raises out_of_range instead of reading foreign memory. The pointers
 * are returned as addresses, for the caller to resolve with text or compare with pairAddress.
 */
#include "support/exe_readback.h"

#include <algorithm>
#include <stdexcept>

#include "support/temp_dir.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex::test {

namespace {

// The image set is open only for this one read; the bytes are copied out before it closes.
std::vector<uint8_t> imageFile(const std::filesystem::path& image, const std::string& path) {
    ContainerPtr set = FS::setOrrathelIsos(image.string(), true);
    std::vector<uint8_t> bytes = set->get(path)->readAll();
    FS::closeImage(set);
    return bytes;
}

}  // namespace

bool ProgramView::holds(uint32_t address, size_t size) const {
    // The first test keeps the subtraction from going below zero, and 64 bits keep the sum from
    // wrapping. With base 0xFFF00 and 0x100 bytes, a word at 0xFFFFC fits (0xFC + 4 = 0x100) and
    // one at 0xFFFFD does not.
    return address >= base && uint64_t{address} - base + size <= bytes.size();
}

uint32_t ProgramView::word(uint32_t address) const {
    if (!holds(address, 4)) throw std::out_of_range("no word at the address");
    const uint8_t* p = &bytes[address - base];
    // The top byte is widened to unsigned before the shift, as it could otherwise reach the sign
    // bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string ProgramView::text(uint32_t address) const {
    if (!holds(address)) throw std::out_of_range("no text at the address");
    std::string result;
    // A text without a closing zero ends with the file.
    for (size_t i = address - base; i < bytes.size() && bytes[i] != 0; ++i)
        result.push_back(static_cast<char>(bytes[i]));
    return result;
}

std::vector<uint32_t> ProgramView::find(const std::vector<uint8_t>& needle) const {
    std::vector<uint32_t> found;
    // An empty needle would match at every byte.
    if (needle.empty()) return found;
    // The search resumes one byte after each match, so overlapping ones count: AA AA occurs twice
    // in AA AA AA.
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), needle.begin(), needle.end())) != bytes.end();
         ++at)
        found.push_back(base + static_cast<uint32_t>(at - bytes.begin()));
    return found;
}

uint32_t mipsLui(unsigned rt, uint16_t immediate) { return mipsImmediate(kOpLui, 0, rt, immediate); }

uint32_t mipsImmediate(unsigned opcode, unsigned rs, unsigned rt, uint16_t immediate) {
    return opcode << 26 | (rs & 31) << 21 | (rt & 31) << 16 | immediate;
}

uint32_t pairAddress(uint32_t lui, uint32_t lower) {
    if (opcodeOf(lui) != kOpLui) throw std::invalid_argument("not a LUI");
    const uint32_t upper = (lui & 0xFFFF) << 16;
    const uint32_t immediate = lower & 0xFFFF;
    switch (opcodeOf(lower)) {
        case kOpOri:
            return upper | immediate;
        case kOpAddi:
        case kOpAddiu:
            // A lower half of 0x8000 or more subtracts, so the LUI holds one more than the
            // address's upper half: 0x0054 with 0xA3A4 gives 0x540000 - 0x5C5C = 0x53A3A4. ORI
            // with the same halves gives 0x54A3A4.
            return upper + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(immediate)));
        default:
            throw std::invalid_argument("not a lower instruction");
    }
}

uint32_t skitPointer(const ProgramView& exe, int skit, int word) {
    // Records are 28 bytes apart: word 1 of skit 2 is at 0x53A3A4 + 56 + 4 = 0x53A3E0.
    return exe.word(kSkitTableAt + 28 * static_cast<uint32_t>(skit) + 4 * static_cast<uint32_t>(word));
}

std::vector<TitleEntry> titleGroup(const ProgramView& exe, int group, int limit) {
    std::vector<TitleEntry> entries;
    uint32_t at = exe.word(kTitleGroupsAt + 4 * static_cast<uint32_t>(group));
    for (int j = 0; j < limit; ++j, at += 12) {
        TitleEntry entry{exe.word(at), exe.word(at + 4), exe.word(at + 8)};
        // The entry with index 0 closes the list and is not returned; limit bounds a list that
        // lacks one.
        if (entry.index == 0) break;
        entries.push_back(entry);
    }
    return entries;
}

std::vector<uint32_t> placeRecord(const ProgramView& exe, int group, int record) {
    // One record is 53 words of 4 bytes, hence the step of 212.
    uint32_t at = exe.word(kPlaceGroupsAt + 4 * static_cast<uint32_t>(group)) + 212 * static_cast<uint32_t>(record);
    std::vector<uint32_t> fields;
    for (uint32_t f = 0; f < 53; ++f) fields.push_back(exe.word(at + 4 * f));
    return fields;
}

JournalRecord journalRecord(const ProgramView& exe, int record) {
    uint32_t at = exe.word(kJournalTableAt + 4 * static_cast<uint32_t>(record));
    JournalRecord result{exe.word(at), exe.word(at + 4), {}};
    // Sub-entries start at +8 and are 20 bytes long. No count is stored: the run goes on while the
    // first word is 0x5838E8, and each text pointer is the fifth word.
    for (uint32_t sub = at + 8; exe.word(sub) == 0x5838E8; sub += 20)
        result.subEntryTexts.push_back(exe.word(sub + 16));
    return result;
}

ProgramView readExecutable(const std::filesystem::path& image) {
    return ProgramView{imageFile(image, "SLUS_213.86"), kExeLoadBase};
}

ProgramView readOverlay(const std::filesystem::path& image, const std::string& path) {
    return ProgramView{imageFile(image, path), kOverlayLoadBase};
}

// Closes the file but leaves the caller's image set open, unlike the overload that takes a path.
ProgramView readExecutable(FileContainer& imageSet) {
    ContainerPtr file = imageSet.get("SLUS_213.86");
    ProgramView view{file->readAll(), kExeLoadBase};
    file->close();
    return view;
}

ProgramView readOverlay(FileContainer& imageSet, const std::string& path) {
    ContainerPtr file = imageSet.get(path);
    ProgramView view{file->readAll(), kOverlayLoadBase};
    file->close();
    return view;
}

ProgramView readOverlayFile(const std::filesystem::path& file) { return ProgramView{readFile(file), kOverlayLoadBase}; }

}  // namespace quorvex::test
