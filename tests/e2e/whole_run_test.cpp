// Whole runs of the program on the tiny sample game: the patch from the
// terminal command, the same from the single-job options, interrupted and
// resumed runs. Every final image must be the one an uninterrupted run
// makes from an empty work area.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "app/check.h"
#include "app/disk_room.h"
#include "support/game_image.h"
#include "support/program.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "util/iso.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/file_stream.h"
#include "util/vfs/stream.h"
#include "util/vfs/window_stream.h"

namespace quorvex::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const kSuccess = "Iso del Orrathel generada satisfactoriamente en\n\n";

// Waits until the file exists and holds at least `bytes`; false after a
// minute.
bool waitForSize(const fs::path& file, uintmax_t bytes) {
    for (int i = 0; i < 600000; ++i) {
        std::error_code error;
        if (fs::file_size(file, error) >= bytes && !error) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// The sample game (made once per test program) and one uninterrupted run
// of `quorvex patch` on it from an empty work area.
struct Reference {
    TempDir dir;
    fs::path english;
    std::string englishDigest;
    std::string spanishDigest;
    std::chrono::duration<double> runTime{};
    std::string skipReason;  // why the whole run can't be seen yet
};

Reference* reference = nullptr;

// A program folder with the sample's movie packs beside the program.
void addMoviePacks(const ProgramDir& program) {
    for (const char* pack : {"quorvex-movies.pak", "quorvex-movies-undub.pak"})
        fs::copy_file(reference->dir / "game" / pack, program / pack);
}

// The sample game's image with a sparse tail of `tail` bytes, so that its
// duplication takes long enough to be interrupted; the checks only digest
// files inside it.
fs::path largeEnglish(uint64_t tail = 2ull << 30) {
    fs::path large = reference->dir / ("large-" + std::to_string(tail >> 20) + ".iso");
    if (!fs::exists(large)) {
        fs::copy_file(reference->english, large);
        fs::resize_file(large, fs::file_size(large) + tail);
    }
    return large;
}

// Empty when `image` is what a run makes of `large` (from largeEnglish):
// the small image's run and the tail of zeros after it (no job writes past
// the small image's end); else what differs.
std::string largeImageReport(const fs::path& image, const fs::path& large) {
    const uint64_t small = fs::file_size(reference->english);
    if (fs::file_size(image) != fs::file_size(large)) return "the sizes differ";
    auto file = std::make_shared<FileStream>(image, FileMode::Read);
    WindowStream head(file, 0, small);
    if (toHex(md5OfStream(head)) != reference->spanishDigest) return "the first bytes are not the small image's run";
    std::vector<uint8_t> buffer(4 << 20);
    file->setPosition(small);
    for (uint64_t at = small;;) {
        size_t n = file->read(buffer.data(), buffer.size());
        if (n == 0) return "";
        auto nonZero = std::find_if(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n),
                                    [](uint8_t byte) { return byte != 0; });
        if (nonZero != buffer.begin() + static_cast<std::ptrdiff_t>(n))
            return "byte " + std::to_string(at + static_cast<uint64_t>(nonZero - buffer.begin())) + " is not zero";
        at += n;
    }
}

// Every file of both image sets (the disc's root and the nine containers)
// with its place, size and digest, one line each.
std::string imageSetListing(const fs::path& image) {
    ContainerPtr set = FS::setOrrathelIsos(image.string(), true);
    std::string listing;
    std::function<void(const ContainerPtr&, const std::string&)> walk = [&](const ContainerPtr& node,
                                                                            const std::string& path) {
        for (const ContainerPtr& child : node->children()) {
            if (child->name.empty() || child->name == "." || child->name == "..") continue;
            std::string childPath = path.empty() ? child->name : path + "/" + child->name;
            auto* entry = dynamic_cast<IsoEntry*>(child.get());
            if (child->isFile()) {
                // Left open: a container file's stream is the one its mount
                // reads through; the image's closing closes them all.
                // The root container's own bytes are compared file by file,
                // through its mount.
                std::string digest =
                    childPath == "TO7ROOT.CVM" ? "-" : toHex(md5OfStream(*child->open(FileMode::Read)));
                listing += childPath + " " + std::to_string(entry ? entry->record.extent() : 0) + " " +
                           std::to_string(child->size()) + " " + digest + "\n";
            } else {
                walk(child, childPath);
            }
        }
    };
    walk(set, "");
    FS::closeImage(set);
    return listing;
}

// Empty when both images hold the same files at the same places and every
// byte outside the root container is the same; else what differs.
std::string sameImageReport(const fs::path& a, const fs::path& b) {
    std::istringstream listingA(imageSetListing(a)), listingB(imageSetListing(b));
    std::string lineA, lineB, differences;
    for (;;) {
        bool moreA = static_cast<bool>(std::getline(listingA, lineA));
        bool moreB = static_cast<bool>(std::getline(listingB, lineB));
        if (!moreA && !moreB) break;
        if (lineA != lineB) differences += "  " + lineA + "\n  " + lineB + "\n";
        lineA.clear();
        lineB.clear();
    }
    if (!differences.empty()) return "the files differ:\n" + differences;
    ContainerPtr set = FS::setOrrathelIsos(a.string(), true);
    auto* root = dynamic_cast<IsoEntry*>(set->get("TO7ROOT.CVM").get());
    uint64_t rootStart = uint64_t(root->record.extent()) * 2048, rootEnd = rootStart + root->record.size();
    FS::closeImage(set);
    std::vector<uint8_t> bytesA = readFile(a), bytesB = readFile(b);
    if (bytesA.size() != bytesB.size()) return "the sizes differ";
    for (uint64_t i = 0; i < bytesA.size(); ++i)
        if (bytesA[i] != bytesB[i] && (i < rootStart || i >= rootEnd))
            return "byte " + std::to_string(i) + " differs, outside the root container";
    return "";
}

class WholeRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        reference = new Reference;
#ifndef QUORVEX_MKGAME_PATH
        reference->skipReason = "the sample game's generator (quorvex-mkgame) is not built";
#else
        runOk({QUORVEX_MKGAME_PATH, "--scale", "tiny", (reference->dir / "game").string()});
        reference->english = reference->dir / "game" / "english.iso";
        reference->englishDigest = md5sumOf(reference->english);
        ProgramDir program;
        addMoviePacks(program);
        auto started = std::chrono::steady_clock::now();
        RunResult r =
            run({program.program(), "patch", reference->english.string(), (program / "spanish.iso").string()});
        reference->runTime = std::chrono::steady_clock::now() - started;
        std::string errors = program.log("stderr.txt");
        if (r.exitCode != 0 && contains(errors, "not built yet")) {
            reference->skipReason = "a job is not built yet: " + errors;
            return;
        }
        ASSERT_EQ(r.exitCode, 0) << errors << program.log("stdout.txt");
        reference->spanishDigest = md5sumOf(program / "spanish.iso");
#endif
    }
    static void TearDownTestSuite() {
        delete reference;
        reference = nullptr;
    }

    void SetUp() override {
        if (!reference->skipReason.empty()) GTEST_SKIP() << reference->skipReason;
        ASSERT_FALSE(reference->spanishDigest.empty());
    }

    // Runs `quorvex patch` to the end in `program`; its exit code.
    static int patch(const ProgramDir& program, const fs::path& english) {
        return run({program.program(), "patch", english.string(), (program / "spanish.iso").string()}).exitCode;
    }
};

