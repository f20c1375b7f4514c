// The translator's dump on the sample game: a folder dumped from the
// English image gives back the English game when the jobs run with it as
// their patch archive, it holds the sample translation's files under the
// same keys, and a wrong or damaged image leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/check.h"
#include "jobs/btl_common.h"
#include "jobs/btl_enm.h"
#include "jobs/btl_usu.h"
#include "jobs/exe.h"
#include "jobs/exe/pointers.h"
#include "jobs/exe/tables.h"
#include "jobs/field.h"
#include "jobs/misc.h"
#include "jobs/script.h"
#include "jobs/skits.h"
#include "mkgame/battle_content.h"
#include "mkgame/script_content.h"
#include "support/battle_readback.h"
#include "support/exe_readback.h"
#include "support/game_image.h"
#include "support/patch_jobs.h"
#include "support/run.h"
#include "support/sample_game.h"
#include "support/script_readback.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/pfs.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/directory.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Dump {
    test::TempDir dir;
    fs::path folder;
    test::RunResult result;
};

// The sample game dumped once per process.
const Dump& dumped() {
    static std::unique_ptr<Dump> dump;
    if (!dump) {
        dump = std::make_unique<Dump>();
        dump->folder = dump->dir / "translation";
        dump->result = test::run({test::toolPath(), "dump", test::sampleGame().image.string(), dump->folder.string()});
    }
    return *dump;
}

bool sampleHasExecutable() { return test::sampleGame().game.find("SLUS_213.86") != nullptr; }

#define REQUIRE_DUMP()                                                                           \
    do {                                                                                         \
        if (!sampleHasExecutable()) GTEST_SKIP() << "the sample game has no executable";         \
        const Dump& d = dumped();                                                                \
        ASSERT_EQ(d.result.exitCode, 0) << d.result.err << "\n" << d.result.out.substr(0, 2000); \
    } while (0)

// Every file below a folder, by its path with "/" separators.
std::set<std::string> filesBelow(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).generic_string());
    return files;
}

MemoryStream streamOf(const fs::path& file) { return MemoryStream(test::readFile(file)); }
std::string textOf(const fs::path& file) { return test::readText(file); }

test::ProgramView programOf(FileContainer& set, const std::string& path, uint32_t base) {
    return test::ProgramView{set.get(path)->readAll(), base};
}

// A reference's target in a program part (or, for a text moved out of an
// overlay, in the main executable).
std::string textReachedBy(const exe::PATCH_INFO& ref, const test::ProgramView& part, const test::ProgramView& exe) {
    uint32_t target =
        ref.lui == exe::kNoLui ? part.word(ref.at) : test::pairAddress(part.word(ref.lui), part.word(ref.at));
    return part.holds(target) ? part.text(target) : exe.text(target);
}

class DumpRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!sampleHasExecutable() || dumped().result.exitCode != 0) return;
        run_ = std::make_unique<test::SampleRun>();
        // The dump embedded as a build embeds its translation: packed with
        // the patcher's own content into the archive image, and unpacked as
        // the program unpacks it at start.
        const fs::path archive = run_->dir() / "patch.bin";
        test::runOk({test::toolPath(), "embed", archive.string(), std::string(QUORVEX_SOURCE_DIR) + "/content",
                     dumped().folder.string()});
        archive_ = test::readFile(archive);
        FS::patch = unpackArchiveImage(archive_, &FS::archiveLock);
        forgetSystemTexts();
        testing::internal::CaptureStdout();
        try {
            test::runJobsButMovies();
        } catch (const std::exception& error) {
            failure_ = error.what();
        }
        log_ = testing::internal::GetCapturedStdout();
        forgetSystemTexts();
    }
    static void TearDownTestSuite() {
        run_.reset();
        FS::patch.reset();
        archive_.clear();
    }

    void SetUp() override {
        REQUIRE_DUMP();
        ASSERT_EQ(failure_, "") << log_.substr(0, 4000);
    }

    static std::unique_ptr<test::SampleRun> run_;
    static Bytes archive_;
    static std::string failure_;
    static std::string log_;
};
std::unique_ptr<test::SampleRun> DumpRoundTrip::run_;
Bytes DumpRoundTrip::archive_;
std::string DumpRoundTrip::failure_;
std::string DumpRoundTrip::log_;

