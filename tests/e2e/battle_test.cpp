// The battle job on the sample game, read back from the patched image.
#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/btl_common.h"
#include "jobs/btl_enm.h"
#include "jobs/btl_usu.h"
#include "mkgame/battle_content.h"
#include "support/battle_readback.h"
#include "support/error_of.h"
#include "support/game_image.h"
#include "support/pfs_archive.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/directory.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace test;

class BattleJob : public ::testing::Test {
protected:
    void SetUp() override { startRun(); }

    SampleRun run;
    mkgame::BattleSample sample = mkgame::battleSample(run.game.game.options);
};

TEST_F(BattleJob, ScriptsPictureAndFinalBattleReadBackInSpanish) {
    patchBattleData();

    for (const auto& [entry, records] : sample.scripts) {
        Bytes script = battleScriptEntry(*FS::output, entry);
        Bytes english = battleScriptEntry(*FS::input, entry);
        ASSERT_EQ(script.size(), english.size());
        for (const mkgame::SampleRecord& record : records) {
            SCOPED_TRACE("script " + std::to_string(entry) + " record " + std::to_string(record.offset));
            ASSERT_EQ(recordAt(english, record.offset), englishOf(record));
            EXPECT_EQ(recordAt(script, record.offset), spanishOf(record));
            // The 288 bytes are exactly the record: no stray bytes of the
            // English text after the Spanish one.
            Bytes expected(288, 0);
            std::copy_n(record.spanishName.begin(), std::min<size_t>(32, record.spanishName.size()), expected.begin());
            std::copy_n(record.spanishDescription.begin(), std::min<size_t>(256, record.spanishDescription.size()),
                        expected.begin() + 32);
            EXPECT_EQ(Bytes(script.begin() + record.offset, script.begin() + record.offset + 288), expected);
        }
        // Outside the records nothing changed.
        EXPECT_TRUE(std::equal(script.begin(), script.begin() + records.front().offset, english.begin()));
    }
    // A name of exactly 32 bytes fills its field without a terminator; a
    // longer one is cut.
    Bytes script2 = battleScriptEntry(*FS::output, 2);
    EXPECT_EQ(
        std::string(script2.begin() + sample.scripts[2][1].offset, script2.begin() + sample.scripts[2][1].offset + 32),
        "Golpe final de la espada sagrada");
    EXPECT_EQ(recordAt(battleScriptEntry(*FS::output, 3), sample.scripts[3][0].offset).name,
              "Gran tormenta de fuego y relampa");
    for (int n : {0, 1, 4, 6, 7, 8, 9})
        EXPECT_EQ(battleScriptEntry(*FS::output, n), battleScriptEntry(*FS::input, n)) << "script " << n;

    EXPECT_EQ(battlePictureEntry(*FS::output, 2), run.game.game.translation.at("btl/usu/2.tm2.es"));
    for (int n : {0, 1, 3}) EXPECT_EQ(battlePictureEntry(*FS::output, n), battlePictureEntry(*FS::input, n));
    for (int n = 0; n < kBattleFileEntries; ++n)
        if (n != 0 && n != 10 && n != 14) {
            EXPECT_EQ(battleFileEntry(*FS::output, n), battleFileEntry(*FS::input, n)) << "entry " << n;
        }
    EXPECT_EQ(tableEntryCount(outputFile("btl/BTL_USU.BIN")), 21u);
    EXPECT_EQ(tableEntryCount(tocomp::decompress(battleFileEntry(*FS::output, 0))), 4u);
    EXPECT_EQ(tableEntryCount(battleFileEntry(*FS::output, 14)), 10u);
    // The job writes compression type 3.
    EXPECT_EQ(battleFileEntry(*FS::output, 0)[0], 3);

    for (const auto& [name, records] : sample.finalBattle) {
        Bytes file = outputFile("btl/" + name);
        EXPECT_EQ(file.size(), inputFile("btl/" + name).size());
        for (const mkgame::SampleRecord& record : records)
            EXPECT_EQ(recordAt(file, record.offset), spanishOf(record)) << name << " " << record.offset;
    }
}

