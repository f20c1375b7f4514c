// The work area against images made by xorriso and read back by isoinfo.
#include "util/tocommon/run/work_area.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/check.h"
#include "support/copy_pace.h"
#include "support/error_of.h"
#include "support/game_image.h"
#include "support/pfs_archive.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/iso.h"
#include "util/tocommon/run/background_copy.h"
#include "util/tocommon/run/host_copy.h"
#include "util/tocommon/run/progress.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::FakeGameImage;

constexpr uint64_t MiB = 1024 * 1024;

// One progress notification, as the listener saw its innermost stage.
struct Seen {
    std::string label;
    int64_t position;
    int64_t total;
};

class WorkArea : public ::testing::Test {
protected:
    void SetUp() override {
        FS::initialise(std::make_shared<FileContainer>());
        startRun();
        Progress::listener = [this](std::vector<ProgressEntry> stages, int) {
            if (stages.empty()) return;
            seen.push_back({stages.back().label, stages.back().position, stages.back().total});
            if (stages.back().label != "Duplicando iso" || stages.back().total != 100) return;
            if (duringCopy) duringCopy();
            if (cancelAfterFirstCopyUpdate) requestCancel();
        };
    }
    void TearDown() override {
        FS::copyPace.reset();
        Progress::listener = nullptr;
        FS::input.reset();
        FS::output.reset();
    }

    // The duplication stage's positions, in order.
    std::vector<int64_t> copyPositions() const {
        std::vector<int64_t> positions;
        for (const Seen& s : seen)
            if (s.label == "Duplicando iso" && s.total == 100) positions.push_back(s.position);
        return positions;
    }
    bool copyStageOpened() const {
        return std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.label == "Duplicando iso"; });
    }

    test::TempDir dir{true};
    FakeGameImage game = test::orrathelImage();
    std::vector<Seen> seen;
    bool cancelAfterFirstCopyUpdate = false;
    std::function<void()> duringCopy;
};

// The access modes (O_RDONLY, O_WRONLY, O_RDWR) of this process's open
// descriptors of `path`.
std::vector<int> accessModesOf(const fs::path& path) {
    std::vector<int> modes;
    const fs::path target = fs::canonical(path);
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        fs::path linked = fs::read_symlink(entry.path(), error);
        if (error || linked != target) continue;
        int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFL);
        if (flags >= 0) modes.push_back(flags & O_ACCMODE);
    }
    return modes;
}

std::string bytesToString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(WorkArea, StartUpMakesTheWorkDirectoriesAndPlaceholders) {
    for (const char* d : {"temp", "logs", "temp/map", "temp/se", "temp/btl", "temp/root"})
        EXPECT_TRUE(fs::is_directory(d)) << d;
    ASSERT_TRUE(FS::temp);
    EXPECT_EQ(FS::temp->path, "temp");
    ASSERT_TRUE(FS::input && FS::output && FS::patch);
    EXPECT_TRUE(FS::input->children().empty());
    // A second start-up over existing directories is no error.
    EXPECT_NO_THROW(FS::initialise(std::make_shared<FileContainer>()));
}

TEST_F(WorkArea, StartUpKeepsTheArchiveUnpackedBeforeIt) {
    auto archive = std::make_shared<FileContainer>("archive");
    FS::patch = archive;  // as the embedded archive's module initialiser leaves it
    FS::initialise();
    EXPECT_EQ(FS::patch, archive);
    EXPECT_TRUE(FS::input->children().empty());
}

TEST_F(WorkArea, MountsTheNineContainersInOrder) {
    test::buildGameImage(game, "game.iso");
    testing::internal::CaptureStdout();
    FS::openInput("game.iso");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("FS.setOrrathelIsos::error"), std::string::npos) << out;

    std::vector<std::string> mounts;
    for (const ContainerPtr& child : FS::input->children())
        if (dynamic_cast<MountContainer*>(child.get())) mounts.push_back(child->name);
    EXPECT_EQ(mounts, (std::vector<std::string>{"npc", "btl", "ev", "map", "mov", "bgm", "root", "se", "field"}));

    // Every file of the disc and of every container is reached by its path.
    for (const test::FakeFile& file : game.files)
        EXPECT_EQ(FS::input->get(file.path)->readAll(), file.bytes) << file.path;
    for (const OrrathelMount& mount : orrathelMounts) {
        for (const test::FakeFile& file : game.container(mount.file).files) {
            std::string path = std::string(mount.name) + "/" + file.path;
            EXPECT_EQ(FS::input->get(path)->readAll(), file.bytes) << path;
        }
    }
}

