// The sample game generator: the same options give the same bytes, another
// seed other bytes in the same layout, the checked files never vary, the
// options shape the image as the released variants are shaped, and the
// program writes what the library writes.
#include "mkgame/sample_game.h"

#include <gtest/gtest.h>

#include <set>

#include "mkgame/file_data.h"
#include "support/run.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "util/iso.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using mkgame::Options;
using mkgame::SampleGame;
using mkgame::Scale;
using test::TempDir;

// Every file below `root`, relative path -> bytes.
std::map<std::string, std::vector<uint8_t>> filesBelow(const fs::path& root) {
    // Keyed by relative path in a sorted map, so two trees compare equal whatever order the file
    // system lists them in. Directories themselves are not recorded, so an empty one goes
    // unnoticed.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = test::readFile(item.path());
    return files;
}

// The defaults give the small English image without undub, so a test names just the options it is
// about.
Options options(uint32_t seed, Scale scale = Scale::Tiny, bool undub = false, bool japanese = false) {
    Options o;
    o.seed = seed;
    o.scale = scale;
    o.undub = undub;
    o.japanese = japanese;
    return o;
}

// The full-scale game, made once: its files are descriptions, not bytes,
// so it costs no disc space, only the providers' time.
const SampleGame& fullGame() {
    // Built on the first call and shared by the tests that follow in the same process; it is
    // const, so no test can change what another one sees.
    static const SampleGame game = mkgame::makeSampleGame(options(1, Scale::Full));
    return game;
}

TEST(SampleGameGenerator, TheSameOptionsGiveTheSameBytes) {
    // Seed 1 uses the defaults, and seed 77 adds the Japanese option, so both image variants are
    // checked for repeatability.
    for (const Options& o : {options(1), options(77, Scale::Tiny, false, true)}) {
        SCOPED_TRACE(o.seed);
        TempDir first, second;
        // Each directory gets its own makeSampleGame call. Writing one game object twice would
        // prove the writing repeatable, but not the generation.
        mkgame::writeSampleGame(mkgame::makeSampleGame(o), first.path());
        mkgame::writeSampleGame(mkgame::makeSampleGame(o), second.path());
        auto a = filesBelow(first.path());
        // Two empty trees would also be equal, so make sure first that the main files were
        // written.
        EXPECT_TRUE(a.count("english.iso") && a.count("digests.txt") && a.count("quorvex-movies.pak"));
        // A plain comparison inside EXPECT_TRUE keeps a failure from printing the bytes of whole
        // images.
        EXPECT_TRUE(a == filesBelow(second.path()));
    }
}

TEST(SampleGameGenerator, AnotherSeedChangesContentButNotLayoutNorCheckedFiles) {
    SampleGame one = mkgame::makeSampleGame(options(1));
    SampleGame two = mkgame::makeSampleGame(options(2));
    // The loop below uses one index for both images, so a difference in size has to end the test
    // here.
    ASSERT_EQ(one.image.size(), two.image.size());
    std::set<std::string> varying;
    for (size_t i = 0; i < one.image.size(); ++i) {
        ASSERT_EQ(one.image[i].path, two.image[i].path);
        // An image file may hold a description instead of bytes; materialise yields the real
        // content, which is what has to differ.
        if (mkgame::materialise(one.image[i].data) != mkgame::materialise(two.image[i].data))
            varying.insert(one.image[i].path);
    }
    // Guards the next check: if the seed changed nothing, no checked file could be found among the
    // varying ones.
    EXPECT_FALSE(varying.empty());
    for (const std::string& checked : mkgame::checkedFiles()) EXPECT_EQ(varying.count(checked), 0u) << checked;
    // The same translation files, with other texts.
    std::set<std::string> pathsOne, pathsTwo;
    // Counts the files present in both translations with different bytes. The count() test keeps
    // at() from throwing on a path that is missing; such a path shows up in the comparison of the
    // two sets instead.
    size_t otherTexts = 0;
    for (const auto& [path, bytes] : one.translation) pathsOne.insert(path);
    for (const auto& [path, bytes] : two.translation) {
        pathsTwo.insert(path);
        if (one.translation.count(path) && one.translation.at(path) != bytes) ++otherTexts;
    }
    EXPECT_EQ(pathsOne, pathsTwo);
    EXPECT_GT(otherTexts, 0u);
}

// Seed, undub, Japanese and scale are each varied against one reference, so a single digest list
// can serve for all these images. A generator change that lets one of these options reach a
// digested file fails here.
TEST(SampleGameGenerator, OneDigestListFitsEverySampleImage) {
    const std::string reference = mkgame::digestList(mkgame::makeSampleGame(options(1)));
    for (const Options& o : {options(2), options(3, Scale::Tiny, true), options(5, Scale::Tiny, false, true)})
        EXPECT_EQ(mkgame::digestList(mkgame::makeSampleGame(o)), reference) << o.seed;
    EXPECT_EQ(mkgame::digestList(fullGame()), reference);
}