TEST_F(WholeRunTest, PatchAndTheSingleJobOptionsMakeTheSameImageAndLeaveTheInputAlone) {
    const auto modified = fs::last_write_time(reference->english);
    ProgramDir byPatch;
    addMoviePacks(byPatch);
    RunResult r = run({byPatch.program(), "patch", reference->english.string(), (byPatch / "spanish.iso").string()});
    ASSERT_EQ(r.exitCode, 0) << byPatch.log("stderr.txt");
    EXPECT_TRUE(contains(byPatch.log("stdout.txt"), std::string("Ok\n") + kSuccess)) << byPatch.log("stdout.txt");
    EXPECT_EQ(byPatch.log("stderr.txt"), "");
    EXPECT_EQ(md5sumOf(byPatch / "spanish.iso"), reference->spanishDigest);

    // "all" and then "regenroot", with the paths of "isopath.txt". "all"
    // writes the root container's files in place before the repacking lays
    // them out again, and the repacking leaves the rest of a file's last
    // sector as it was: the two images hold the same files at the same
    // places, and differ at most in those unused sector tails.
    ProgramDir byOptions;
    addMoviePacks(byOptions);
    writeFile(byOptions / "isopath.txt", reference->english.string() + "\nspanish.iso\n");
    for (const char* option : {"all", "regenroot"}) {
        RunResult step = run({byOptions.program(), option});
        ASSERT_EQ(step.exitCode, 0) << option << ": " << byOptions.log("stderr.txt");
    }
    EXPECT_EQ(sameImageReport(byPatch / "spanish.iso", byOptions / "spanish.iso"), "");

    EXPECT_EQ(md5sumOf(reference->english), reference->englishDigest);
    EXPECT_EQ(fs::last_write_time(reference->english), modified);

    // Every job left its mark: the executable and each container a job
    // writes differ from the English image; the music is untouched.
    ContainerPtr english = FS::setOrrathelIsos(reference->english.string(), true);
    ContainerPtr spanish = FS::setOrrathelIsos((byPatch / "spanish.iso").string(), true);
    auto digest = [](const ContainerPtr& image, const char* file) {
        ContainerPtr entry = image->get(file);
        std::string hex = toHex(md5OfStream(*entry->open(FileMode::Read)));
        entry->close();
        return hex;
    };
    for (const char* changed : {"SLUS_213.86", "VI7REZ.ARO", "TO7NPC.CVM", "TO7SE.CVM", "TO7EV.CVM", "TO7MAP.CVM",
                                "TO7MOV.CVM", "TO7FIELD.CVM", "TO7ROOT.CVM"})
        EXPECT_NE(digest(english, changed), digest(spanish, changed)) << changed;
    EXPECT_EQ(digest(english, "TO7BGM.CVM"), digest(spanish, "TO7BGM.CVM"));
    FS::closeImage(english);
    FS::closeImage(spanish);
}