TEST_F(BattleJob, EnemiesReadBackInSpanish) {
    patchBattleData();

    std::vector<uint32_t> table = enemyTable(*FS::output);
    ASSERT_EQ(table.size(), static_cast<size_t>(mkgame::kSampleEnemyCount) + 1);
    for (uint32_t value : table) EXPECT_EQ(value % 2048, 0u) << value;
    EXPECT_EQ(table.back(), outputRecordedSize("btl/BTL_ENM.BIN"));
    EXPECT_EQ(table.back(), outputFile("btl/BTL_ENM.BIN").size());

    for (int i = 0; i < mkgame::kSampleEnemyCount; ++i) {
        SCOPED_TRACE("enemy " + std::to_string(i));
        Bytes record = enemyRecord(*FS::output, i);
        Bytes english = enemyRecord(*FS::input, i);
        ASSERT_EQ(record.size(), english.size());
        ASSERT_EQ(enemyName(english), sample.englishNames[static_cast<size_t>(i)]);
        EXPECT_EQ(enemyName(record), sample.spanishNames[static_cast<size_t>(i)]);
        // The whole name field: the name, then zeros.
        Bytes field(record.begin() + mkgame::kSampleEnemyNameOffset,
                    record.begin() + mkgame::kSampleEnemyNameOffset + 32);
        const std::string& name = sample.spanishNames[static_cast<size_t>(i)];
        EXPECT_TRUE(std::all_of(field.begin() + static_cast<std::ptrdiff_t>(name.size()), field.end(),
                                [](uint8_t b) { return b == 0; }));
        // Everything before the name field is as it was.
        EXPECT_TRUE(std::equal(record.begin(), record.begin() + mkgame::kSampleEnemyNameOffset, english.begin()));
    }
    // The longest accepted name, 30 bytes, followed by two zeros.
    EXPECT_EQ(enemyName(enemyRecord(*FS::output, 7)).size(), 30u);

    for (const mkgame::SampleSkill& skill : sample.skills) {
        Bytes record = enemyRecord(*FS::output, skill.enemy);
        EXPECT_EQ(fieldText(enemyRecord(*FS::input, skill.enemy), skill.offset + 4, 32), skill.english);
        EXPECT_EQ(fieldText(record, skill.offset + 4, 32), skill.spanish) << skill.enemy << " " << skill.offset;
    }
    EXPECT_EQ(sample.skills[1].spanish.size(), 31u);
    EXPECT_EQ(enemyRecord(*FS::output, sample.skills[1].enemy)[sample.skills[1].offset + 4 + 31], 0);

    Bytes events = enemyRecord(*FS::output, mkgame::kSampleEventEnemy);
    for (const mkgame::SampleRecord& event : sample.events)
        EXPECT_EQ(recordAt(events, event.offset), spanishOf(event)) << event.offset;
}

TEST_F(BattleJob, SecondRunWritesTheSameFiles) {
    patchBattleData();
    const Bytes usu = outputFile("btl/BTL_USU.BIN");
    const Bytes enm = outputFile("btl/BTL_ENM.BIN");
    run.reopenOutput();
    patchBattleData();
    EXPECT_EQ(outputFile("btl/BTL_USU.BIN"), usu);
    EXPECT_EQ(outputFile("btl/BTL_ENM.BIN"), enm);
    EXPECT_EQ(readFile(run.dir() / "temp/btl/BTL_USU.BIN"), usu);
}

// The enemy table of the work area describes the rebuilt file once a run has
// repacked the enemies; an enemy unpacked again later is still found in the
// input's file, at the input's offsets.
TEST_F(BattleJob, EnemyUnpackedAgainAfterARunIsTheInputsRecord) {
    patchBattleData();
    const Bytes before = enemyRecord(*FS::output, 5);
    ASSERT_NE(enemyTable(*FS::output), enemyTable(*FS::input));
    fs::remove(run.dir() / "temp/btl/enm/0005.es");
    fs::remove(run.dir() / "temp/btl/BTL_ENM.BIN");
    run.reopenOutput();
    patchBattleData();
    EXPECT_EQ(enemyRecord(*FS::output, 5), before);
    EXPECT_EQ(enemyName(enemyRecord(*FS::output, 5)), sample.spanishNames[5]);
}

