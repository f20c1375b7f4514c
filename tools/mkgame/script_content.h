// The sample game's scripts: map packages, skits, zone animations and the
// world map, with their sample translation. What the content looks like:
//
// - "map/*.PKB": compressed FPS2 packages (type 3, a few type 1) whose
//   member "sb7" holds dialogue in text tables and dictionary texts in
//   string pushes; the seven excluded files among them; line files
//   "script2/NAME.txt" (some with CR LF, padding blanks, surplus lines);
//   the dictionary "system.in" / "system.out".
// - "se/CHT_000.SKT" to "se/CHT_537.SKT": compressed FPS3 skits with a
//   "CHTSC.SB7" member, each file padded so that its translation fits;
//   line files "skits2/CHT_%03d.SKT.txt".
// - "npc/TV_*.npc": 47 zone-animation files with their picture and
//   animation data (in either order), and "tv/NAME/tm2", "tv/NAME/animation".
// - "root/FIELD00.SB7" to "root/FIELD03.SB7", "field/FD_ITEM_DATA.ID7",
//   "field/FD_COLI_DATA.CB7", "field/F1.SLZ" (the compass picture at
//   0x117000 of its unpacked data) and their translation files.
//
// Translated texts are written in the form the script reader decodes them
// to ("<SPEECH*>", "<PAGE>" and a line break, "<BUTTON:1D>"), so that a
// translated script reads back as its line file says.
#pragma once

#include <cstdint>

#include "mkgame/sample_game.h"

namespace quorvex::mkgame {

// Where the English compass picture lies in the unpacked "field/F1.SLZ".
inline constexpr uint64_t kSampleCompassPictureAt = 0x117000;

// The maps made on purpose to fail (their translation is missing or too
// short), by file name.
inline constexpr const char* kMapWithoutLineFile = "FOR_D01.PKB";
inline constexpr const char* kMapWithShortLineFile = "MOU_T02.PKB";
// The skit whose line file has fewer lines than its script has strings.
inline constexpr int kSkitWithShortLineFile = 17;

}  // namespace quorvex::mkgame