// A container that can't be mounted costs only its own mount: the others
// are all there, and a path through the broken one names it.
TEST_F(WorkArea, AContainerThatCannotBeMountedLeavesOnlyItselfOutAndIsNamed) {
    struct Case {
        const char* name;
        const char* container;  // the broken one
        const char* mount;
        std::function<void(const fs::path&)> damage;
        const char* reason;  // part of the message
    };
    const Case cases[] = {
        {"missing", "TO7SE.CVM", "se", {}, "File 'TO7SE.CVM' doesn't exists in '/'"},
        {"header overwritten", "TO7BGM.CVM", "bgm",
         [](const fs::path& image) {
             test::overwriteRootFile(image, "TO7BGM.CVM", 0, {'X', 'X', 'X', 'X'});
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGameImage damaged = game;
        if (!c.damage) damaged.removeContainer(c.container);
        test::buildGameImage(damaged, "game.iso");
        if (c.damage) c.damage("game.iso");
        testing::internal::CaptureStdout();
        FS::openInput("game.iso");
        std::string out = testing::internal::GetCapturedStdout();
        for (const OrrathelMount& mount : orrathelMounts)
            EXPECT_EQ(FS::input->exists(mount.name), std::string(mount.name) != c.mount) << mount.name;
        const std::string expected = std::string("Can't read the container '") + c.container + "' of 'game.iso': ";
        EXPECT_EQ(out.rfind("FS.setOrrathelIsos::error(" + expected, 0), 0u) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        // The mounts after the broken one are usable; the broken one says
        // which container it is.
        EXPECT_EQ(FS::input->get("root/TOAEND_US.TXT")->readAll(), game.file("root/TOAEND_US.TXT").bytes);
        EXPECT_EQ(FS::input->get("field/FIELD.BIN")->readAll(), game.file("field/FIELD.BIN").bytes);
        std::string message = test::errorOf([&] { FS::input->get(std::string(c.mount) + "/ANY.BIN"); });
        EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
        FS::closeImage(FS::input);
    }
}

TEST_F(WorkArea, ASecondOpenInputReleasesThePreviousSet) {
    test::buildGameImage(game, "game.iso");
    fs::copy_file("game.iso", "other.iso");
    FS::openInput("game.iso");
    ContainerPtr first = FS::input;
    auto* firstImage = dynamic_cast<Iso*>(first.get());
    ASSERT_TRUE(firstImage);
    ASSERT_TRUE(firstImage->image->isOpen());
    FS::openInput("other.iso");
    EXPECT_NE(FS::input, first);
    EXPECT_FALSE(firstImage->image->isOpen());
    EXPECT_TRUE(FS::input->exists("SLUS_213.86"));
}

TEST_F(WorkArea, TheInputIsOpenedForReadingOnly) {
    test::buildGameImage(game, "game.iso");
    FS::openInput("game.iso");
    auto* image = dynamic_cast<Iso*>(FS::input.get());
    ASSERT_TRUE(image);
    uint8_t byte = 0;
    EXPECT_THROW(image->image->write(&byte, 1), Error);
    StreamPtr executable = FS::input->get("SLUS_213.86")->open(FileMode::ReadWrite);
    EXPECT_THROW(executable->writeExact(&byte, 1), Error);
}

TEST_F(WorkArea, AnOutputThatCannotBeOpenedForWritingSaysSo) {
    test::buildGameImage(game, "game.iso");
    fs::create_directory("out.iso");  // exists, so no copy; no host opens a directory for writing
    FS::openInput("game.iso");
    try {
        FS::openOutput("game.iso", "out.iso");
        FAIL() << "opened";
    } catch (const Error& error) {
        std::string message = error.what();
        EXPECT_NE(message.find("out.iso"), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with(" (for write)")) << message;
    }
}

TEST_F(WorkArea, AMissingDestinationIsCopiedBehindTheOutputSetFrom0To100) {
    // 150 MiB: three 64 MiB pieces; the tail is sparse, so the image costs
    // neither disc space nor time to make.
    test::buildGameImage(game, "game.iso", 150 * MiB);
    auto pace = std::make_shared<test::HeldCopyPace>();
    FS::copyPace = pace;
    FS::openInput("game.iso");
    FS::openOutput("game.iso", "out.iso");
    // Nothing copied yet: made at its full size, the output set mounted and
    // writable, its files the input's.
    EXPECT_FALSE(copyStageOpened());
    EXPECT_EQ(fs::file_size("out.iso"), fs::file_size("game.iso"));
    EXPECT_TRUE(FS::output->exists("field"));
    EXPECT_EQ(FS::output->get("btl/BTL_USU.BIN")->readAll(), game.file("btl/BTL_USU.BIN").bytes);
    // The wait lets one more piece through at every update.
    uint64_t allowed = 0;
    duringCopy = [&] { pace->allow(++allowed); };
    FS::finishOutput();
    EXPECT_EQ(copyPositions(), (std::vector<int64_t>{0, 42, 85, 100}));
    EXPECT_TRUE(Progress::stages.empty());
    EXPECT_EQ(test::md5sumOf(fs::path("out.iso")), test::md5sumOf(fs::path("game.iso")));
    EXPECT_FALSE(fs::exists(copyRecordPath("temp", "out.iso")));
    // Done: a second wait returns at once, and the next opening of the same
    // destination copies nothing.
    FS::finishOutput();
    seen.clear();
    FS::openOutput("game.iso", "out.iso");
    FS::finishOutput();
    EXPECT_FALSE(copyStageOpened());
}

TEST_F(WorkArea, ADestinationOfTheSameSizeIsNotCopiedAgain) {
    test::buildGameImage(game, "game.iso");
    fs::copy_file("game.iso", "out.iso");
    // Work of an earlier run in the output: the executable's first bytes.
    const std::vector<uint8_t> earlier(64, 0xEE);
    std::vector<uint8_t> image = test::readFile("out.iso");
    const std::vector<uint8_t>& original = game.file("SLUS_213.86").bytes;
    auto at = std::search(image.begin(), image.end(), original.begin(), original.begin() + 64);
    ASSERT_NE(at, image.end());
    std::copy(earlier.begin(), earlier.end(), at);
    test::writeFile("out.iso", image);
    FS::openInput("game.iso");
    FS::openOutput("game.iso", "out.iso");
    EXPECT_FALSE(copyStageOpened());
    std::vector<uint8_t> executable = FS::output->get("SLUS_213.86")->readAll();
    EXPECT_EQ(std::vector<uint8_t>(executable.begin(), executable.begin() + 64), earlier);
}

TEST_F(WorkArea, ADestinationOfAnotherSizeIsCopiedAfresh) {
    test::buildGameImage(game, "game.iso");
    test::writeFile("out.iso", std::string("an older, shorter image"));
    FS::openInput("game.iso");
    FS::openOutput("game.iso", "out.iso");
    FS::finishOutput();
    EXPECT_TRUE(copyStageOpened());
    EXPECT_EQ(test::readFile("out.iso"), test::readFile("game.iso"));
}

TEST_F(WorkArea, CancellingTheWaitStopsTheCopyAndTheNextOpeningResumesIt) {
    test::buildGameImage(game, "game.iso", 150 * MiB);
    auto pace = std::make_shared<test::HeldCopyPace>();
    pace->allow(1);
    FS::copyPace = pace;
    cancelAfterFirstCopyUpdate = true;
    FS::openInput("game.iso");
    FS::openOutput("game.iso", "out.iso");
    try {
        FS::finishOutput();
        FAIL() << "not cancelled";
    } catch (const Error& error) {
        EXPECT_TRUE(error.silent()) << error.what();
    }
    EXPECT_TRUE(runStopped);
    EXPECT_EQ(copyPositions().size(), 1u);
    EXPECT_TRUE(Progress::stages.empty());  // the stage closed on the way out
    // Closing the output set stops the copier; the record of what it copied
    // stays, and the file keeps its full size.
    FS::closeImage(FS::output);
    EXPECT_TRUE(pace->interrupted());
    EXPECT_TRUE(fs::exists(copyRecordPath("temp", "out.iso")));
    EXPECT_EQ(fs::file_size("out.iso"), fs::file_size("game.iso"));

    FS::copyPace.reset();
    cancelAfterFirstCopyUpdate = false;
    startRun();
    FS::openOutput("game.iso", "out.iso");
    FS::finishOutput();
    EXPECT_EQ(test::md5sumOf(fs::path("out.iso")), test::md5sumOf(fs::path("game.iso")));
    EXPECT_FALSE(fs::exists(copyRecordPath("temp", "out.iso")));
}

TEST_F(WorkArea, ASourceThatShrinksWhileItIsCopiedFailsTheCopy) {
    test::buildGameImage(game, "game.iso", 150 * MiB);
    const uint64_t size = fs::file_size("game.iso");
    // The first piece goes through; the source is cut to it before the
    // copier may go on.
    auto pace = std::make_shared<test::HeldCopyPace>();
    pace->allow(1);
    FS::copyPace = pace;
    FS::openInput("game.iso");
    FS::openOutput("game.iso", "out.iso");
    // Cut once the wait shows the first piece copied (the wait's first
    // update may come before it or after it).
    bool cut = false;
    duringCopy = [&] {
        if (!cut && copyPositions().back() > 0) {
            cut = true;
            fs::resize_file("game.iso", kDuplicationBlock);
            pace->allowAll();
        }
    };
    EXPECT_EQ(test::errorOf([] { FS::finishOutput(); }),
              strprintf("'game.iso' ended after %llu of %llu bytes while it was copied",
                        static_cast<unsigned long long>(kDuplicationBlock), static_cast<unsigned long long>(size)));
    EXPECT_TRUE(cut);
}

TEST_F(WorkArea, OneFileUnderTwoNamesIsRefused) {
    test::writeFile("a.iso", std::string("image"));
    test::writeFile("b.iso", std::string("image"));  // same content, another file
    fs::create_directory("sub");
    fs::create_symlink(fs::absolute("a.iso"), "link.iso");
    fs::create_hard_link("a.iso", "hard.iso");
    const std::string absolute = fs::absolute("a.iso").string();
    struct Case {
        std::string source, destination;
        bool same;
    };
    const Case cases[] = {
        {"a.iso", "a.iso", true},
        {"./a.iso", "a.iso", true},
        {"a.iso", absolute, true},
        {"sub/../a.iso", "a.iso", true},
        {"a.iso", "link.iso", true},
        {"hard.iso", "a.iso", true},
        {"missing.iso", "missing.iso", true},
        {"a.iso", "b.iso", false},
        {"a.iso", "new.iso", false},
        {"a.iso", "sub/a.iso", false},
    };
    for (const Case& c : cases) {
        try {
            FS::checkDistinct(c.source, c.destination);
            EXPECT_FALSE(c.same) << c.source << " " << c.destination;
        } catch (const Error& error) {
            EXPECT_TRUE(c.same) << c.source << " " << c.destination;
            EXPECT_STREQ(error.what(), "El archivo de origen y de destino no debe coincidir.");
        }
    }
    // Nothing was opened or made.
    EXPECT_FALSE(fs::exists("new.iso"));
    EXPECT_TRUE(FS::input->children().empty());
}

TEST_F(WorkArea, OpenOutputRefusesTheInputAsItsDestination) {
    test::buildGameImage(game, "game.iso");
    fs::create_hard_link("game.iso", "same.iso");
    const std::string md5 = test::md5sumOf(fs::path("game.iso"));
    // The same size as the source, so without the guard the input itself
    // would be opened for writing as the output image.
    for (const char* destination : {"game.iso", "./game.iso", "same.iso"}) {
        try {
            FS::openOutput("game.iso", destination);
            FAIL() << destination << " was opened as the output";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "El archivo de origen y de destino no debe coincidir.") << destination;
        }
        EXPECT_TRUE(FS::output->children().empty()) << destination;
    }
    EXPECT_FALSE(copyStageOpened());
    EXPECT_EQ(test::md5sumOf(fs::path("game.iso")), md5);
}

struct FileState {
    std::string md5;
    struct timespec modified;
};

FileState stateOf(const fs::path& path) {
    struct stat status;
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return {test::md5sumOf(path), status.st_mtim};
}

TEST_F(WorkArea, TheInputStaysUntouchedByDuplicationAndEdits) {
    test::buildGameImage(game, "game.iso");
    // A modification time in the past, so that any write would show.
    test::runOk({"touch", "-d", "2020-01-02 03:04:05.123456789", "game.iso"});
    FileState before = stateOf("game.iso");

    // Three descriptors of the input while it is copied (the input set's,
    // the copier's and the one serving the output set's reads of what is
    // not yet copied), all read-only.
    auto pace = std::make_shared<test::HeldCopyPace>();
    FS::copyPace = pace;
    std::vector<int> modesDuringCopy;
    duringCopy = [&] {
        if (modesDuringCopy.empty()) modesDuringCopy = accessModesOf("game.iso");
        pace->allowAll();
    };
    FS::openInput("game.iso");
    EXPECT_EQ(accessModesOf("game.iso"), std::vector<int>{O_RDONLY});
    // The input checks, with the made-up image's digests as the known ones.
    expectedDigests.clear();
    for (const char* path : {"SLUS_213.86", "root/OV_PDVD_BTL_US.OVL", "root/OV_PDVD_SKIT_US.OVL"})
        expectedDigests.push_back({path, {digestFromHex(test::md5sumOf(game.file(path).bytes))}});
    test::writeMoviePack(kMoviePack);
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(checkInputImage(nullptr));
    testing::internal::GetCapturedStdout();
    FS::openOutput("game.iso", "out.iso");
    // Edits of the output: an executable patch and a bounded overlay
    // replacement inside the root container.
    const std::vector<uint8_t> patch(100, 0x5A);
    StreamPtr executable = FS::output->get("SLUS_213.86")->open(FileMode::ReadWrite);
    executable->setPosition(1000);
    executable->writeExact(patch);
    FS::output->get("SLUS_213.86")->close();
    std::vector<uint8_t> overlay = game.file("root/OV_PDVD_BTL_US.OVL").bytes;
    std::reverse(overlay.begin(), overlay.end());
    MemoryStream replacement(overlay);
    EXPECT_EQ(FS::output->get("root/OV_PDVD_BTL_US.OVL")->overwrite(replacement, true), overlay.size());
    // Reading the input as the jobs do.
    EXPECT_EQ(FS::input->get("root/OV_PDVD_BTL_US.OVL")->readAll(), game.file("root/OV_PDVD_BTL_US.OVL").bytes);
    FS::finishOutput();
    EXPECT_EQ(modesDuringCopy, (std::vector<int>{O_RDONLY, O_RDONLY, O_RDONLY}));
    FS::closeImage(FS::input);
    FS::closeImage(FS::output);

    FileState after = stateOf("game.iso");
    EXPECT_EQ(after.md5, before.md5);
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
    // The edits are in the output, as another reader sees it.
    std::string written = test::runOk({"isoinfo", "-i", "out.iso", "-x", "/SLUS_213.86;1"});
    std::vector<uint8_t> expected = game.file("SLUS_213.86").bytes;
    std::copy(patch.begin(), patch.end(), expected.begin() + 1000);
    EXPECT_EQ(written, bytesToString(expected));
}

}  // namespace
}  // namespace quorvex
