// The work area against images made by xorriso and read back by isoinfo.
#include "util/tocommon/work_area.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/check.h"
#include "support/game_image.h"
#include "support/pfs_archive.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/iso.h"
#include "util/tocommon/progress.h"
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

TEST_F(WorkArea, AMissingContainerStopsTheMountingWithOneLine) {
    game.removeContainer("TO7SE.CVM");
    test::buildGameImage(game, "game.iso");
    testing::internal::CaptureStdout();
    FS::openInput("game.iso");
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* present : {"npc", "btl", "ev", "map", "mov", "bgm", "root"})
        EXPECT_TRUE(FS::input->exists(present)) << present;
    EXPECT_FALSE(FS::input->exists("se"));
    EXPECT_FALSE(FS::input->exists("field"));
    EXPECT_EQ(out, "FS.setOrrathelIsos::error(File 'TO7SE.CVM' doesn't exists in '/')\n");
    // The mounts made stay usable; the missing ones fail as not found.
    EXPECT_EQ(FS::input->get("root/TOAEND_US.TXT")->readAll(), game.file("root/TOAEND_US.TXT").bytes);
    EXPECT_THROW(FS::input->get("field/FIELD.BIN"), Error);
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

TEST_F(WorkArea, AMissingDestinationIsDuplicatedFrom0To100) {
    // 150 MiB: three 64 MiB steps; the tail is sparse, so the image costs
    // neither disc space nor time to make.
    test::buildGameImage(game, "game.iso", 150 * MiB);
    FS::openInput("game.iso");
    FS::openOutput("game.iso", "out.iso");
    EXPECT_EQ(copyPositions(), (std::vector<int64_t>{0, 42, 85, 100}));
    EXPECT_TRUE(Progress::stages.empty());
    EXPECT_EQ(fs::file_size("out.iso"), fs::file_size("game.iso"));
    EXPECT_EQ(test::md5sumOf(fs::path("out.iso")), test::md5sumOf(fs::path("game.iso")));
    // The output set is mounted and writable.
    EXPECT_TRUE(FS::output->exists("field"));
    EXPECT_EQ(FS::output->get("btl/BTL_USU.BIN")->readAll(), game.file("btl/BTL_USU.BIN").bytes);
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
    EXPECT_TRUE(copyStageOpened());
    EXPECT_EQ(test::readFile("out.iso"), test::readFile("game.iso"));
}

TEST_F(WorkArea, CancellingStopsTheCopyAfterTheCurrentStep) {
    test::buildGameImage(game, "game.iso", 150 * MiB);
    cancelAfterFirstCopyUpdate = true;
    FS::openInput("game.iso");
    try {
        FS::openOutput("game.iso", "out.iso");
        FAIL() << "not cancelled";
    } catch (const Error& error) {
        EXPECT_TRUE(error.silent()) << error.what();
    }
    EXPECT_TRUE(runStopped);
    EXPECT_EQ(copyPositions(), (std::vector<int64_t>{0}));
    EXPECT_TRUE(Progress::stages.empty());  // the stage closed on the way out
    // The bytes copied so far stay; the next run sees the wrong size.
    EXPECT_EQ(fs::file_size("out.iso"), 64 * MiB);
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

    // Two descriptors of the input while it is copied (the input set's and
    // the copy's), both read-only.
    std::vector<int> modesDuringCopy;
    duringCopy = [&] {
        if (modesDuringCopy.empty()) modesDuringCopy = accessModesOf("game.iso");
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
    EXPECT_EQ(modesDuringCopy, (std::vector<int>{O_RDONLY, O_RDONLY}));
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
