// The zone-animation and skit jobs on the sample game.
#include "jobs/skits.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "mkgame/script_content.h"
#include "support/error_of.h"
#include "support/game_image.h"
#include "support/sample_game.h"
#include "support/script_readback.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/directory.h"
#include "util/vfs/stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Runs a job with its console output kept out of the test's.
template <typename Job>
std::string quietly(Job job) {
    testing::internal::CaptureStdout();
    try {
        job();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

std::string skitPath(int n) { return strprintf("se/CHT_%03d.SKT", n); }

class Skits : public ::testing::Test {
protected:
    fs::path fresh() const { return run_.dir() / "fresh.iso"; }
    // Another output image, duplicated afresh from the input.
    void openFreshOutput() {
        FS::closeImage(FS::output);
        fs::remove(fresh());
        FS::openOutput(run_.game.image.string(), fresh().string());
    }

    test::SampleRun run_;
};

TEST_F(Skits, EverySkitReadsBackInSpanish) {
    quietly(translateSkits);
    for (int n = 0; n < kSkitCount; ++n) {
        SCOPED_TRACE(n);
        test::ScriptTexts english = test::skitScriptTexts(*FS::input, n);
        test::ScriptTexts spanish = test::skitScriptTexts(*FS::output, n);
        std::vector<std::string> lines = test::skitLineFile(strprintf("skits2/CHT_%03d.SKT.txt", n));
        ASSERT_EQ(spanish.table.size(), english.table.size());
        for (size_t i = 0; i < english.table.size(); ++i)
            EXPECT_EQ(spanish.table[i], i < lines.size() ? lines[i] : english.table[i]) << i;
        // Only table strings are translated.
        EXPECT_EQ(spanish.instructions, english.instructions);
        // The image holds the staged skit, no longer than the original.
        std::vector<uint8_t> staged = test::readFile("temp/" + skitPath(n));
        EXPECT_EQ(test::bytesAt(*FS::output, skitPath(n)), staged);
        EXPECT_LE(staged.size(), FS::input->get(skitPath(n))->size());
    }
    // The skit with a short line file keeps its last string.
    test::ScriptTexts shortOne = test::skitScriptTexts(*FS::output, mkgame::kSkitWithShortLineFile);
    EXPECT_EQ(shortOne.table.back(), test::skitScriptTexts(*FS::input, mkgame::kSkitWithShortLineFile).table.back());
    // Leading blanks of a line stay.
    EXPECT_EQ(test::skitScriptTexts(*FS::output, 4).table[0].substr(0, 2), "  ");
    EXPECT_FALSE(FS::input->get("se")->exists("CHT_538.SKT"));
}

TEST_F(Skits, LaterRunsGiveTheSameImageIntoTheSameOrAFreshOutput) {
    quietly(translateSkits);
    const std::string first = test::outputDigest(run_);

    quietly(translateSkits);
    EXPECT_EQ(test::outputDigest(run_), first);

    // The work area is complete; a new output image still gets every skit.
    openFreshOutput();
    quietly(translateSkits);
    FS::finishOutput();
    FS::closeImage(FS::output);
    EXPECT_EQ(test::md5sumOf(fresh()), first);
}

TEST_F(Skits, AStagedSkitIsWrittenWhenItFitsTheOriginalAndMadeAgainWhenItDoesNot) {
    const int n = 3;
    const uint64_t original = FS::input->get(skitPath(n))->size();
    quietly([&] { translateSkit(n); });
    std::vector<uint8_t> staged = test::readFile("temp/" + skitPath(n));
    struct Case {
        uint64_t length;
        bool written;
    };
    // The staged skit padded with zeros, which the compression ignores.
    for (Case c : {Case{staged.size(), true}, Case{original, true}, Case{original + 1, false}}) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> padded = staged;
        padded.resize(c.length, 0);
        test::writeFile("temp/" + skitPath(n), padded);
        openFreshOutput();
        translateSkit(n);
        // A staged file too large for the original is never taken as
        // finished: the skit is translated again.
        EXPECT_EQ(test::bytesAt(*FS::output, skitPath(n)), c.written ? padded : staged);
        EXPECT_EQ(test::readFile("temp/" + skitPath(n)), c.written ? padded : staged);
    }
}

TEST_F(Skits, ARepackedSkitAsLongAsTheOriginalIsWrittenOneByteLongerIsNot) {
    // The repacked length of skit 0, from a first translation.
    quietly([] { translateSkit(0); });
    const std::vector<uint8_t> repacked = test::readFile("temp/" + skitPath(0));
    const std::vector<uint8_t> english = test::bytesAt(*FS::input, skitPath(0));
    ASSERT_LE(tocomp::kHeaderSize + loadU32(english.data() + 1), repacked.size() - 1);

    // Input images whose skit has exactly that length, or one byte less (the
    // padding after the packed data is cut): host folders stand in for them.
    for (size_t length : {repacked.size(), repacked.size() - 1}) {
        SCOPED_TRACE(length);
        const fs::path in = run_.dir() / "in", out = run_.dir() / "out";
        // The folders of the last round are let go first: on Windows a file
        // still open can't be removed.
        FS::input = std::make_shared<FileContainer>();
        FS::output = std::make_shared<FileContainer>();
        test::removeAll(in);
        test::removeAll(out);
        test::removeAll("temp/se");
        fs::create_directories(in / "se");
        fs::create_directories(out / "se");
        fs::create_directories("temp/se");
        std::vector<uint8_t> original = english;
        original.resize(length, 0);
        test::writeFile(in / skitPath(0), original);
        test::writeFile(out / skitPath(0), original);
        FS::input = std::make_shared<Directory>(in.string());
        FS::output = std::make_shared<Directory>(out.string());
        std::string error = test::errorOf([] { translateSkit(0); });
        if (length == repacked.size()) {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(test::readFile(out / skitPath(0)), repacked);
        } else {
            EXPECT_EQ(error,
                      strprintf("se/CHT_000.SKT: Skit file larger than original (%zu > %zu)", repacked.size(), length));
            EXPECT_EQ(test::readFile(out / skitPath(0)), original);
        }
    }
}

TEST_F(Skits, ASkitThatOutgrowsItsFileStopsTheJobAndLeavesItsScript) {
    // Text that packs badly: letters in no order.
    std::string huge = "Una linea mucho mas larga que el original, ";
    uint32_t state = 12345;
    for (int i = 0; i < 6000; ++i) {
        state = state * 1103515245u + 12345u;
        huge += static_cast<char>('a' + (state >> 16) % 26);
    }
    test::useTranslationWith(run_, {{"skits2/CHT_000.SKT.txt", std::vector<uint8_t>(huge.begin(), huge.end())}});
    const uint64_t original = FS::input->get(skitPath(0))->size();

    const std::string expected = "se/CHT_000.SKT: Skit file larger than original (";
    const std::string room = strprintf(" > %llu)", static_cast<unsigned long long>(original));
    std::string error = test::errorOf([] { quietly(translateSkits); });
    EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
    EXPECT_EQ(error.substr(error.size() - room.size()), room) << error;
    // "sb7.dump" holds the rebuilt script of that skit; nothing is staged.
    test::ScriptTexts dumped = test::scriptTextsOf(test::readFile("sb7.dump"));
    EXPECT_EQ(dumped.table[0], huge);
    EXPECT_FALSE(fs::exists("temp/" + skitPath(0)));
    EXPECT_EQ(test::bytesAt(*FS::output, skitPath(0)), test::bytesAt(*FS::input, skitPath(0)));

    // Every later run fails the same way, until the translation is mended.
    EXPECT_EQ(test::errorOf([] { quietly(translateSkits); }), error);
    EXPECT_EQ(test::bytesAt(*FS::output, skitPath(0)), test::bytesAt(*FS::input, skitPath(0)));
    test::useTranslationWith(run_, {});
    EXPECT_EQ(test::errorOf([] { quietly(translateSkits); }), "(no error)");
    EXPECT_EQ(test::skitScriptTexts(*FS::output, 0).table[0], test::skitLineFile("skits2/CHT_000.SKT.txt")[0]);
}

TEST_F(Skits, ACancelStopsAtTheNextSkit) {
    Progress::listener = [](std::vector<ProgressEntry> stages, int) {
        if (!stages.empty() && stages.back().label == "Traduciendo skits" && stages.back().position == 3)
            requestCancel();
    };
    std::string error = test::errorOf([] { quietly(translateSkits); });
    Progress::listener = nullptr;
    startRun();
    EXPECT_EQ(error, "");
    for (int n = 0; n < 6; ++n) EXPECT_EQ(fs::exists("temp/" + skitPath(n)), n <= 3) << n;
}

class ZoneAnimations : public ::testing::Test {
protected:
    test::SampleRun run_;
};

TEST_F(ZoneAnimations, EveryFileCarriesItsPartsAtItsOwnOffsets) {
    quietly(translateZoneAnimations);
    for (const char* name : zoneAnimationNames) {
        SCOPED_TRACE(name);
        const std::string path = strprintf("npc/%s.npc", name);
        std::vector<uint8_t> expected = test::bytesAt(*FS::input, path);
        std::vector<uint8_t> picture = FS::readPatch(strprintf("tv/%s/tm2", name));
        std::vector<uint8_t> animation = FS::readPatch(strprintf("tv/%s/animation", name));
        const uint32_t pictureAt = loadU32(expected.data() + 0x10C);
        const uint32_t animationAt = loadU32(expected.data() + 0x118);
        std::copy(picture.begin(), picture.end(), expected.begin() + pictureAt);
        std::copy(animation.begin(), animation.end(), expected.begin() + animationAt);
        EXPECT_EQ(test::bytesAt(*FS::output, path), expected);
        EXPECT_NE(expected, test::bytesAt(*FS::input, path));
    }
}

TEST_F(ZoneAnimations, RunningTwiceGivesTheSameImage) {
    quietly(translateZoneAnimations);
    const std::string first = test::outputDigest(run_);
    quietly(translateZoneAnimations);
    EXPECT_EQ(test::outputDigest(run_), first);
}

TEST_F(ZoneAnimations, APictureTooLargeForItsPartLeavesTheFileAlone) {
    quietly(translateZoneAnimations);
    const std::vector<uint8_t> before = test::bytesAt(*FS::output, "npc/TV_ANI.npc");
    std::vector<uint8_t> input = test::bytesAt(*FS::input, "npc/TV_ANI.npc");
    std::vector<uint8_t> tooLarge(input.size(), 0x77);
    test::useTranslationWith(run_, {{"tv/TV_ANI/tm2", tooLarge}});
    std::string error = test::errorOf([] { quietly(translateZoneAnimations); });
    EXPECT_NE(error.find("'npc/TV_ANI.npc'"), std::string::npos) << error;
    EXPECT_EQ(test::bytesAt(*FS::output, "npc/TV_ANI.npc"), before);
}

}  // namespace
}  // namespace quorvex
