// The miscellaneous-files job and the root container's regeneration on the
// sample game, and on crafted images whose names no disc should carry.
#include "jobs/misc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "support/capture.h"
#include "support/error_of.h"
#include "support/flat_image.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/iso.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/directory.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace test;
using Bytes = std::vector<uint8_t>;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The translation's files below a folder ("dat/"), by name.
std::map<std::string, Bytes> translated(const mkgame::SampleGame& game, const std::string& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& [path, bytes] : game.translation)
        if (path.rfind(folder, 0) == 0 && path.find('/', folder.size()) == std::string::npos)
            files[path.substr(folder.size())] = bytes;
    return files;
}

// A copy of the sample translation in the run's folder as the patch
// archive, for a test that changes it (the sample's own is shared).
fs::path privateTranslation(const SampleRun& run) {
    const fs::path copy = run.dir() / "translation";
    fs::copy(run.game.translation, copy, fs::copy_options::recursive);
    FS::patch = std::make_shared<Directory>(copy.string());
    return copy;
}

// The files of a host folder, by name.
std::map<std::string, Bytes> filesIn(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

struct Update {
    std::string stage;
    int64_t position, total;
};

class MiscJob : public ::testing::Test {
protected:
    void SetUp() override {
        startRun();
        // Only the updates of a stage: each one raises the stage's update
        // count, while opening and closing stages notify without one.
        Progress::listener = [this](std::vector<ProgressEntry> stages, int) {
            if (stages.empty()) return;
            const ProgressEntry& top = stages.back();
            if (top.updates <= seenUpdates[top.label]) return;
            seenUpdates[top.label] = top.updates;
            updates.push_back({top.label, top.position, top.total});
        };
    }
    void TearDown() override { Progress::listener = nullptr; }

    std::vector<Update> updatesOf(const std::string& stage) const {
        std::vector<Update> found;
        for (const Update& u : updates)
            if (u.stage == stage) found.push_back(u);
        return found;
    }

    std::vector<Update> updates;
    std::map<std::string, long double> seenUpdates;
};

class MiscOnSample : public MiscJob {
protected:
    SampleRun run;
};

std::string cantWrite(const std::string& name, uint64_t source, uint64_t room) {
    return strprintf("'%s': Can't write (%lld -> %lld) without removing limits (%lld)", name.c_str(),
                     static_cast<long long>(source), static_cast<long long>(room),
                     static_cast<long long>(source) - static_cast<long long>(room));
}

TEST_F(MiscOnSample, StagesRootFilesAndReplacesEventPicturesWithinTheirSizes) {
    const std::string out = stdoutOf([] { miscJob(false); });

    const auto dat = translated(run.game.game, "dat/");
    const auto pictures = translated(run.game.game, "images/root/");
    ASSERT_FALSE(dat.empty());
    ASSERT_FALSE(pictures.empty());
    for (const auto* files : {&dat, &pictures})
        for (const auto& [name, bytes] : *files) {
            EXPECT_EQ(readFile(run.dir() / "temp/root" / name), bytes) << name;
            // Staged only: the image's root container is repacked at the end.
            EXPECT_EQ(outputFile("root/" + name), inputFile("root/" + name)) << name;
        }
    EXPECT_EQ(readFile(run.dir() / "temp/root/TOAEND_US.TXT"), run.game.game.translation.at("end/TOAEND_ES.TXT"));
    EXPECT_FALSE(contains(out, "misc.dat.alone.replace"));

    // Event pictures: replaced when they fit, reported when they do not.
    int replaced = 0, refused = 0;
    for (const auto& [name, bytes] : translated(run.game.game, "images/ev/")) {
        SCOPED_TRACE(name);
        const uint64_t room = inputFile("ev/" + name).size();
        if (bytes.size() <= room) {
            EXPECT_EQ(outputFile("ev/" + name), bytes);
            EXPECT_EQ(outputRecordedSize("ev/" + name), bytes.size());
            ++replaced;
        } else {
            EXPECT_EQ(outputFile("ev/" + name), inputFile("ev/" + name));
            // The report names the file by its container path.
            EXPECT_TRUE(contains(out, "misc.error: 'ev/" + name + ": " + cantWrite(name, bytes.size(), room) + "'\n"))
                << out;
            ++refused;
        }
    }
    EXPECT_GE(replaced, 3);  // PK_ETC.TM2 among them: the image is not modified
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(outputFile("ev/PK_ETC.TM2"), run.game.game.translation.at("images/ev/PK_ETC.TM2"));
    EXPECT_FALSE(contains(out, "misc.warning.undub"));
    EXPECT_FALSE(contains(out, "misc.error.undub"));

    // Per-file progress of the data files: n of the file count, from 0.
    std::vector<Update> steps = updatesOf("Traduciendo ficheros dat");
    ASSERT_EQ(steps.size(), dat.size());
    for (size_t n = 0; n < steps.size(); ++n) {
        EXPECT_EQ(steps[n].position, static_cast<int64_t>(n));
        EXPECT_EQ(steps[n].total, static_cast<int64_t>(dat.size()));
    }
}

TEST_F(MiscOnSample, RunAloneAlsoReplacesTheRootFilesThatFit) {
    // Every translated root file of the sample is larger than the English
    // one; a data file and a picture that fit show the replacement.
    const fs::path translation = privateTranslation(run);
    const Bytes shorter = {'D', 'A', 'T', '1', 'B', 'u', 'y', 0};
    writeFile(translation / "dat/SHOP_US.DAT", shorter);
    writeFile(translation / "images/root/OPTION.TM2", Bytes(inputFile("root/OPTION.TM2").size(), 0x4F));
    const std::string out = stdoutOf([] { miscJob(true); });
    int fitted = 0, refused = 0;
    for (const std::string folder : {"dat/", "images/root/"}) {
        for (const auto& [name, bytes] : filesIn(translation / folder)) {
            SCOPED_TRACE(name);
            EXPECT_EQ(readFile(run.dir() / "temp/root" / name), bytes);
            const uint64_t room = inputFile("root/" + name).size();
            if (folder == "dat/") {
                EXPECT_TRUE(contains(out, "misc.dat.alone.replace: " + name + "\n"));
            }
            if (bytes.size() <= room) {
                EXPECT_EQ(outputFile("root/" + name), bytes);
                ++fitted;
            } else {
                EXPECT_EQ(outputFile("root/" + name), inputFile("root/" + name));
                const std::string line =
                    "misc.error: 'root/" + name + ": " + cantWrite(name, bytes.size(), room) + "'\n";
                EXPECT_TRUE(contains(out, (folder == "dat/" ? "\n" : "") + line)) << out;
                ++refused;
            }
        }
    }
    EXPECT_EQ(outputFile("root/SHOP_US.DAT"), shorter);
    EXPECT_EQ(fitted, 2);
    EXPECT_GE(refused, 2);
}

// The size check looks at the English image: once a first run has put the
// smaller Spanish PK_ETC.TM2 in the output, a second run on a plain image
// still takes the plain pictures.
TEST_F(MiscOnSample, ASecondRunOnAPlainImageStaysOffTheUndubPictures) {
    const Bytes spanish = run.game.game.translation.at("images/ev/PK_ETC.TM2");
    stdoutOf([] { miscJob(false); });
    ASSERT_EQ(outputFile("ev/PK_ETC.TM2"), spanish);
    ASSERT_NE(spanish.size(), kReleasedPkEtcSize);
    run.reopenOutput();
    const std::string out = stdoutOf([] { miscJob(false); });
    EXPECT_FALSE(contains(out, "misc.warning.undub")) << out;
    EXPECT_FALSE(contains(out, "misc.error.undub")) << out;
    EXPECT_EQ(outputFile("ev/PK_ETC.TM2"), spanish);
}

TEST_F(MiscJob, ModifiedImageTakesTheUndubPictures) {
    mkgame::Options options;
    options.undub = true;
    SampleRun run(options);
    ASSERT_TRUE(isUndub());
    ASSERT_NE(inputFile("ev/PK_ETC.TM2").size(), kReleasedPkEtcSize);
    const std::string out = stdoutOf([] { miscJob(false); });
    EXPECT_TRUE(contains(out,
                         "misc.warning.undub: las imágenes de los minijuegos de la undub, son los de la versión "
                         "japonesa y no coinciden. Además faltan los ficheros PK_NOTIP.TM2 y S_DB_SECRET.TM2. Si da "
                         "problemas, es cosas de la undub. Si salen cosas en japonés, es cosa de la undub también.\n"));
    EXPECT_TRUE(contains(out,
                         "misc.warning.undub: la imagen PK_ETC.TM2 no tiene el tamaño original. Se usará una versión "
                         "modificada.\n"));
    EXPECT_EQ(outputFile("ev/PK_ETC.TM2"), run.game.game.translation.at("images/ev.undub/PK_ETC.TM2"));
    EXPECT_EQ(outputFile("ev/EV_0010.TM2"), run.game.game.translation.at("images/ev/EV_0010.TM2"));
}

TEST_F(MiscOnSample, DataFolderEntriesThatAreNoFilesAreSkipped) {
    const fs::path translation = privateTranslation(run);
    fs::create_directories(translation / "dat/OLD");
    writeFile(translation / "dat/OLD/NOTE.TXT", std::string("nota"));
    stdoutOf([] { miscJob(false); });
    EXPECT_FALSE(fs::exists(run.dir() / "temp/root/OLD"));
    for (const Update& u : updatesOf("Traduciendo ficheros dat"))
        EXPECT_EQ(u.total, static_cast<int64_t>(translated(run.game.game, "dat/").size()));
}

TEST_F(MiscOnSample, MissingEndingFailsTheJob) {
    fs::remove(privateTranslation(run) / "end/TOAEND_ES.TXT");
    EXPECT_NE(errorOf([] { stdoutOf([] { miscJob(false); }); }), "(no error)");
    EXPECT_FALSE(fs::exists(run.dir() / "temp/root/TOAEND_US.TXT"));
}

// The names of the root container's files, in directory order.
std::vector<std::string> rootNames(FileContainer& imageSet) {
    std::vector<std::string> names;
    for (const ContainerPtr& entry : imageSet.get("root")->children())
        if (!entry->name.empty()) names.push_back(entry->name);
    return names;
}

// Without and with the unchanged files copied ahead from the run's start,
// before any job staged its own.
class RegeneratedRoot : public MiscOnSample, public testing::WithParamInterface<bool> {};

TEST_P(RegeneratedRoot, HoldsEveryStagedFile) {
    const bool ahead = GetParam();
    if (ahead) startRootFilesAhead(run.game.image.string());
    stdoutOf([] { miscJob(false); });
    if (ahead) waitForRootFilesAhead();
    // A file staged by an earlier run is used as it is.
    const Bytes earlier = {'D', 'A', 'T', '1', 'x'};
    writeFile(run.dir() / "temp/root/SHOP_US.DAT", earlier);
    const size_t staged = filesIn(run.dir() / "temp/root").size();
    updates.clear();
    seenUpdates.clear();
    stdoutOf([] { regenerateRoot(); });

    const std::vector<std::string> names = rootNames(*FS::output);
    EXPECT_EQ(names, rootNames(*FS::input));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outputFile("root/" + name), readFile(run.dir() / "temp/root" / name));
    }
    EXPECT_EQ(outputFile("root/SHOP_US.DAT"), earlier);
    EXPECT_EQ(outputRecordedSize("root/SKIT001.DAT"), 0u);
    EXPECT_EQ(outputFile("root/TOAEND_US.TXT"), run.game.game.translation.at("end/TOAEND_ES.TXT"));
    EXPECT_EQ(outputFile("root/ITEM_US.DAT"), run.game.game.translation.at("dat/ITEM_US.DAT"));
    // Only the files no job staged were copied from the input.
    std::vector<Update> copied = updatesOf("Copiando archivos extra");
    ASSERT_EQ(copied.size(), names.size() - staged);
    for (size_t n = 0; n < copied.size(); ++n) {
        EXPECT_EQ(copied[n].position, static_cast<int64_t>(n));
        EXPECT_EQ(copied[n].total, kRootFileCount);
    }
    if (ahead) {
        EXPECT_GT(rootFilesTakenAhead(), copied.size() / 2);
    }
    EXPECT_FALSE(fs::exists(run.dir() / "temp/root.ahead"));
    stopRootFilesAhead();
}

