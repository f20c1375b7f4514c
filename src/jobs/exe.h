// The executable job: texts, pointers and code patches of the main
// executable and of the BTL and FIELD overlays, and the distribution mark.
//
// The job restores the output image's executable from the input image,
// copies the four overlays into the work area, and then runs its steps in
// a fixed order: the text routine (code patches and the font-width table),
// skit titles, titles, places, texts reached by reference (executable and
// the two overlays), journal. Free space released by one step is available
// to every later one. Last it hides the distribution mark in free space of
// the executable: "distributed.to:" and the content of the patch archive's
// "distributed.to", scrambled and 0-terminated, pointed to by nothing.
//
// The steps live in exe/: image (address model and the image the steps
// share), pointers (relocation by reference), tables (the text tables).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {

// standalone: the job runs alone from the command line and writes the
// patched overlays into the image itself; otherwise they stay in the work
// area under "root/" for the root container's regeneration.
void patchExecutable(bool standalone);

namespace exe {

class ExeImage;

// The scrambling of the distribution mark: each byte b becomes
// ((NOT b) + kMarkAdd) XOR kMarkXor in 8-bit arithmetic.
inline constexpr uint8_t kMarkAdd = 0x5B;
inline constexpr uint8_t kMarkXor = 0xC6;

inline constexpr const char* kExecutable = "SLUS_213.86";
// In the order the job copies and writes them back.
inline constexpr const char* kOverlays[] = {"root/OV_PDVD_BTL_US.OVL", "root/OV_PDVD_FIELD_US.OVL",
                                            "root/OV_PDVD_SFD_US.OVL", "root/OV_PDVD_SKIT_US.OVL"};

// The mark's bytes for the content of "distributed.to": the scrambled text
// and its 0 terminator.
std::vector<uint8_t> distributionMark(const std::vector<uint8_t>& recipient);

// The code the text-routine step writes, as 32-bit words from its address.
//
// Number display: divides s0 by 100, calls the routine at 0x367EF0 with
// a0 = s4 and a1 = the hundreds, splits the rest into tens (s1) and units
// (s2), then branches to 0x339C20.
inline constexpr uint32_t kNumberDisplay = 0x339B14;
inline constexpr std::array<uint32_t, 12> kNumberDisplayCode{0x34110064, 0x0211001A, 0x00008810, 0x0280202D,
                                                             0x0C0D9FBC, 0x00002812, 0x3412000A, 0x0232001A,
                                                             0x00008812, 0x00009010, 0x04010038, 0x00000000};
// Character width: the signed byte at kFontWidths + a1 (the character
// code) as a float, times 1.25.
inline constexpr uint32_t kCharacterWidth = 0x380FA0;
inline constexpr std::array<uint32_t, 10> kCharacterWidthCode{0x3C01005B, 0x3424B170, 0x00852020, 0x80840000,
                                                              0x44840000, 0x46800020, 0x3C023FA0, 0x44820800,
                                                              0x03E00008, 0x46010002};
// The width table that function reads, one signed byte per character code.
inline constexpr uint32_t kFontWidths = 0x5BB170;

// The text-routine step: the number display, the character width function
// and its width table.
void patchTextRoutine(ExeImage& image);

}  // namespace exe

}  // namespace quorvex
