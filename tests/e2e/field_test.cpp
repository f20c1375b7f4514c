// The world-map job on the sample game.
#include "jobs/field.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/script.h"
#include "mkgame/script_content.h"
#include "support/error_of.h"
#include "support/game_image.h"
#include "support/sample_game.h"
#include "support/script_readback.h"
#include "util/error.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Runs the world-map job on a sample game and compares the output image and the files staged under
// temp/ with bytes the tests build from the input image and the translation. The tests reach the
// images through the shared FS::input and FS::output, so expected bytes come from the input and
// results from the output. Successful runs go through runJob, while the refusal tests call
// translateWorldMapCompass directly, because runJob expects no error.
class WorldMap : public ::testing::Test {
protected:
    // Cleared before and after each test, so system texts neither come in from an earlier test nor
    // pass to a later one.
    void SetUp() override { forgetSystemTexts(); }
    void TearDown() override { forgetSystemTexts(); }

    // The error is held as text until the capture has been closed, and "(no error)" stands for
    // success. EXPECT rather than ASSERT lets the log be returned either way.
    std::string runJob() {
        testing::internal::CaptureStdout();
        std::string error = test::errorOf(updateWorldMap);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, "(no error)");
        return log;
    }

    test::SampleRun run_;
};

TEST_F(WorldMap, RecordFilesHoldTheNewNames) {
    runJob();
    for (const WorldMapRecordFile& file : {kWorldMapItems, kWorldMapLocations}) {
        SCOPED_TRACE(file.path);
        // Starting from the English file means bytes outside the name fields must also come
        // through unchanged.
        std::vector<uint8_t> expected = test::bytesAt(*FS::input, file.path);
        for (const auto& [index, name] : test::recordNames(file.translation)) {
            ASSERT_LE(name.size(), file.nameSize);
            // The zero fill clears what a longer English name would leave behind: in a 16-byte
            // field, a 5-byte name is followed by 11 zeros. A name that fills the field has no
            // terminator.
            std::vector<uint8_t> field(file.nameSize, 0);
            std::copy(name.begin(), name.end(), field.begin());
            std::copy(field.begin(), field.end(), expected.begin() + index * file.recordSize);
        }
        EXPECT_EQ(test::bytesAt(*FS::output, file.path), expected);
        // The file is records from end to end, with no header or trailer, which is why index *
        // recordSize finds a name.
        EXPECT_EQ(expected.size(), size_t{file.recordSize} * file.records);
    }
}

TEST_F(WorldMap, ScriptsAreStagedInSpanish) {
    runJob();
    const std::map<std::string, std::string> texts = test::dictionary();
    for (int n = 0; n < 4; ++n) {
        const std::string name = strprintf("FIELD%02d.SB7", n);
        SCOPED_TRACE(name);
        test::ScriptTexts english = test::scriptTextsOf(test::bytesAt(*FS::input, "root/" + name));
        test::ScriptTexts spanish = test::scriptTextsOf(test::readFile("temp/root/" + name));
        std::vector<std::string> lines = test::mapLineFile("field/script/" + name + ".txt");
        // The line file may be shorter or longer than the script's table: missing lines count as
        // empty texts and extra ones are dropped.
        lines.resize(english.table.size());
        EXPECT_EQ(spanish.table, lines);
        ASSERT_EQ(spanish.instructions.size(), english.instructions.size());
        for (size_t i = 0; i < english.instructions.size(); ++i) {
            // Instruction texts are looked up by their English wording, and one without a
            // dictionary entry must stay in English.
            auto found = texts.find(english.instructions[i]);
            EXPECT_EQ(spanish.instructions[i], found == texts.end() ? english.instructions[i] : found->second);
        }
    }
    // The root container itself is repacked later, by another job.
    EXPECT_EQ(test::bytesAt(*FS::output, "root/FIELD00.SB7"), test::bytesAt(*FS::input, "root/FIELD00.SB7"));
}