INSTANTIATE_TEST_SUITE_P(MiscOnSample, RegeneratedRoot, testing::Bool(), [](const testing::TestParamInfo<bool>& param) {
    return param.param ? std::string("CopiedAhead") : std::string("CopiedAtItsTurn");
});

TEST_F(MiscOnSample, RegenerationFromAnEmptyWorkAreaCopiesEveryRootFile) {
    stdoutOf([] { regenerateRoot(); });
    const std::vector<std::string> names = rootNames(*FS::input);
    EXPECT_EQ(names.size(), static_cast<size_t>(kRootFileCount));
    std::vector<Update> copied = updatesOf("Copiando archivos extra");
    ASSERT_EQ(copied.size(), names.size());
    for (size_t n = 0; n < copied.size(); ++n) {
        EXPECT_EQ(copied[n].position, static_cast<int64_t>(n));
        EXPECT_EQ(copied[n].total, kRootFileCount);
    }
    for (const std::string& name : names) {
        if (name == "SKIT001.DAT") continue;
        EXPECT_EQ(outputFile("root/" + name), inputFile("root/" + name)) << name;
    }
    EXPECT_EQ(fs::file_size(run.dir() / "temp/root/SKIT001.DAT"), 0u);
    EXPECT_EQ(outputRecordedSize("root/SKIT001.DAT"), 0u);
    // The repacking reported every entry it laid out.
    EXPECT_EQ(updatesOf("Actualizando CVM").size(), names.size());
}