// Only the warnings the English image itself causes, which the sample
// makes on purpose and lists (a place record with a stray pointer into the
// place area is reported by the places step whatever the translation says).
TEST_F(DumpRoundTrip, NoJobWarns) {
    for (const char* mark : {"warning(2)", "misc.error", "p_32:", "i_la:", "WARNING", "pointer without length"}) {
        size_t at = log_.find(mark);
        EXPECT_EQ(at, std::string::npos) << log_.substr(at == std::string::npos ? 0 : at, 300);
    }
    size_t deliberate = 0;
    for (const std::string& gap : test::sampleGame().game.deliberateGaps)
        deliberate += gap.find("warning!!! code(0x7651)") != std::string::npos;
    size_t warned = 0;
    for (size_t at = log_.find("warning!!! code(0x7651)"); at != std::string::npos;
         at = log_.find("warning!!! code(0x7651)", at + 1))
        ++warned;
    EXPECT_EQ(warned, deliberate);
}

TEST_F(DumpRoundTrip, ScriptsReadBackInEnglish) {
    for (const std::string& file : test::containerFiles(*FS::input, "map")) {
        if (file.size() < 4 || file.substr(file.size() - 4) != ".PKB") continue;
        SCOPED_TRACE(file);
        test::ScriptTexts english = test::mapScriptTexts(*FS::input, file);
        test::ScriptTexts after = test::mapScriptTexts(*FS::output, file);
        EXPECT_EQ(after.table, english.table);
        EXPECT_EQ(after.instructions, english.instructions);
    }
    for (int n = 0; n < kSkitCount; ++n) {
        SCOPED_TRACE(n);
        test::ScriptTexts english = test::skitScriptTexts(*FS::input, n);
        test::ScriptTexts after = test::skitScriptTexts(*FS::output, n);
        EXPECT_EQ(after.table, english.table);
        EXPECT_EQ(after.instructions, english.instructions);
    }
    for (int n = 0; n < 4; ++n) {
        const std::string path = strprintf("root/FIELD%02d.SB7", n);
        test::ScriptTexts english = test::scriptTextsOf(test::bytesAt(*FS::input, path));
        test::ScriptTexts after = test::scriptTextsOf(test::bytesAt(*FS::output, path));
        EXPECT_EQ(after.table, english.table) << path;
        EXPECT_EQ(after.instructions, english.instructions) << path;
    }
}

// Files written in place with unchanged content keep every byte.
TEST_F(DumpRoundTrip, FilesWrittenInPlaceAreUnchanged) {
    std::vector<std::string> paths = {"field/FD_ITEM_DATA.ID7", "field/FD_COLI_DATA.CB7", "root/TOAEND_US.TXT"};
    for (const char* name : zoneAnimationNames) paths.push_back(strprintf("npc/%s.npc", name));
    for (const std::string& mount : {std::string("ev"), std::string("root"), std::string("btl")})
        for (const std::string& file : test::containerFiles(*FS::input, mount))
            if (file.find(".TM2") != std::string::npos || file.find("_US.DAT") != std::string::npos ||
                file.rfind("EP039_", 0) == 0)
                paths.push_back(mount + "/" + file);
    for (const std::string& path : paths)
        EXPECT_TRUE(test::bytesAt(*FS::output, path) == test::bytesAt(*FS::input, path)) << path;
    // Packed files are packed anew; their content is unchanged.
    EXPECT_EQ(tocomp::decompress(test::bytesAt(*FS::output, "field/F1.SLZ")),
              tocomp::decompress(test::bytesAt(*FS::input, "field/F1.SLZ")));
}