TEST_F(WorldMap, TheWorldMapDataTakesTheNewPicture) {
    runJob();
    std::vector<uint8_t> expected = tocomp::decompress(test::bytesAt(*FS::input, "field/F1.SLZ"));
    std::vector<uint8_t> picture = FS::readPatch("field/images/F1_0027.tm2");
    // Where the generator put the English picture, as the game has it.
    std::copy(picture.begin(), picture.end(), expected.begin() + mkgame::kSampleCompassPictureAt);
    std::vector<uint8_t> packed = test::bytesAt(*FS::output, "field/F1.SLZ");
    EXPECT_EQ(tocomp::decompress(packed), expected);
    EXPECT_EQ(test::readFile("temp/F1.DAT"), expected);
    // The recorded length is the new packed length.
    EXPECT_EQ(packed.size(), tocomp::kHeaderSize + loadU32(packed.data() + 1));
}

TEST_F(WorldMap, RunningTwiceGivesTheSameImage) {
    runJob();
    const std::string first = test::outputDigest(run_);
    // This run starts from an output and a work area that the first has already changed.
    runJob();
    EXPECT_EQ(test::outputDigest(run_), first);
}

// The compass packed ahead of the job is taken when the job's own bytes
// are the same, and only then.
TEST_F(WorldMap, TheCompassPackedAheadIsTakenOnlyForTheSameBytes) {
    runJob();
    EXPECT_FALSE(compassTakenAhead());
    // Packed without any work ahead, this digest is the reference for the run that takes the
    // compass packed ahead.
    const std::string own = test::outputDigest(run_);

    startCompassAhead(run_.game.image.string());
    // There is no wait before this run, so the result must be taken even if packing is still under
    // way.
    runJob();
    EXPECT_TRUE(compassTakenAhead());
    EXPECT_EQ(test::outputDigest(run_), own);

    // Packed ahead from the picture the translation had, the job then
    // finds another one.
    startCompassAhead(run_.game.image.string());
    // The wait lets the packing finish with the old picture before the translation is swapped.
    // Otherwise it could read the new one, and the bytes would match.
    waitForCompassAhead();
    std::vector<uint8_t> other = FS::readPatch(kCompassPicture);
    // XOR with a nonzero value changes each byte (0x00 becomes 0x5A) but keeps the length, so the
    // picture still fits.
    for (uint8_t& byte : other) byte = static_cast<uint8_t>(byte ^ 0x5A);
    test::useTranslationWith(run_, {{kCompassPicture, other}});
    runJob();
    EXPECT_FALSE(compassTakenAhead());
    std::vector<uint8_t> unpacked = tocomp::decompress(test::bytesAt(*FS::output, "field/F1.SLZ"));
    EXPECT_TRUE(std::equal(other.begin(), other.end(), unpacked.begin() + kCompassPictureOffset));
    stopCompassAhead();
}

TEST_F(WorldMap, ACompassPictureBeyondTheDataIsRefused) {
    const uint64_t size = tocomp::decompress(test::bytesAt(*FS::input, "field/F1.SLZ")).size();
    // One byte more than the room after the offset: with 1000 bytes of data and an offset of 600,
    // the picture would have 401 bytes for 400.
    test::useTranslationWith(run_,
                             {{"field/images/F1_0027.tm2", std::vector<uint8_t>(size - kCompassPictureOffset + 1, 1)}});
    const std::vector<uint8_t> before = test::bytesAt(*FS::output, "field/F1.SLZ");
    testing::internal::CaptureStdout();
    std::string error = test::errorOf(translateWorldMapCompass);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(error.find("runs past the end of F1.DAT"), std::string::npos) << error;
    EXPECT_NE(log.find("block1  \n"), std::string::npos) << log;
    EXPECT_EQ(test::bytesAt(*FS::output, "field/F1.SLZ"), before);
}

TEST_F(WorldMap, PackedDataLongerThanTheFileIsNotWritten) {
    // The output's file recorded shorter than the packed data will be.
    MemoryStream shorter(std::vector<uint8_t>(100, 0));
    // The entry now records 100 bytes, fewer than the packed data needs.
    FS::output->get("field/F1.SLZ")->overwrite(shorter, true);
    testing::internal::CaptureStdout();
    std::string error = test::errorOf(translateWorldMapCompass);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(error.find("Can't write"), std::string::npos) << error;
    EXPECT_NE(log.find("\nCan't replace field/F1.SLZ\n\nblock2  \n"), std::string::npos) << log;
    // A refused write leaves the entry's recorded size as it was.
    EXPECT_EQ(FS::output->get("field/F1.SLZ")->size(), 100u);
}

}  // namespace
}  // namespace quorvex