// A rebuilt file larger than the room up to the next file of its container
// is refused with the disc image's error, and the image keeps the old file.
TEST_F(BattleJob, RebuiltFileLargerThanItsRoomIsRefused) {
    struct Case {
        const char* what;
        const char* piece;  // a work-area piece grown before the run
        const char* file;
        size_t pieceSize;
    };
    const Case cases[] = {
        {"battle file", "temp/btl/usu/0003.es", "BTL_USU.BIN", 300 * 1024},
        {"enemy file", "temp/btl/enm/0002.es", "BTL_ENM.BIN", 1200 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleRun fresh;
        extractBattleFile();
        const std::string path = std::string("btl/") + c.file;
        if (std::string(c.piece).find("/enm/") != std::string::npos) {
            // The enemies are unpacked by the enemy step itself: unpack them
            // once, then make one incompressible and too large.
            EnemyNames names = readEnemyNames();
            extractEnemies(names);
        }
        Bytes big = patternBytes(c.pieceSize, 77);
        writeFile(fresh.dir() / c.piece, big);
        const Bytes old = outputFile(path);
        const uint32_t oldSize = outputRecordedSize(path);
        const std::string error = errorOf([] { patchBattleData(); });
        EXPECT_NE(error.find(std::string("'") + c.file + "': Can't write ("), std::string::npos) << error;
        EXPECT_EQ(outputFile(path), old);
        EXPECT_EQ(outputRecordedSize(path), oldSize);
        fresh.reopenOutput();
        EXPECT_EQ(outputFile(path), old);
    }
}

// Names and skill names longer than their fields allow stop the job; the
// enemy whose name was refused keeps an empty name field in the work area.
TEST_F(BattleJob, TooLongNamesStopTheJob) {
    const fs::path translation = run.dir() / "translation/btl";
    // A copy of the shared sample translation, to change.
    fs::copy(run.game.translation, run.dir() / "translation", fs::copy_options::recursive);
    FS::patch = std::make_shared<Directory>((run.dir() / "translation").string());
    std::string list = readText(translation / "enemies.es");
    const std::string name31(31, 'n');
    list += "0: " + name31 + "\n";
    writeFile(translation / "enemies.es", list);
    EXPECT_EQ(errorOf([] { patchBattleData(); }), "btl/BTL_ENM.BIN: btl/enemies.es, enemy 0: Too long enemy name");
    const Bytes piece = readFile(run.dir() / "temp/btl/enm/0000.es");
    EXPECT_EQ(fieldText(piece, mkgame::kSampleEnemyNameOffset, 32), "");
    EXPECT_FALSE(fs::exists(run.dir() / "temp/btl/enm/0001.es"));

    // A later run skips the piece, so the name stays empty.
    list += "0: Lobo\n";
    writeFile(translation / "enemies.es", list);
    writeFile(translation / "enemies/skills.es",
              std::to_string(sample.skills[0].enemy) + ":80:" + std::string(32, 's') + "\n");
    EXPECT_EQ(errorOf([] { patchBattleData(); }), "btl/BTL_ENM.BIN: btl/enemies/skills.es: Too long enemy skill");
    EXPECT_EQ(fieldText(readFile(run.dir() / "temp/btl/enm/0000.es"), mkgame::kSampleEnemyNameOffset, 32), "");
    EXPECT_EQ(enemyName(readFile(run.dir() / "temp/btl/enm/0001.es")), sample.spanishNames[1]);
}

// A final-battle record past the end of its file fails the job before any
// of the file is written.
TEST_F(BattleJob, FinalBattleRecordPastTheEndFails) {
    const Bytes old = outputFile("btl/EP039_01.DAT");
    FS::patch = makeArchive({{"btl", std::nullopt},
                             {"btl/ep039", std::nullopt},
                             {"btl/ep039/EP039_01.DAT.txt", std::string("##0x0010\nA\nB\n##0x0500\nC\nD\n")}});
    EXPECT_EQ(errorOf([] { translateFinalBattle(); }),
              "btl/EP039_01.DAT: btl/ep039/EP039_01.DAT.txt: the text record at 0x500 ends past the end of the file "
              "(1536 bytes)");
    EXPECT_EQ(outputFile("btl/EP039_01.DAT"), old);
}

}  // namespace
}  // namespace quorvex
