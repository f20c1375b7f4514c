// The map script job on the sample game, read back with the system's readers.
#include "jobs/script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "mkgame/script_content.h"
#include "support/error_of.h"
#include "support/game_image.h"
#include "support/sample_game.h"
#include "support/script_readback.h"
#include "util/error.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Every map with its line file reads back in Spanish; excluded and failed
// maps are in the image as they were, the failed ones with a warning.
void expectMapsInSpanish(const std::string& log) {
    const std::map<std::string, std::string> texts = test::dictionary();
    int translated = 0;
    for (const std::string& file : test::containerFiles(*FS::input, "map")) {
        SCOPED_TRACE(file);
        const std::string lineFile = "script2/" + file.substr(0, file.size() - 4) + ".txt";
        const bool failed = file == mkgame::kMapWithoutLineFile || file == mkgame::kMapWithShortLineFile;
        if (isExcludedMapFile(file) || failed) {
            // Reaches the image as it was.
            EXPECT_EQ(test::bytesAt(*FS::output, "map/" + file), test::bytesAt(*FS::input, "map/" + file));
            EXPECT_EQ(log.find("warning(2): " + file + " (") != std::string::npos, failed) << log;
            continue;
        }
        ASSERT_TRUE(test::patchHas(lineFile));
        test::ScriptTexts english = test::mapScriptTexts(*FS::input, file);
        test::ScriptTexts spanish = test::mapScriptTexts(*FS::output, file);
        std::vector<std::string> lines = test::mapLineFile(lineFile);
        ASSERT_GE(lines.size(), english.table.size());
        lines.resize(english.table.size());  // surplus lines are ignored
        EXPECT_EQ(spanish.table, lines);
        EXPECT_NE(spanish.table, english.table);
        ASSERT_EQ(spanish.instructions.size(), english.instructions.size());
        int fromDictionary = 0;
        for (size_t i = 0; i < english.instructions.size(); ++i) {
            auto found = texts.find(english.instructions[i]);
            EXPECT_EQ(spanish.instructions[i], found == texts.end() ? english.instructions[i] : found->second);
            fromDictionary += found != texts.end();
        }
        EXPECT_GT(fromDictionary, 0);
        ++translated;
    }
    EXPECT_GT(translated, 0);
    // The work area holds one file for every file of the container.
    for (const std::string& file : test::containerFiles(*FS::input, "map"))
        EXPECT_TRUE(fs::is_regular_file("temp/map/" + file)) << file;
}

