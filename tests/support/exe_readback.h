// Reading the executable job's results back: the main executable and the
// overlays as memory images addressed like the game addresses them, the
// address an instruction pair builds, and the executable's text tables.
// Written independently of the job's own code, from the game's layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvex {
class FileContainer;
}

namespace quorvex::test {

inline constexpr uint32_t kExeLoadBase = 0xFFF00;
inline constexpr uint32_t kOverlayLoadBase = 0x64B880;

// A program file's bytes and the memory address of its first byte.
struct ProgramView {
    std::vector<uint8_t> bytes;
    uint32_t base = 0;

    bool holds(uint32_t address, size_t size = 1) const;
    uint32_t word(uint32_t address) const;
    // The raw bytes from the address up to (without) the next 0 byte.
    std::string text(uint32_t address) const;
    // Every address at which the bytes occur.
    std::vector<uint32_t> find(const std::vector<uint8_t>& needle) const;
};

// MIPS I instructions as the game's code holds them.
uint32_t mipsLui(unsigned rt, uint16_t immediate);
uint32_t mipsImmediate(unsigned opcode, unsigned rs, unsigned rt, uint16_t immediate);
inline constexpr unsigned kOpAddi = 0x08, kOpAddiu = 0x09, kOpOri = 0x0D, kOpLui = 0x0F;
inline unsigned opcodeOf(uint32_t word) { return word >> 26; }
inline unsigned rsOf(uint32_t word) { return (word >> 21) & 31; }
inline unsigned rtOf(uint32_t word) { return (word >> 16) & 31; }
// The address a LUI and its lower instruction build: the upper half, plus
// the sign-extended immediate of ADDIU or ADDI, or OR the zero-extended
// immediate of ORI.
uint32_t pairAddress(uint32_t lui, uint32_t lower);

// One title list entry and one journal record as the executable holds them.
struct TitleEntry {
    uint32_t index = 0;
    uint32_t name = 0;
    uint32_t description = 0;
};
struct JournalRecord {
    uint32_t synopsis = 0;
    uint32_t second = 0;                  // the word at +4
    std::vector<uint32_t> subEntryTexts;  // the text pointer of each sub-entry
};

inline constexpr uint32_t kSkitTableAt = 0x53A3A4;
inline constexpr uint32_t kTitleGroupsAt = 0x567F70;
inline constexpr uint32_t kPlaceGroupsAt = 0x55E430;
inline constexpr uint32_t kJournalTableAt = 0x5406D0;

// Word `word` (0 or 1) of skit record i.
uint32_t skitPointer(const ProgramView& exe, int skit, int word);
// The entries of title group g up to its 0 index (at most `limit`).
std::vector<TitleEntry> titleGroup(const ProgramView& exe, int group, int limit);
// The 53 words of record j of place group g.
std::vector<uint32_t> placeRecord(const ProgramView& exe, int group, int record);
JournalRecord journalRecord(const ProgramView& exe, int record);

// The executable and overlays of an image: "SLUS_213.86" from the disc's
// root, an overlay from the root container ("root/OV_PDVD_BTL_US.OVL"),
// read through the system's image set; or a work-area copy from the host.
ProgramView readExecutable(const std::filesystem::path& image);
ProgramView readExecutable(FileContainer& imageSet);
ProgramView readOverlay(FileContainer& imageSet, const std::string& path);
ProgramView readOverlay(const std::filesystem::path& image, const std::string& path);
ProgramView readOverlayFile(const std::filesystem::path& file);

}  // namespace quorvex::test