TEST_F(DumpRoundTrip, BattleDataReadsBackInEnglish) {
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(test::battleScriptEntry(*FS::output, n), test::battleScriptEntry(*FS::input, n)) << n;
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(test::battlePictureEntry(*FS::output, n), test::battlePictureEntry(*FS::input, n)) << n;
    const size_t enemies = test::enemyTable(*FS::input).size() - 1;
    ASSERT_EQ(test::enemyTable(*FS::output).size(), enemies + 1);
    for (size_t i = 0; i < enemies; ++i)
        EXPECT_EQ(test::enemyRecord(*FS::output, static_cast<int>(i)),
                  test::enemyRecord(*FS::input, static_cast<int>(i)))
            << "enemy " << i;
}

TEST_F(DumpRoundTrip, ExecutableTextsReadBackInEnglish) {
    const test::ProgramView exeIn = programOf(*FS::input, "SLUS_213.86", test::kExeLoadBase);
    const test::ProgramView exeOut = programOf(*FS::output, "SLUS_213.86", test::kExeLoadBase);
    const std::pair<const char*, const char*> parts[] = {
        {"main", nullptr}, {"btl", "root/OV_PDVD_BTL_US.OVL"}, {"field", "root/OV_PDVD_FIELD_US.OVL"}};
    size_t references = 0;
    for (const auto& [part, overlay] : parts) {
        const test::ProgramView in = overlay ? programOf(*FS::input, overlay, test::kOverlayLoadBase) : exeIn;
        const test::ProgramView out = overlay ? programOf(*FS::output, overlay, test::kOverlayLoadBase) : exeOut;
        for (const exe::PointerLine& line :
             exe::parsePointerFile(textOf(dumped().folder / "exe/pointers" / (std::string(part) + ".txt")))) {
            for (const exe::PATCH_INFO& ref : line.refs) {
                EXPECT_EQ(textReachedBy(ref, out, exeOut), in.text(line.start))
                    << part << strprintf(" reference 0x%08X of the text at 0x%08X", ref.at, line.start);
                ++references;
            }
        }
    }
    EXPECT_GT(references, 0u);
    for (int i = 0; i < 538; ++i)
        EXPECT_EQ(exeOut.text(test::skitPointer(exeOut, i, 0)), exeIn.text(test::skitPointer(exeIn, i, 0))) << i;
    const int titleGroups[] = {21, 17, 15, 15, 16, 14, 3};
    for (int g = 0; g < 7; ++g) {
        auto before = test::titleGroup(exeIn, g, titleGroups[g]);
        auto after = test::titleGroup(exeOut, g, titleGroups[g]);
        ASSERT_EQ(after.size(), before.size());
        for (size_t j = 0; j < before.size(); ++j) {
            EXPECT_EQ(exeOut.text(after[j].name), exeIn.text(before[j].name)) << g << "/" << j;
            EXPECT_EQ(exeOut.text(after[j].description), exeIn.text(before[j].description)) << g << "/" << j;
        }
    }
    const int placeGroups[] = {21, 24, 18};
    for (int g = 0; g < 3; ++g)
        for (int j = 0; j < placeGroups[g]; ++j) {
            auto before = test::placeRecord(exeIn, g, j);
            auto after = test::placeRecord(exeOut, g, j);
            for (int field : {5, 6, 7, 8, 24})
                if (before[field]) {
                    EXPECT_EQ(exeOut.text(after[field]), exeIn.text(before[field])) << g << "/" << j;
                }
        }
    for (int i = 0; i < 114; ++i) {
        auto before = test::journalRecord(exeIn, i);
        auto after = test::journalRecord(exeOut, i);
        EXPECT_EQ(exeOut.text(after.synopsis), exeIn.text(before.synopsis)) << i;
        ASSERT_EQ(after.subEntryTexts.size(), before.subEntryTexts.size());
        for (size_t j = 0; j < before.subEntryTexts.size(); ++j)
            EXPECT_EQ(exeOut.text(after.subEntryTexts[j]), exeIn.text(before.subEntryTexts[j])) << i << "/" << j;
    }
}

// The dump holds the sample translation's files, and in each the same
// keys (line numbers, dictionary texts, record offsets and indices, enemy
// numbers, skill places, pointer areas), so that replacing its texts by
// the translation's under their keys gives what the translation gives.
class DumpLayout : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_DUMP(); }
    fs::path dump(const std::string& path) const { return dumped().folder / path; }
    fs::path sample(const std::string& path) const { return test::sampleGame().translation / path; }
};

