// The enemy job: the translated enemy names, skill names and event texts
// written into the enemy records of "btl/BTL_ENM.BIN", and the file rebuilt
// with its offset table.
//
// "btl/BTL_ENM.BIN" holds one compressed record per enemy; the offset table
// (entry 0010 of "btl/BTL_USU.BIN", unpacked by the battle job to the
// work-area piece "btl/usu/0010") holds N + 1 little-endian u32 values, the
// start of each record and the end of the last. The job unpacks every enemy
// to "btl/enm/%04d" of the work area, translates the pieces, and packs them
// again into "temp/btl/BTL_ENM.BIN" with every record on a 2,048-byte
// boundary, rewriting the table to match. The battle job writes the table
// into the image when it repacks "btl/BTL_USU.BIN" afterwards.
//
// Inside an unpacked enemy record the u32 at 0x0C is the offset of the
// enemy's 32-byte name field; skill names are 32-byte fields at offsets the
// skills file gives (plus 4); event texts are 288-byte text records.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "util/vfs/stream.h"

namespace quorvex {

inline constexpr uint32_t kEnemyNameOffsetField = 0x0C;
inline constexpr size_t kEnemyNameFieldSize = 32;
inline constexpr size_t kEnemySkillFieldSize = 32;
inline constexpr uint64_t kEnemyRecordAlignment = 2048;
// The one enemy whose events carry texts.
inline constexpr int kEnemyWithEvents = 284;

using EnemyNames = std::map<int32_t, std::string>;

// The whole enemy step of the battle job.
void patchEnemies();

// The names of the enemy list "btl/enemies" of the patch archive, by enemy
// number; the numbers are exactly 0 to N - 1.
EnemyNames readEnemyNames();
// The same, from the list's text.
EnemyNames parseEnemyNames(Stream& list);

// The stages of patchEnemies; `table` is the work-area offset table.
// Extraction locates the records by the input image's own table (entry 0010
// of its "btl/BTL_USU.BIN"): the work-area table describes the rebuilt file
// once a run has repacked the enemies, not the input's.
void extractEnemies(const EnemyNames& names);
void translateEnemyEvents();
void translateEnemySkills();
void repackEnemies(const EnemyNames& names, Stream& table);

}  // namespace quorvex
