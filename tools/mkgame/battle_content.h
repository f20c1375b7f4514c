// The battle, enemy, miscellaneous-file, picture and movie part of the
// sample game, described as data so that the generator and the tests that
// read a patched image back share one account of what was English and what
// the translation makes of it.
//
// "btl/BTL_USU.BIN" is an offset-table container of 21 entries: 0000 holds
// (compressed) an offset-table container of 4 entries whose 0002 is the
// battle picture, 0010 the offset table of "btl/BTL_ENM.BIN", 0014 an
// offset-table container of 10 battle scripts with text records in 2, 3 and
// 5. "btl/BTL_ENM.BIN" holds one compressed record per enemy, packed
// without alignment (the rebuilt file aligns them, so the two layouts
// differ). The final-battle files "btl/EP039_0n.DAT" carry text records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mkgame/sample_game.h"

namespace quorvex::mkgame {

// One 288-byte text record: where it lies in its file, its English text
// (as the image holds it) and its Spanish text (as the translation gives it).
struct SampleRecord {
    uint32_t offset = 0;
    std::string englishName, englishDescription;
    std::string spanishName, spanishDescription;
};

struct SampleSkill {
    int enemy = 0;
    uint32_t offset = 0;  // the name field lies at offset + 4
    std::string english, spanish;
};

struct BattleSample {
    std::map<int, std::vector<SampleRecord>> scripts;              // entry of BTL_USU 0014 -> records
    std::map<std::string, std::vector<SampleRecord>> finalBattle;  // file in "btl" -> records
    std::vector<std::string> englishNames, spanishNames;           // by enemy number
    std::vector<SampleSkill> skills;
    std::vector<SampleRecord> events;  // of enemy 284
};

inline constexpr int kSampleEnemyCount = 290;
inline constexpr int kSampleEventEnemy = 284;
inline constexpr uint32_t kSampleEnemyNameOffset = 0x40;
inline constexpr uint64_t kSamplePkEtcSize = 1'984'512;
inline constexpr uint64_t kSamplePkEtcUndubSize = 1'990'656;

// The same for the same options (the seed picks the words).
BattleSample battleSample(const Options& options);

}  // namespace quorvex::mkgame