// The text files of an executable part are a folder the job reads whole,
// so their names are free, and the dump writes no raw data patches (those
// are the translation's own changes, not English texts): the folders are
// compared by the text lines they hold.
std::set<std::string> withoutExecutableTextFiles(std::set<std::string> files) {
    std::set<std::string> kept;
    for (const std::string& file : files)
        if (file.rfind("exe/ttexts/", 0) != 0) kept.insert(file);
    return kept;
}

TEST_F(DumpLayout, SameFilesAsTheSampleTranslation) {
    std::set<std::string> expected = withoutExecutableTextFiles(filesBelow(test::sampleGame().translation));
    // Read only from an UNDUB image, whose dump holds it instead of
    // "images/ev/PK_ETC.TM2".
    expected.erase("images/ev.undub/PK_ETC.TM2");
    // The map the sample leaves without a line file on purpose.
    std::string withoutLineFile(mkgame::kMapWithoutLineFile);
    expected.insert("script2/" + withoutLineFile.substr(0, withoutLineFile.size() - 4) + ".txt");
    EXPECT_EQ(withoutExecutableTextFiles(filesBelow(dumped().folder)), expected);
    for (const char* part : {"main", "btl", "field"})
        EXPECT_EQ(filesBelow(dumped().folder / "exe/ttexts" / part), (std::set<std::string>{"texts.txt"}));
}

TEST_F(DumpLayout, LineFilesHaveOneLinePerString) {
    for (const std::string& file : filesBelow(dumped().folder)) {
        const bool map = file.rfind("script2/", 0) == 0 || file.rfind("field/script/", 0) == 0;
        const bool skit = file.rfind("skits2/", 0) == 0;
        if (!map && !skit) continue;
        SCOPED_TRACE(file);
        MemoryStream mine = streamOf(dump(file));
        std::vector<std::string> lines = map ? readMapLines(mine) : readSkitLines(mine);
        if (!fs::exists(sample(file))) {
            EXPECT_EQ(file, "script2/FOR_D01.txt");
            continue;
        }
        MemoryStream theirs = streamOf(sample(file));
        std::vector<std::string> translated = map ? readMapLines(theirs) : readSkitLines(theirs);
        // The sample adds surplus lines to some files and leaves the last
        // line out of two on purpose.
        const bool short_ = file == std::string("script2/MOU_T02.txt") ||
                            file == strprintf("skits2/CHT_%03d.SKT.txt", mkgame::kSkitWithShortLineFile);
        if (short_)
            EXPECT_EQ(translated.size() + 1, lines.size());
        else
            EXPECT_GE(translated.size(), lines.size());
        EXPECT_FALSE(lines.empty());
    }
}

TEST_F(DumpLayout, DictionaryHoldsEveryEnglishKey) {
    MemoryStream in = streamOf(dump("system.in"));
    MemoryStream out = streamOf(dump("system.out"));
    std::map<std::string, std::string> ids = readSystemFile(in);
    EXPECT_EQ(readSystemFile(out), ids);
    std::set<std::string> mine;
    for (const auto& [id, text] : ids) mine.insert(text);
    MemoryStream theirs = streamOf(sample("system.in"));
    for (const auto& [id, english] : readSystemFile(theirs)) EXPECT_TRUE(mine.count(english)) << id << ": " << english;
}