TEST_F(WholeRunTest, AnOutputOnAFileSystemWithoutRoomIsRefusedBeforeTheCopy) {
#ifdef _WIN32
    GTEST_SKIP() << "the small file system is a Linux mount namespace's";
#endif
    if (!haveProgram("unshare")) GTEST_SKIP() << "unshare (util-linux) is not installed";
    ProgramDir program;
    addMoviePacks(program);
    const fs::path small = program / "small";
    fs::create_directory(small);
    // A file system of 4 MiB, of its own mount namespace, for the output;
    // what the program left there is listed before the namespace ends.
    const char* script =
        "mount -t tmpfs -o size=4m quorvex-room \"$0\" || exit 99; \"$1\" patch \"$2\" \"$0/spanish.iso\"; code=$?; "
        "ls -A \"$0\"; exit $code";
    RunResult r = run({"unshare", "--map-root-user", "--mount", "sh", "-c", script, small.string(), program.program(),
                       reference->english.string()});
    if (r.exitCode == 99 || contains(r.err, "unshare:")) GTEST_SKIP() << "no mount namespace here: " << r.err;
    EXPECT_EQ(r.exitCode, 1);
    const std::string expected = "Error: No hay espacio suficiente para la imagen de salida '" +
                                 (small / "spanish.iso").string() + "': la copia necesita " +
                                 sizeText(fs::file_size(reference->english)) + " y en su disco quedan ";
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, "y en su disco quedan 4.194.304 bytes (4,0 MB) libres.")) << r.err;
    EXPECT_EQ(r.out, "") << "the program left files on the small file system";
    EXPECT_FALSE(contains(program.log("stdout.txt"), "Duplicando iso")) << program.log("stdout.txt");
}

TEST_F(WholeRunTest, OnAFileSystemThatSharesExtentsTheOutputIsACloneAndTheSameImage) {
#ifdef _WIN32
    GTEST_SKIP() << "the file system is a Linux loop mount";
#endif
    for (const char* needed : {"unshare", "mkfs.xfs", "filefrag"})
        if (!haveProgram(needed)) GTEST_SKIP() << needed << " is not installed";
    ProgramDir program;
    addMoviePacks(program);
    // An XFS with shared extents in a file, mounted in a mount namespace of
    // its own (the loop device goes with it); the input and the output on
    // it. The output's extents shared with the input after the run show the
    // clone, the rest are what the jobs wrote.
    const char* script =
        "truncate -s 512m \"$0/xfs.img\" && mkfs.xfs -q -m reflink=1 \"$0/xfs.img\" && mkdir \"$0/xfs\" && "
        "mount -o loop \"$0/xfs.img\" \"$0/xfs\" || exit 99; cp \"$2\" \"$0/xfs/english.iso\" || exit 98; "
        "\"$1\" patch \"$0/xfs/english.iso\" \"$0/xfs/spanish.iso\"; code=$?; "
        "md5sum <\"$0/xfs/spanish.iso\" | cut -d' ' -f1; filefrag -v \"$0/xfs/spanish.iso\" | grep -c shared; "
        "exit $code";
    RunResult r = run({"unshare", "--mount", "sh", "-c", script, program.path().string(), program.program(),
                       reference->english.string()});
    if (r.exitCode == 99 || contains(r.err, "unshare:")) GTEST_SKIP() << "no XFS loop mount here: " << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err << program.log("stderr.txt");
    EXPECT_TRUE(contains(program.log("stdout.txt"), std::string("Ok\n") + kSuccess)) << program.log("stdout.txt");
    std::istringstream lines(r.out);
    std::string digest, sharedExtents;
    std::getline(lines, digest);
    std::getline(lines, sharedExtents);
    EXPECT_EQ(digest, reference->spanishDigest);
    EXPECT_GT(std::stoi(sharedExtents), 0) << "the output was copied, not cloned: " << r.out;
}

