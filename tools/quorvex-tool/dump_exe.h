// The executable's memory as the dump reads it: the main executable or an
// overlay, addressed like the executable job addresses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::tool {

class DumpFolder;

struct ProgramImage {
    static constexpr uint32_t kExeBase = 0xFFF00;       // file offset = address - base
    static constexpr uint32_t kOverlayBase = 0x64B880;  // both overlays load here

    std::vector<uint8_t> bytes;
    uint32_t base = kExeBase;

    uint32_t end() const { return base + static_cast<uint32_t>(bytes.size()); }
    bool contains(uint32_t address, uint32_t length = 1) const {
        return address >= base && address - base <= bytes.size() && length <= bytes.size() - (address - base);
    }
    // An error naming the address when it lies outside.
    uint32_t word(uint32_t address) const;
    // The bytes from the address up to its first zero byte (the end of the
    // file ends it too).
    std::string raw(uint32_t address) const;
    // The text at the address in the executable job's tagged form (plain
    // codes).
    std::string text(uint32_t address) const;
};

// Whether a tagged text holds a parameterised control code, which the
// executable's text files can't carry (they are encoded without
// parameters).
bool hasParameterCodes(const std::string& text);

// The pointer and text files of one program part ("main", "btl", "field").
void dumpPointerTexts(DumpFolder& out, const ProgramImage& program, const std::string& part,
                      const ProgramImage* mainExe);

}  // namespace quorvex::tool