TEST_F(DumpLayout, RecordFilesHaveTheSameKeys) {
    for (const std::string& file : filesBelow(dumped().folder)) {
        const bool records = file.rfind("btl/usu/14/", 0) == 0 || file.rfind("btl/ep039/", 0) == 0 ||
                             file == strprintf("btl/enemies/%04d.es", kEnemyWithEvents);
        if (!records) continue;
        SCOPED_TRACE(file);
        TextRecords mine = readRecordFile(textOf(dump(file)));
        TextRecords theirs = readRecordFile(textOf(sample(file)));
        std::set<uint32_t> mineKeys, theirKeys;
        for (const auto& [offset, record] : mine) mineKeys.insert(offset);
        for (const auto& [offset, record] : theirs) theirKeys.insert(offset);
        EXPECT_EQ(mineKeys, theirKeys);
    }
    for (const char* file : {"field/item.txt", "field/coli.txt"}) {
        auto keys = [](const fs::path& folder, const char* path) {
            FS::patch = std::make_shared<Directory>(folder.string());
            std::set<int> indices;
            for (const auto& [index, name] : test::recordNames(path)) indices.insert(index);
            return indices;
        };
        EXPECT_EQ(keys(dumped().folder, file), keys(test::sampleGame().translation, file)) << file;
    }
    MemoryStream mineList = streamOf(dump("btl/enemies.es"));
    MemoryStream theirList = streamOf(sample("btl/enemies.es"));
    EnemyNames mine = parseEnemyNames(mineList);
    EnemyNames theirs = parseEnemyNames(theirList);
    ASSERT_EQ(mine.size(), theirs.size());
    for (const auto& [number, name] : theirs) EXPECT_TRUE(mine.count(number)) << number;
    auto skillPlaces = [](const fs::path& file) {
        std::set<std::pair<int32_t, int32_t>> places;
        MemoryStream lines = streamOf(file);
        for (const std::string& line : readLines(lines)) {
            std::vector<std::string> parts = splitN(line, ":", 3);
            places.insert({parseDigits(parts.at(0), 10, true), parseDigits(parts.at(1), 16, true)});
        }
        return places;
    };
    EXPECT_EQ(skillPlaces(dump("btl/enemies/skills.es")), skillPlaces(sample("btl/enemies/skills.es")));
}

TEST_F(DumpLayout, ExecutableFilesHaveTheSameKeys) {
    for (const char* part : {"main", "btl", "field"}) {
        SCOPED_TRACE(part);
        const std::string pointers = std::string("exe/pointers/") + part + ".txt";
        // References as a set (their order does not matter to the pass);
        // a reference into the journal's pointer table is one the sample
        // makes on purpose for the job's refusal and no reference of the
        // game. An area may be claimed smaller than the sample's (the zero
        // bytes after a part's last text are not known to be its padding),
        // never larger, and always holds its text.
        auto areas = [](const std::string& content) {
            std::map<uint32_t, std::pair<uint32_t, std::set<std::pair<uint32_t, uint32_t>>>> byStart;
            for (const exe::PointerLine& line : exe::parsePointerFile(content)) {
                auto& [length, refs] = byStart[line.start];
                length = line.length;
                for (const exe::PATCH_INFO& ref : line.refs)
                    if (!(ref.lui == exe::kNoLui && ref.at >= test::kJournalTableAt && ref.at < 0x540898))
                        refs.insert({ref.at, ref.lui});
            }
            return byStart;
        };
        auto mine = areas(textOf(dump(pointers)));
        auto theirs = areas(textOf(sample(pointers)));
        ASSERT_EQ(mine.size(), theirs.size());
        const fs::path& image = test::sampleGame().image;
        const test::ProgramView program =
            std::string(part) == "main"
                ? test::readExecutable(image)
                : test::readOverlay(
                      image, std::string("root/OV_PDVD_") + (std::string(part) == "btl" ? "BTL" : "FIELD") + "_US.OVL");
        for (const auto& [start, area] : theirs) {
            SCOPED_TRACE(strprintf("0x%08X", start));
            ASSERT_TRUE(mine.count(start));
            EXPECT_EQ(mine[start].second, area.second);
            EXPECT_LE(mine[start].first, area.first);
            EXPECT_GT(mine[start].first, program.text(start).size());
        }
        auto textAddresses = [](const fs::path& folder) {
            std::set<uint32_t> addresses;
            for (const auto& entry : fs::directory_iterator(folder))
                for (const exe::TextFileItem& item : exe::parseTextFile(test::readText(entry.path())))
                    if (const auto* line = std::get_if<exe::TextLine>(&item)) addresses.insert(line->address);
            return addresses;
        };
        EXPECT_EQ(textAddresses(dump(std::string("exe/ttexts/") + part)),
                  textAddresses(sample(std::string("exe/ttexts/") + part)));
    }
    for (const char* file : {"exe/titles.txt", "exe/places.txt"}) {
        MemoryStream mine = streamOf(dump(file));
        MemoryStream theirs = streamOf(sample(file));
        auto mineGroups = exe::readDtexts(mine);
        auto theirGroups = exe::readDtexts(theirs);
        ASSERT_EQ(mineGroups.size(), theirGroups.size()) << file;
        for (const auto& [group, entries] : theirGroups)
            EXPECT_EQ(mineGroups[group].size(), entries.size()) << file << group;
    }
    MemoryStream titles = streamOf(dump("exe/skit.titles"));
    EXPECT_EQ(exe::readSkitTitles(titles).size(), 538u);
    for (int i = 0; i < 114; ++i) {
        const std::string file = strprintf("exe/journal/%04d.txt", i);
        std::set<int32_t> mine, theirs;
        for (const auto& [n, text] : parsePointerTexts(textOf(dump(file)))) mine.insert(n);
        for (const auto& [n, text] : parsePointerTexts(textOf(sample(file)))) theirs.insert(n);
        EXPECT_EQ(mine.size(), theirs.size()) << file;
    }
}