// An entry that can not be written leaves the job failing with its name and
// the reason, after the repacking has gone through every other entry.
TEST_F(MiscOnSample, RegenerationFailsNamingTheEntriesItCouldNotWriteAndWhy) {
    const uint64_t container = FS::input->get("TO7ROOT.CVM")->size();
    const struct {
        uint64_t size;
        std::string reason;
    } cases[] = {
        {container, "'TITLE.TM2' does not fit the image"},
        {uint64_t{1} << 32, "'TITLE.TM2': 4294967296 bytes are more than a directory record can hold (4294967295)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        { std::ofstream grow(run.dir() / "temp/root/TITLE.TM2", std::ios::binary); }
        fs::resize_file(run.dir() / "temp/root/TITLE.TM2", c.size);  // sparse: no disc space
        std::string error;
        const std::string out = stdoutOf([&error] { error = errorOf([] { regenerateRoot(); }); });
        EXPECT_EQ(error, "No se han podido escribir en el contenedor root (TO7ROOT.CVM) estos ficheros: 'TITLE.TM2' (" +
                             c.reason + ")");
        EXPECT_TRUE(contains(out, strprintf("\nregen [%-16s] error\n\n", "TITLE.TM2"))) << out;
        EXPECT_EQ(outputRecordedSize("root/TITLE.TM2"), 0u);
        // The entries after it were still laid out.
        EXPECT_EQ(outputFile("root/TOAEND_US.TXT"), inputFile("root/TOAEND_US.TXT"));
    }
}

// Every path below a directory, relative to it.
std::set<std::string> treeOf(const fs::path& root) {
    std::set<std::string> paths;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        paths.insert(fs::relative(entry.path(), root).generic_string());
    return paths;
}

TEST_F(MiscJob, CraftedRootNamesWriteNothingOutsideTheWorkArea) {
    TempDir outer;
    const fs::path dir = outer / "run";
    fs::create_directories(dir);
    const std::vector<FlatFile> root = {
        {"..;1", Bytes(100, 'a')},
        {"A/B;1", Bytes(100, 'b')},
        {std::string("X\0Y;1", 5), Bytes(100, 'c')},
        {std::string("..\0Z;1", 6), Bytes(100, 'd')},
        {"OK.BIN;1", Bytes(100, 'e')},
    };
    writeFlatDisc(outer / "in.iso", {{"root", root}});
    writeFlatDisc(outer / "out.iso", {{"root", root}});
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    FS::initialise(std::make_shared<FileContainer>());
    FS::input = FS::setOrrathelIsos((outer / "in.iso").string(), true);
    FS::output = FS::setOrrathelIsos((outer / "out.iso").string(), false);
    const std::set<std::string> before = treeOf(outer.path());

    std::string error;
    const std::string out = stdoutOf([&error] { error = errorOf([] { regenerateRoot(); }); });
    FS::closeImage(FS::input);
    FS::closeImage(FS::output);
    FS::input = std::make_shared<FileContainer>();
    FS::output = std::make_shared<FileContainer>();
    fs::current_path(previous);

    // The container can not be repacked without its oddly named entries.
    EXPECT_NE(error, "(no error)");
    for (const std::string name : {"..", "A/B"})
        EXPECT_TRUE(contains(out, "regen.skip: '" + name + "' is not a plain file name")) << name;
    std::set<std::string> added;
    for (const std::string& path : treeOf(outer.path()))
        if (!before.count(path)) added.insert(path);
    EXPECT_EQ(added, (std::set<std::string>{"run/temp/root/OK.BIN", "run/temp/root/SKIT001.DAT"}));
    EXPECT_EQ(readFile(dir / "temp/root/OK.BIN"), Bytes(100, 'e'));
}

}  // namespace
}  // namespace quorvex
