// The battle job: battle texts, scripts, pictures and the final battle in
// "btl/BTL_USU.BIN", followed by the enemy data.
//
// "btl/BTL_USU.BIN" is an offset-table container of 21 entries. Entry 0000
// is itself an offset-table container, stored compressed, whose entry 0002
// is a battle picture; entry 0010 is the offset table of "btl/BTL_ENM.BIN";
// entry 0014 is an offset-table container of battle scripts. The job unpacks
// all of them into the work area ("temp/btl/usu/...", each piece a file
// ending in ".es"), writes the translation into the pieces, and packs the
// whole file again into "temp/btl/BTL_USU.BIN", which then replaces the file
// in the output image in place. Pieces already in the work area are not
// unpacked again, so a later run starts from the pieces the last one left.
#pragma once

namespace quorvex {

// Entries written when repacking.
inline constexpr int kBattleFileEntries = 21;
inline constexpr int kBattlePictureEntries = 4;
inline constexpr int kBattleScriptEntries = 10;

void patchBattleData();

void extractBattleFile();
void repackBattleFile();
void repackBattleScripts();

}  // namespace quorvex