// Another English image: the final battle's files under other names, and
// skits stored without room to spare, some of which grow by a few bytes
// when rebuilt even in English. Its own dump, built unchanged, patches it
// back into the English game.
TEST(DumpOnAnotherImage, PatchesItBackIntoTheEnglishGame) {
    if (!sampleHasExecutable()) GTEST_SKIP() << "the sample game has no executable";
    mkgame::Options options;
    options.seed = 7;
    options.finalBattlePrefix = "FINALE_";
    options.tightSkits = true;
    const test::SampleGamePaths& game = test::sampleGame(options);
    test::TempDir dir;
    const fs::path folder = dir / "translation";
    test::RunResult dump = test::run({test::toolPath(), "dump", game.image.string(), folder.string()});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;

    // The final battle's files found by their content.
    const auto finalBattle = mkgame::battleSample(options).finalBattle;
    for (const auto& [name, records] : finalBattle) {
        ASSERT_EQ(name.rfind("FINALE_", 0), 0u);
        EXPECT_TRUE(fs::exists(folder / "btl/ep039" / (name + ".txt"))) << name;
    }
    // Skits that outgrow their room even in English are left out, each
    // named with both sizes.
    std::set<int> leftOut;
    for (int n = 0; n < kSkitCount; ++n) {
        const std::string name = strprintf("CHT_%03d.SKT", n);
        const size_t at = dump.out.find("dump.warning: se/" + name + ": rebuilt from its own English texts it takes ");
        EXPECT_EQ(at != std::string::npos, !fs::exists(folder / "skits2" / (name + ".txt"))) << name;
        if (at != std::string::npos) leftOut.insert(n);
    }
    EXPECT_FALSE(leftOut.empty()) << "no skit of the tight image outgrew its room";
    EXPECT_LT(leftOut.size(), static_cast<size_t>(kSkitCount));

    // The check agrees: the dump passes.
    test::RunResult check = test::run({test::toolPath(), "check", folder.string(), game.image.string()});
    EXPECT_EQ(check.exitCode, 0) << check.out;

    test::SampleRun run(options);
    const fs::path archive = run.dir() / "patch.bin";
    test::runOk(
        {test::toolPath(), "embed", archive.string(), std::string(QUORVEX_SOURCE_DIR) + "/content", folder.string()});
    Bytes image = test::readFile(archive);
    FS::patch = unpackArchiveImage(image, &FS::archiveLock);
    forgetSystemTexts();
    testing::internal::CaptureStdout();
    std::string failure;
    try {
        test::runJobsButMovies();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    std::string log = testing::internal::GetCapturedStdout();
    forgetSystemTexts();
    ASSERT_EQ(failure, "") << log.substr(0, 4000);
    for (int n = 0; n < kSkitCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(test::skitScriptTexts(*FS::output, n).table, test::skitScriptTexts(*FS::input, n).table);
        const std::string path = strprintf("se/CHT_%03d.SKT", n);
        if (leftOut.count(n)) {
            EXPECT_TRUE(test::bytesAt(*FS::output, path) == test::bytesAt(*FS::input, path));
        }
    }
    for (const auto& [name, records] : finalBattle)
        EXPECT_TRUE(test::bytesAt(*FS::output, "btl/" + name) == test::bytesAt(*FS::input, "btl/" + name)) << name;
    FS::patch.reset();
}

// A folder the job reads whole survives the archive empty: the final
// battle's folder of an image without final-battle texts.
TEST(DumpOnAnotherImage, AnEmptyFolderSurvivesTheArchive) {
    test::TempDir dir;
    fs::create_directories(dir / "translation/btl/ep039");
    test::writeFile(dir / "translation/btl/enemies.es", std::string("0:Lobo\n"));
    const fs::path archive = dir / "patch.bin";
    test::runOk({test::toolPath(), "embed", archive.string(), (dir / "translation").string()});
    Bytes image = test::readFile(archive);
    ContainerPtr patch = unpackArchiveImage(image, &FS::archiveLock);
    ContainerPtr folder = patch->get("btl/ep039");
    EXPECT_FALSE(folder->isFile());
    EXPECT_TRUE(folder->children().empty());
}

// A refused image leaves neither the folder nor its staging folder.
TEST(DumpRefusal, WrongOrDamagedImagesLeaveNothing) {
    test::TempDir dir;
    const fs::path& english = test::sampleGame().image;
    // The Japanese release, as the generator makes it.
    mkgame::Options japaneseRelease;
    japaneseRelease.japanese = true;
    const fs::path japanese = dir / "japanese.iso";
    fs::copy_file(test::sampleGame(japaneseRelease).image, japanese);
    // A disc without the game's executable, made by xorriso where the host
    // has it (a Linux peer).
    const fs::path other = dir / "other.iso";
    if (test::haveProgram("xorriso")) {
        test::FakeGameImage fake = test::orrathelImage();
        fake.file("SLUS_213.86").path = "README.TXT";
        test::buildGameImage(fake, other);
    }
    // Cut in the middle of its containers.
    fs::path cut = dir / "cut.iso";
    fs::copy_file(english, cut);
    fs::resize_file(cut, fs::file_size(english) / 2);
    fs::path zeros = dir / "zeros.iso";
    test::writeFile(zeros, Bytes(64 * 1024, 0));
    struct Case {
        fs::path image;
        std::string error;
    };
    std::vector<Case> cases = {
        {japanese,
         "Versión no soportada: Se ha detectado que ha especificado la ISO de la versión japonesa del 'Orrathel' (no "
         "soportada por nuestro parcheador). Este parcheador solo acepta la versión americana (USA)\n"},
        {cut, "The image is damaged: its container"},
        {zeros, "Not a disc image"},
        {dir / "absent.iso", "absent.iso"},
    };
    std::set<std::string> images = {"cut.iso", "zeros.iso", "japanese.iso"};
    if (fs::exists(other)) {
        cases.push_back({other, "La ISO especificada no es la versión USA de 'Orrathel'\n"});
        images.insert("other.iso");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.string());
        fs::path out = dir / "out";
        auto result = test::run({test::toolPath(), "dump", c.image.string(), out.string()});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_EQ(filesBelow(dir.path()), images);
        EXPECT_FALSE(fs::exists(out));
    }
    // A folder with files in it is not replaced.
    fs::create_directory(dir / "full");
    test::writeFile(dir / "full" / "mine.txt", std::string("keep"));
    auto refused = test::run({test::toolPath(), "dump", english.string(), (dir / "full").string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("exists and is not an empty folder"), std::string::npos) << refused.err;
    EXPECT_EQ(test::readText(dir / "full" / "mine.txt"), "keep");
    auto usage = test::run({test::toolPath(), "dump", english.string()});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("quorvex-tool dump IMAGE DIR"), std::string::npos);
}

}  // namespace
}  // namespace quorvex
