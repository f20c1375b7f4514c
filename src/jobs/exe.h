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

// The text-routine step: the number display, the character width function
// and its width table.
void patchTextRoutine(ExeImage& image);

}  // namespace exe

}  // namespace quorvex
