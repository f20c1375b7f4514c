// The zone-animation job and the skit job.
//
// Zone animations: 47 files "npc/TV_*.npc" of the NPC container, each
// holding the picture and the animation data of one zone's title card. The
// file's u32 at 0x10C is the offset of the picture and its u32 at 0x118 the
// offset of the animation data; the job writes the translated picture
// ("tv/NAME/tm2" of the patch archive) and animation ("tv/NAME/animation")
// there, in place in the output image, always over a fresh copy of the
// input file. The file keeps its length and its pointers.
//
// Skits: 538 files "se/CHT_000.SKT" to "se/CHT_537.SKT" of the skit
// container, each a compressed FPS3 archive whose member "CHTSC.SB7" is
// the skit's script. Table string i takes line i of
// "skits2/CHT_%03d.SKT.txt"; the repacked skit is staged as
// "temp/se/CHT_%03d.SKT" and written over the skit in the output image,
// which it may not outgrow.
//
// Patch thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "util/vfs/stream.h"

namespace quorvex {

// In processing order.
inline constexpr std::array<const char*, 47> zoneAnimationNames{
    "TV_AJI", "TV_ANI", "TV_CAP", "TV_CAS", "TV_CHD", "TV_CHU", "TV_COK", "TV_CPO", "TV_DIS", "TV_EXE",
    "TV_FIR", "TV_FON", "TV_FOR", "TV_FPO", "TV_GLE", "TV_GRA", "TV_HEV", "TV_ICE", "TV_KIN", "TV_LAS",
    "TV_MEI", "TV_MEP", "TV_MIN", "TV_MIR", "TV_MOU", "TV_MYU", "TV_NAM", "TV_NEV", "TV_NOR", "TV_OAS",
    "TV_ORG", "TV_ORP", "TV_RIV", "TV_SAI", "TV_SAN", "TV_SCO", "TV_SEA", "TV_SHI", "TV_SNO", "TV_SNP",
    "TV_SOU", "TV_SPW", "TV_TUN", "TV_WAT", "TV_WET", "TV_XXX", "TV_YUR"};

// Where the two parts of a zone-animation file start.
inline constexpr uint64_t kZoneImagePointer = 0x10C;
inline constexpr uint64_t kZoneAnimationPointer = 0x118;

inline constexpr int kSkitCount = 538;

// "Traduciendo animaciones de zona (tv)": every zone-animation file.
void translateZoneAnimations();
// One zone-animation file, by name ("TV_AJI"). A picture or animation
// that would run past the start of the file's other part (when that part
// follows it) or past the file's end is refused, naming the file, before
// anything of the file is written.
void translateZoneAnimation(const std::string& name);
// The input file with the picture and the animation data put at their
// offsets; `fileName` names the file in errors.
std::vector<uint8_t> patchZoneAnimation(std::vector<uint8_t> file, const std::vector<uint8_t>& picture,
                                        const std::vector<uint8_t>& animation, const std::string& fileName);

// "Traduciendo skits": skits 0 to 537, a cancel check before each.
void translateSkits();
// One skit. A skit already staged is not translated again and its staged
// file goes over the output's skit. A repacked skit larger than the
// original fails with "se/CHT_%03d.SKT: Skit file larger than original
// (%d > %d)" (its size, then its room) and is not staged, so every run fails
// the same way until the translation is mended; errors name the skit, and
// a text the encoder refuses also its line file and line.
void translateSkit(int n);
// "CHT_%03d".
std::string skitName(int n);
// A skit line file: every line as it is (no white space removed),
// backslash-n turned into a line break.
std::vector<std::string> readSkitLines(Stream& stream);

}  // namespace quorvex