std::string runMapJob() {
    testing::internal::CaptureStdout();
    try {
        translateMapScripts();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

class MapScripts : public ::testing::Test {
protected:
    void SetUp() override { forgetSystemTexts(); }
    void TearDown() override { forgetSystemTexts(); }

    std::string runJob() { return runMapJob(); }

    test::SampleRun run_;
};

TEST_F(MapScripts, EveryTranslatedMapReadsBackInSpanish) { expectMapsInSpanish(runJob()); }

TEST(MapScriptsOfAnotherSeed, ReadBackInSpanishToo) {
    mkgame::Options options;
    options.seed = 5;
    test::SampleRun run(options);
    forgetSystemTexts();
    expectMapsInSpanish(runMapJob());
    forgetSystemTexts();
}

// The staged packages and the warnings of a run of the job.
struct MapJobResult {
    std::map<std::string, std::vector<uint8_t>> staged;
    std::vector<std::string> warnings;
    bool operator==(const MapJobResult&) const = default;
};

MapJobResult mapJobResult(const std::string& log) {
    MapJobResult result;
    for (const auto& item : fs::directory_iterator("temp/map"))
        result.staged[item.path().filename().string()] = test::readFile(item.path());
    std::istringstream lines(log);
    // A warning ends its line; the progress before it on the same line
    // carries times.
    for (std::string line; std::getline(lines, line);)
        if (size_t at = line.find("warning"); at != std::string::npos) result.warnings.push_back(line.substr(at));
    return result;
}

// Packages translated ahead of the job, a failing one among them (a map
// whose line file is short), are taken as the job would make them.
TEST_F(MapScripts, PackagesMadeAheadComeOutAsTheJobsOwn) {
    const MapJobResult own = mapJobResult(runJob());
    const std::string image = test::outputDigest(run_);
    ASSERT_FALSE(own.warnings.empty());
    for (const auto& item : own.staged) fs::remove(fs::path("temp/map") / item.first);

    forgetSystemTexts();
    // What a killed run made ahead is gone once the reading ahead starts.
    fs::create_directories("temp/map.ahead");
    test::writeFile("temp/map.ahead/LEFT.PKB", std::vector<uint8_t>{1, 2, 3});
    startMapsAhead(run_.game.image.string());
    waitForMapsAhead();
    EXPECT_FALSE(fs::exists("temp/map.ahead/LEFT.PKB"));
    const MapJobResult ahead = mapJobResult(runJob());
    EXPECT_GT(mapsTakenAhead(), own.staged.size() / 2);
    EXPECT_EQ(ahead.warnings, own.warnings);
    EXPECT_TRUE(ahead.staged == own.staged);
    EXPECT_EQ(test::outputDigest(run_), image);
    stopMapsAhead();
    EXPECT_FALSE(fs::exists("temp/map.ahead"));
}

TEST_F(MapScripts, ASecondRunReusesTheWorkAreaAndGivesTheSameImage) {
    runJob();
    const std::string first = test::outputDigest(run_);
    const auto stamp = fs::last_write_time("temp/map/ALM_T00.PKB");

    // A staged map is taken as it is, without translating it again.
    test::writeFile("temp/map/CAP_T00.PKB", test::readFile("temp/map/GRA_D00.PKB"));
    runJob();
    EXPECT_EQ(test::bytesAt(*FS::output, "map/CAP_T00.PKB"), test::bytesAt(*FS::input, "map/GRA_D00.PKB"));
    EXPECT_EQ(fs::last_write_time("temp/map/ALM_T00.PKB"), stamp);

    // With the work area as the first run left it, the image is the same.
    fs::remove("temp/map/CAP_T00.PKB");
    runJob();
    EXPECT_EQ(test::outputDigest(run_), first);
}

TEST_F(MapScripts, AFileTheContainerCannotTakeFailsTheJobAfterTheRebuild) {
    testing::internal::CaptureStdout();
    translateMaps();
    copyExtraMapFiles();
    testing::internal::GetCapturedStdout();
    // A staged file far larger than the container's room.
    std::vector<std::string> files = test::containerFiles(*FS::input, "map");
    const std::string last = files.back();
    test::writeFile("temp/map/" + last, std::vector<uint8_t>(FS::imageSize(FS::output) / 4, 0x55));
    testing::internal::CaptureStdout();
    std::string error = test::errorOf(updateMapsInImage);
    std::string log = testing::internal::GetCapturedStdout();
    // The message names the file and gives the reason of its failed copy.
    EXPECT_EQ(error, "Can't write map files into the image: '" + last + "' ('" + last + "' does not fit the image)");
    EXPECT_NE(log.find(strprintf("\nregen [%-16s] error\n\n", last.c_str())), std::string::npos) << log;
    // The files before it were written.
    EXPECT_EQ(test::bytesAt(*FS::output, "map/" + files.front()), test::readFile("temp/map/" + files.front()));
}

TEST_F(MapScripts, ABrokenDictionaryFailsEveryMapThatAsksForIt) {
    std::string broken = "SYS_100:Yes\nthis line has no colon\n";
    test::useTranslationWith(run_, {{"system.in", std::vector<uint8_t>(broken.begin(), broken.end())}});
    std::string log = runJob();
    for (const std::string& file : test::containerFiles(*FS::input, "map")) {
        if (isExcludedMapFile(file)) continue;
        SCOPED_TRACE(file);
        // Every sample map pushes strings, so each one asks for the dictionary.
        EXPECT_NE(log.find("warning(2): " + file + " ("), std::string::npos);
        EXPECT_EQ(test::bytesAt(*FS::output, "map/" + file), test::bytesAt(*FS::input, "map/" + file));
    }
    EXPECT_NE(log.find("Dictionary line without ':': 'this line has no colon'"), std::string::npos);
}

// The seven files never translated go through as they are even when the
// translation holds a line file for them: one that would translate each
// package, and for the map index (no package) one that would fail it.
TEST_F(MapScripts, TheExcludedFilesStayAsTheyWereEvenWithALineFile) {
    const std::vector<std::string> excluded{"CHP_T00E.PKB", "COK_D02.PKB",  "GRA_D00.PKB", "ICE_D04E.PKB",
                                            "MAP.PKF",      "SHI_D00E.PKB", "TESTMAP.PKB"};
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "Texto traducido\n";
    std::map<std::string, std::vector<uint8_t>> lineFiles;
    for (const std::string& file : excluded)
        lineFiles["script2/" + file.substr(0, file.size() - 4) + ".txt"] =
            std::vector<uint8_t>(lines.begin(), lines.end());
    test::useTranslationWith(run_, lineFiles);
    const std::string log = runJob();
    for (const std::string& file : excluded) {
        SCOPED_TRACE(file);
        EXPECT_EQ(test::bytesAt(*FS::output, "map/" + file), test::bytesAt(*FS::input, "map/" + file));
        EXPECT_EQ(log.find("warning(2): " + file), std::string::npos) << log;
    }
}

// What a translator gets by deleting one line of a map's line file: one
// line fewer than the script has table strings. The map is reported with
// both counts and reaches the image as it was, rather than with every line
// after the deleted one on the wrong string.
TEST_F(MapScripts, ALineFileWithALineDeletedLeavesItsMapAsItWasWithAWarning) {
    const std::string file = "ALM_T00.PKB";
    const std::string lineFile = "script2/ALM_T00.txt";
    const size_t strings = test::mapScriptTexts(*FS::input, file).table.size();
    ASSERT_GE(strings, 2u);
    const std::vector<uint8_t> bytes = FS::readPatch(lineFile);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> raw;
    for (std::string line; std::getline(in, line);) raw.push_back(line);
    ASSERT_GE(raw.size(), strings);
    raw.resize(strings);
    raw.erase(raw.begin() + 1);  // the second line
    std::string text;
    for (const std::string& line : raw) text += line + "\n";
    test::useTranslationWith(run_, {{lineFile, std::vector<uint8_t>(text.begin(), text.end())}});

    const std::string log = runJob();
    EXPECT_NE(log.find(strprintf("warning(2): ALM_T00.PKB ('script2/ALM_T00.txt' has %zu lines for %zu table strings)",
                                 strings - 1, strings)),
              std::string::npos)
        << log;
    EXPECT_EQ(test::bytesAt(*FS::output, "map/" + file), test::bytesAt(*FS::input, "map/" + file));
    // Another map of the area is translated as usual.
    EXPECT_NE(test::bytesAt(*FS::output, "map/ALM_T02.PKB"), test::bytesAt(*FS::input, "map/ALM_T02.PKB"));
}

TEST_F(MapScripts, ACancelStopsAtTheNextFileAndIsNoWarning) {
    // Cancelled while the sixth file is reported.
    Progress::listener = [](std::vector<ProgressEntry> stages, int) {
        if (!stages.empty() && stages.back().label == "Traduciendo script principal" && stages.back().position == 5)
            requestCancel();
    };
    testing::internal::CaptureStdout();
    std::string error = test::errorOf(translateMapScripts);
    std::string log = testing::internal::GetCapturedStdout();
    Progress::listener = nullptr;
    const bool stopped = runStopped;
    startRun();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(stopped);
    EXPECT_EQ(log.find("warning(2)"), std::string::npos) << log;
    std::vector<std::string> files = test::containerFiles(*FS::input, "map");
    for (size_t k = 0; k < files.size(); ++k) {
        const bool translated = k <= 5 && !isExcludedMapFile(files[k]) && files[k] != mkgame::kMapWithoutLineFile &&
                                files[k] != mkgame::kMapWithShortLineFile;
        EXPECT_EQ(fs::exists("temp/map/" + files[k]), translated) << files[k];
    }
}

}  // namespace
}  // namespace quorvex