TEST(SampleGameGenerator, ContainersAreShapedAsTheReleasedOnes) {
    const SampleGame tiny = mkgame::makeSampleGame(options(1));
    // Pointers let the loop visit both games without copying the full one.
    for (const SampleGame* made : {&tiny, &fullGame()}) {
        const SampleGame& game = *made;
        const Scale scale = game.options.scale;
        EXPECT_EQ(mkgame::containerFileCount(game, "root"), 209u);
        // Not taken for an UNDUB image.
        EXPECT_LT(mkgame::containerContentSize(game, "ev"), static_cast<uint64_t>(kUndubEventSize) - 1'000'000);
        // Starts with the content counted under the empty name, then adds each mount. The sum
        // needs 64 bits: at full scale it must exceed 4,300,000,000, which is already more than
        // 2^32 (4,294,967,296), while each mount alone stays below that.
        uint64_t total = mkgame::containerContentSize(game, "");
        for (const OrrathelMount& m : orrathelMounts) {
            const uint64_t size = mkgame::containerContentSize(game, m.name);
            EXPECT_LT(size, uint64_t{1} << 32) << m.name;  // one directory record must describe it
            total += size;
        }
        if (scale == Scale::Full) {
            EXPECT_GT(total, 4'300'000'000ull);
            EXPECT_LT(total, 4'700'000'000ull);
        } else {
            EXPECT_LT(total, 100'000'000ull);
        }
    }
}

TEST(SampleGameGenerator, TheJapaneseImageHasTheJapaneseExecutable) {
    SampleGame plain = mkgame::makeSampleGame(options(1));
    SampleGame japanese = mkgame::makeSampleGame(options(1, Scale::Tiny, false, true));
    // The two executables exclude each other: neither image may carry the name that belongs to the
    // other.
    EXPECT_EQ(japanese.find("SLUS_213.86"), nullptr);
    EXPECT_EQ(plain.find("SLPS_255.86"), nullptr);
    const mkgame::ImageFile* exe = plain.find("SLUS_213.86");
    const mkgame::ImageFile* jexe = japanese.find("SLPS_255.86");
    // Both images have their executable or neither does. This also makes it valid to dereference
    // jexe below after testing exe alone.
    ASSERT_EQ(exe == nullptr, jexe == nullptr);
    if (exe) {
        EXPECT_TRUE(mkgame::materialise(exe->data) == mkgame::materialise(jexe->data));
    }
    // The boot configuration must name the Japanese executable too, or the image would contain one
    // file and point to another.
    const auto cnf = mkgame::materialise(japanese.file("SYSTEM.CNF").data);
    EXPECT_NE(std::string(cnf.begin(), cnf.end()).find("cdrom0:\\SLPS_255.86;1"), std::string::npos);
}

TEST(SampleGameGenerator, TheProgramWritesWhatTheLibraryWrites) {
    TempDir byProgram, byLibrary;
    // No --scale is given, so this also checks that the program's default matches Scale::Tiny in
    // the library call below.
    test::runOk({QUORVEX_MKGAME_PATH, "--seed", "9", "--japanese", byProgram.path().string()});
    mkgame::writeSampleGame(mkgame::makeSampleGame(options(9, Scale::Tiny, false, true)), byLibrary.path());
    EXPECT_TRUE(filesBelow(byProgram.path()) == filesBelow(byLibrary.path()));

    // In order: no arguments, a seed that is no number, an unknown scale, a seed of 2^32 (one more
    // than uint32_t holds), an unknown option and two output names. Each must end with exit code 2
    // and the usage text on the error stream.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{},
                                                                                     {"--seed", "x", "out"},
                                                                                     {"--scale", "huge", "out"},
                                                                                     {"--seed", "4294967296", "out"},
                                                                                     {"--bogus", "out"},
                                                                                     {"a", "b"}}) {
        std::vector<std::string> argv{QUORVEX_MKGAME_PATH};
        argv.insert(argv.end(), bad.begin(), bad.end());
        test::RunResult result = test::run(argv);
        EXPECT_EQ(result.exitCode, 2) << (bad.empty() ? "" : bad[0]);
        EXPECT_NE(result.err.find("usage: quorvex-mkgame"), std::string::npos);
    }
}

TEST(SampleRun, EachRunWritesAFreshCopyAndNeverTheSampleImage) {
    const test::SampleGamePaths& sample = test::sampleGame();
    const auto original = test::readFile(sample.image);
    // Two bytes, far shorter than the real SYSTEM.CNF, so the later comparison also fails if the
    // old tail is still readable.
    const std::vector<uint8_t> changed{'X', 'Y'};
    // The second round matters most: it starts after the first has altered its output, and must
    // still find the original content.
    for (int round = 0; round < 2; ++round) {
        // Declared inside the loop, so each round constructs its own run and destroys it before
        // the next begins.
        test::SampleRun run;
        EXPECT_EQ(fs::current_path(), run.dir());
        EXPECT_TRUE(fs::is_directory("temp/root"));
        EXPECT_TRUE(fs::exists(kMoviePack) && fs::exists(kMoviePackUndub));
        ContainerPtr out = FS::output->get("SYSTEM.CNF");
        const auto before = out->readAll();
        out->close();
        EXPECT_TRUE(before == mkgame::materialise(sample.game.find("SYSTEM.CNF")->data));  // fresh each round
        auto source = std::make_shared<MemoryStream>(changed);
        FS::output->get("SYSTEM.CNF")->overwrite(*source, true);
        // Read the change back through a reopened output, so that it has to come from what was
        // written and not from state held by the earlier one.
        run.reopenOutput();
        ContainerPtr again = FS::output->get("SYSTEM.CNF");
        EXPECT_TRUE(again->readAll() == changed);
        again->close();
        // The input still gives the original bytes although the output of the same name has
        // changed.
        ContainerPtr in = FS::input->get("SYSTEM.CNF");
        EXPECT_TRUE(in->readAll() == before);
        in->close();
    }
    // Checked after both runs are gone, so writes made while they shut down would be noticed as
    // well.
    EXPECT_TRUE(test::readFile(sample.image) == original);
}

}  // namespace
}  // namespace quorvex