TEST_F(WholeRunTest, KilledAtRandomMomentsAndResumedItMakesTheSameImage) {
    const unsigned seed = std::random_device{}();
    std::printf("kill-and-resume seed: %u\n", seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    // An image with a tail, so that the copy made behind the jobs runs
    // about as long as they do and the kills land in both. One
    // uninterrupted run first, for its length.
    const fs::path english = largeEnglish(768ull << 20);
    const auto modified = fs::last_write_time(english);
    ProgramDir whole;
    addMoviePacks(whole);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(patch(whole, english), 0) << whole.log("stderr.txt");
    const std::chrono::duration<double> runTime = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(largeImageReport(whole / "spanish.iso", english), "");
    fs::remove(whole / "spanish.iso");
    // Moments spread over that run's length (and a little past the resumed
    // runs' start, which may skip finished work).
    const double span = std::max(0.05, runTime.count());
    std::uniform_real_distribution<double> moment(0, span);
    ProgramDir program;
    addMoviePacks(program);
    std::string kills;
    for (int kill = 0; kill < 10; ++kill) {
        double after = moment(random);
        kills += " " + std::to_string(after);
        pid_t pid =
            startInBackground({program.program(), "patch", english.string(), (program / "spanish.iso").string()});
        std::this_thread::sleep_for(std::chrono::duration<double>(after));
        killNow(pid);
        waitForExit(pid);
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after (s):" + kills);
    int exitCode = -1;
    for (int attempt = 0; attempt < 3 && exitCode != 0; ++attempt) exitCode = patch(program, english);
    ASSERT_EQ(exitCode, 0) << program.log("stderr.txt");
    EXPECT_EQ(largeImageReport(program / "spanish.iso", english), "");
    EXPECT_EQ(fs::last_write_time(english), modified);
    EXPECT_EQ(md5sumOf(reference->english), reference->englishDigest);
}

TEST_F(WholeRunTest, CtrlCDuringTheDuplicationOrAJobEndsCancelledAndARerunSucceeds) {
    struct Case {
        const char* name;
        bool large;           // the image with the sparse tail
        bool duringCopy;      // interrupted once the copy has begun; else once the output is whole
    };
    const Case cases[] = {
        // The copy of the large image runs behind the jobs.
        {"duplication", true, true},
        // Right after the duplication, as the jobs begin.
        {"jobs", false, false},
    };
    if (!haveTerminals()) GTEST_SKIP() << "needs a pseudo-terminal";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramDir program;
        addMoviePacks(program);
        fs::path english = c.large ? largeEnglish() : reference->english;
        std::string englishDigest = c.large ? md5sumOf(english) : reference->englishDigest;
        const std::string spanish = (program / "spanish.iso").string();
        TerminalRun r = runOnTerminal({program.program(), "patch", english.string(), spanish}, [&](TerminalUser& user) {
            if (c.duringCopy) {
                EXPECT_TRUE(program.waitForCopy());
            } else {
                EXPECT_TRUE(waitForSize(spanish, fs::file_size(english)));
            }
            interrupt(user.pid());
        });
        EXPECT_EQ(r.exitCode, 1) << r.screen;
        // A fresh folder has nothing to go on from.
        EXPECT_FALSE(contains(r.screen, "Se continúa el parcheo anterior")) << r.screen;
        EXPECT_TRUE(contains(r.screen, "Cancelado. La próxima ejecución seguirá donde se ha quedado esta."))
            << r.screen;
        EXPECT_FALSE(contains(r.screen, kSuccess));
        EXPECT_TRUE(contains(program.log("stdout.txt"), "Cancelado\n"));
        EXPECT_EQ(md5sumOf(english), englishDigest);

        TerminalRun rerun = runOnTerminal({program.program(), "patch", english.string(), spanish});
        EXPECT_EQ(rerun.exitCode, 0) << rerun.screen;
        // The rerun says first that it goes on from the cancelled run: the
        // jobs' work stays, and so does the copy behind them.
        EXPECT_EQ(rerun.screen.rfind("Se continúa el parcheo anterior: lo ya hecho no se repite.\r\n", 0), 0u)
            << rerun.screen;
        EXPECT_TRUE(contains(rerun.screen, "Imagen en español: '" + spanish + "'")) << rerun.screen;
        if (c.large) {
            EXPECT_EQ(largeImageReport(program / "spanish.iso", english), "");
        } else {
            EXPECT_EQ(md5sumOf(program / "spanish.iso"), reference->spanishDigest);
        }
    }
}

// The work area belongs to the image it was made from: a run in the same
// folder on an image that differs in 16 bytes of a file the jobs copy
// (it passes the input check) makes that image's translation, not the
// first one's again.
TEST_F(WholeRunTest, AnotherImageInTheSameFolderGetsItsOwnTranslation) {
    const fs::path edited = reference->dir / "edited.iso";
    fs::copy_file(reference->english, edited, fs::copy_options::overwrite_existing);
    {
        ContainerPtr set = FS::setOrrathelIsos(edited.string(), false);
        StreamPtr file = set->get("root/SYS030.DAT")->open(FileMode::ReadWrite);
        file->seek(100, SeekOrigin::Start);
        const std::vector<uint8_t> changed(16, 0xEE);
        file->writeExact(changed.data(), changed.size());
        FS::closeImage(set);
    }
    ProgramDir clean;
    addMoviePacks(clean);
    ASSERT_EQ(patch(clean, edited), 0) << clean.log("stderr.txt");
    const std::string editedDigest = md5sumOf(clean / "spanish.iso");
    ASSERT_NE(editedDigest, reference->spanishDigest);

    ProgramDir program;
    addMoviePacks(program);
    ASSERT_EQ(patch(program, reference->english), 0) << program.log("stderr.txt");
    EXPECT_EQ(md5sumOf(program / "spanish.iso"), reference->spanishDigest);
    ASSERT_EQ(patch(program, edited), 0) << program.log("stderr.txt");
    EXPECT_EQ(md5sumOf(program / "spanish.iso"), editedDigest);
    EXPECT_TRUE(contains(program.log("stdout.txt"), "emptied before the jobs: it was made from another input image"))
        << program.log("stdout.txt");
    // And back.
    ASSERT_EQ(patch(program, reference->english), 0) << program.log("stderr.txt");
    EXPECT_EQ(md5sumOf(program / "spanish.iso"), reference->spanishDigest);
}

// A damaged container no job needs (the music) leaves the run whole; one a
// job needs is named in the error the player sees.
TEST_F(WholeRunTest, ADamagedContainerCostsOnlyWhatNeedsItAndIsNamed) {
    const std::vector<uint8_t> damage = {'X', 'X', 'X', 'X'};
    const fs::path music = reference->dir / "music.iso";
    fs::copy_file(reference->english, music, fs::copy_options::overwrite_existing);
    overwriteRootFile(music, "TO7BGM.CVM", 0, damage);
    ProgramDir program;
    addMoviePacks(program);
    ASSERT_EQ(patch(program, music), 0) << program.log("stderr.txt");
    EXPECT_TRUE(contains(program.log("stdout.txt"), "FS.setOrrathelIsos::error(Can't read the container 'TO7BGM.CVM'"))
        << program.log("stdout.txt");
    // Everything else is the translation of the intact image.
    overwriteRootFile(program / "spanish.iso", "TO7BGM.CVM", 0, {'C', 'V', 'M', 'H'});
    EXPECT_EQ(md5sumOf(program / "spanish.iso"), reference->spanishDigest);

    const fs::path skits = reference->dir / "skits.iso";
    fs::copy_file(reference->english, skits, fs::copy_options::overwrite_existing);
    overwriteRootFile(skits, "TO7SE.CVM", 0, damage);
    ProgramDir other;
    addMoviePacks(other);
    EXPECT_EQ(patch(other, skits), 1);
    EXPECT_TRUE(contains(other.log("stderr.txt"), "Can't read the container 'TO7SE.CVM' of '" + skits.string() + "'"))
        << other.log("stderr.txt");
}

}  // namespace
}  // namespace quorvex::test
