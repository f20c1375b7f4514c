#include "app/patch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/check.h"
#include "app/command_line.h"
#include "app/ui.h"
#include "jobs/movie.h"
#include "support/copy_pace.h"
#include "support/error_of.h"
#include "support/game_image.h"
#include "support/pfs_archive.h"
#include "support/program.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/iso.h"
#include "util/pfs.h"
#include "util/tocommon/run/background_copy.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

using test::TempDir;

TEST(SuccessMessage, GivesTruncatedHoursMinutesAndSeconds) {
    struct Case {
        double seconds;
        const char* time;
    };
    const Case cases[] = {
        {3725, "1 hora(s) 2 minuto(s) 5 segundo(s)"},         {59.9, "0 hora(s) 0 minuto(s) 59 segundo(s)"},
        {61.0 * 3600, "61 hora(s) 0 minuto(s) 0 segundo(s)"}, {3599.99, "0 hora(s) 59 minuto(s) 59 segundo(s)"},
        {0.4, "0 hora(s) 0 minuto(s) 0 segundo(s)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(successMessage(c.seconds),
                  std::string("Iso del Orrathel generada satisfactoriamente en\n\n") + c.time)
            << c.seconds;
}

// What the run asked of its window, in order.
class RecordingWindow : public PatchWindow {
public:
    void setControlsEnabled(bool enabled) override { calls.push_back(enabled ? "enable" : "disable"); }
    void closeProgress() override { calls.push_back("closeProgress"); }
    std::vector<std::string> calls;
};

// A small image set of the released layout, the checks pointed at its
// digests, the movie pack beside the program and every job replaced by a
// stand-in that records its call and the top-level stage's position.
class PatchRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        images = new TempDir;
        game = new test::FakeGameImage(test::orrathelImage());
        test::buildGameImage(*game, *images / "english.iso");
    }
    static void TearDownTestSuite() {
        delete game;
        delete images;
    }

    void SetUp() override {
        savedDigests = expectedDigests;
        expectedDigests.clear();
        for (const char* path : {"SLUS_213.86", "root/OV_PDVD_BTL_US.OVL", "root/OV_PDVD_FIELD_US.OVL",
                                 "root/OV_PDVD_SFD_US.OVL", "root/OV_PDVD_SKIT_US.OVL"})
            expectedDigests.push_back({path, {digestFromHex(test::md5sumOf(game->file(path).bytes))}});
        programDir = dir.path().string();
        FS::initialise(std::make_shared<FileContainer>());
        test::writeMoviePack(dir / kMoviePack);
        input = (*images / "english.iso").string();
        isoPaths = {input, (dir / "spanish.iso").string()};
        ui = std::make_shared<ScriptedUi>();
        setUi(ui);
        Progress::listener = [this](std::vector<ProgressEntry> stages, int state) {
            if (state != kProgressChanged) states.push_back(state);
            if (stages.size() >= 2 && stages[1].label == "Duplicando iso") duplicatingAt.push_back(stages[0].position);
            if (!stages.empty() && stages[0].position == kPatchSteps && firstCompleteAt < 0)
                firstCompleteAt = static_cast<int64_t>(duplicatingAt.size());
        };
        PatchJobs& jobs = patchJobs();
        jobs.checkInputImage = [this](void* owner) {
            record("checkInputImage");
            EXPECT_EQ(owner, nullptr);
            checkInputImage(owner);
        };
        jobs.checkLengths = [this] {
            record("checkLengths");
            checkLengths();
        };
        jobs.patchExecutable = [this](bool standalone) { record(standalone ? "exe(standalone)" : "exe"); };
        jobs.patchBattleData = [this] { record("btl"); };
        jobs.translateZoneAnimations = [this] { record("npc"); };
        jobs.translateSkits = [this] { record("skits"); };
        jobs.miscJob = [this](bool standalone) { record(standalone ? "misc(standalone)" : "misc"); };
        jobs.translateMapScripts = [this] { record("script"); };
        jobs.translateMovies = [this] { record("movie"); };
        jobs.updateWorldMap = [this] { record("field"); };
        jobs.regenerateRoot = [this] { record("regenroot"); };
    }

    void TearDown() override {
        FS::copyPace.reset();
        patchJobs() = PatchJobs();
        expectedDigests = savedDigests;
        setUi(std::make_shared<ConsoleUi>());
        Progress::listener = nullptr;
        setRunClock({});
        cancelRequested = false;
        FS::closeImage(FS::input);
        FS::closeImage(FS::output);
        std::filesystem::current_path(dir.path());
    }

    // The call, with the top-level stage's position when there is one.
    void record(const std::string& call) {
        running.push_back(patchRunning.load());
        calls.push_back(call);
        positions.push_back(Progress::stages.empty() ? -1 : Progress::stages.front().position);
    }

    static bool imageOpen(const ContainerPtr& imageSet) {
        auto* image = dynamic_cast<Iso*>(imageSet.get());
        return image && image->image && image->image->isOpen();
    }

    static TempDir* images;
    static test::FakeGameImage* game;
    TempDir dir{true};
    std::string input;
    std::vector<ExpectedDigest> savedDigests;
    std::shared_ptr<ScriptedUi> ui;
    std::vector<std::string> calls;
    std::vector<int64_t> positions;
    std::vector<bool> running;  // patchRunning during each call
    std::vector<int> states;
    std::vector<int64_t> duplicatingAt;
    // How many copy updates had been seen when the stage first read complete.
    int64_t firstCompleteAt = -1;
};

TempDir* PatchRunTest::images = nullptr;
test::FakeGameImage* PatchRunTest::game = nullptr;

const std::vector<std::string> wholeRun = {
    "checkInputImage", "checkLengths", "exe", "btl", "npc", "skits", "misc", "script", "movie", "field", "regenroot"};

TEST_F(PatchRunTest, RunsThePipelineInOrderAndReportsTheElapsedTime) {
    // 3,725 seconds between the clock's restart and the end of the last job.
    long double now = 500;
    setRunClock([&now] { return now; });
    patchJobs().regenerateRoot = [this, &now] {
        record("regenroot");
        now += 3725;
    };
    RecordingWindow window;
    PatchThread thread(&window);
    thread.start();
    thread.join();

    EXPECT_EQ(calls, wholeRun);
    EXPECT_EQ(running, std::vector<bool>(wholeRun.size(), true));
    // The top-level stage after every item: 1 after each check, then one
    // step per job; the copy made behind the jobs is waited for at the end,
    // before the last job's step, so the stage is complete only after it.
    EXPECT_EQ(positions, (std::vector<int64_t>{0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    ASSERT_FALSE(duplicatingAt.empty());
    for (int64_t position : duplicatingAt) EXPECT_EQ(position, 9);
    EXPECT_EQ(firstCompleteAt, static_cast<int64_t>(duplicatingAt.size()));
    EXPECT_TRUE(Progress::stages.empty());
    EXPECT_TRUE(thread.succeeded);
    EXPECT_EQ(states, std::vector<int>{kProgressSucceeded});
    ASSERT_EQ(ui->asked.size(), 1u);
    EXPECT_EQ(ui->asked[0].caption, "Ok");
    EXPECT_EQ(ui->asked[0].icon, UiIcon::Warning);
    EXPECT_EQ(ui->asked[0].buttons, UiButtons::Ok);
    EXPECT_EQ(ui->asked[0].text,
              "Iso del Orrathel generada satisfactoriamente en\n\n1 hora(s) 2 minuto(s) 5 segundo(s)");
    EXPECT_EQ(window.calls, (std::vector<std::string>{"disable", "enable", "closeProgress"}));
    EXPECT_FALSE(patchRunning.load());
    EXPECT_TRUE(runStopped.load());
    // Both images closed, the output a full copy of the untouched input.
    EXPECT_FALSE(imageOpen(FS::input));
    EXPECT_FALSE(imageOpen(FS::output));
    EXPECT_EQ(test::md5sumOf(isoPaths[1]), test::md5sumOf(input));
}

TEST_F(PatchRunTest, APackThatBreaksAfterTheCheckIsSkippedAndTheSuccessBoxNamesTheMovies) {
    // The check reads the pack; by the movie job's turn it has been cut
    // short. The job skips it, the run ends well and says what stayed in
    // English.
    patchJobs().translateMovies = [this] {
        record("movie");
        std::vector<uint8_t> bytes = test::readFile(kMoviePack);
        bytes.resize(60);
        test::writeFile(kMoviePack, bytes);
        ::testing::internal::CaptureStdout();
        translateMovies();
        EXPECT_NE(::testing::internal::GetCapturedStdout().find("error-movie: "), std::string::npos);
    };
    PatchThread thread(nullptr);
    thread.start();
    thread.join();
    EXPECT_EQ(calls, wholeRun);
    ASSERT_TRUE(thread.succeeded) << thread.errorText;
    ASSERT_EQ(ui->asked.size(), 1u);
    const std::string& text = ui->asked[0].text;
    EXPECT_EQ(text.rfind("Iso del Orrathel generada satisfactoriamente en\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n\nVídeos sin traducir (siguen en inglés): MV0001.SFD. No se pudo leer el fichero "
                        "'quorvex-movies.pak': Invalid PFS stream"),
              std::string::npos)
        << text;

    // The next run with the pack mended says nothing of movies.
    test::writeMoviePack(dir / kMoviePack);
    patchJobs().translateMovies = [this] { record("movie"); };
    ui->asked.clear();
    thread.start();
    thread.join();
    ASSERT_EQ(ui->asked.size(), 1u);
    EXPECT_EQ(ui->asked[0].text.find("Vídeos"), std::string::npos) << ui->asked[0].text;
}

TEST_F(PatchRunTest, EveryRunMakesTheWorkAreaItNeeds) {
    // A window stays open between runs; the work area may be deleted
    // meanwhile.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        test::removeAll(dir / "temp");
        patchJobs().miscJob = [this](bool) {
            record("misc");
            for (const char* folder : {"temp", "temp/map", "temp/se", "temp/btl", "temp/root"})
                EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
            // A staged file of the work area, as the jobs write them.
            FS::temp->get("root/STAGED.BIN")->open(FileMode::Create)->close();
        };
        PatchThread thread(nullptr);
        thread.start();
        thread.join();
        EXPECT_TRUE(thread.succeeded) << thread.errorText;
        EXPECT_TRUE(std::filesystem::exists(dir / "temp/root/STAGED.BIN"));
    }
}

TEST_F(PatchRunTest, AnErrorEndsTheRunAtItsItemWithAnErrorBox) {
    struct Case {
        const char* failing;  // the job that fails
        std::vector<std::string> ran;
    };
    const Case cases[] = {
        {"btl", {"checkInputImage", "checkLengths", "exe", "btl"}},
        {"regenroot", wholeRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        calls.clear();
        states.clear();
        ui->asked.clear();
        auto fail = [this, name = std::string(c.failing)] {
            record(name);
            throw Error("Can't write 'x': no room");
        };
        bool battle = std::string(c.failing) == "btl";
        patchJobs().patchBattleData = battle ? std::function<void()>(fail) : [this] { record("btl"); };
        patchJobs().regenerateRoot = battle ? [this] { record("regenroot"); } : std::function<void()>(fail);
        RecordingWindow window;
        PatchThread thread(&window);
        thread.start();
        thread.join();
        EXPECT_EQ(calls, c.ran);
        EXPECT_FALSE(thread.succeeded);
        EXPECT_EQ(thread.errorText, "Can't write 'x': no room");
        EXPECT_EQ(states, std::vector<int>{kProgressFailed});
        ASSERT_EQ(ui->asked.size(), 1u);
        EXPECT_EQ(ui->asked[0].caption, "Error");
        EXPECT_EQ(ui->asked[0].icon, UiIcon::None);
        EXPECT_EQ(ui->asked[0].text, "Can't write 'x': no room");
        EXPECT_EQ(window.calls, (std::vector<std::string>{"disable", "enable", "closeProgress"}));
        EXPECT_TRUE(Progress::stages.empty());
        EXPECT_FALSE(imageOpen(FS::input));
        EXPECT_FALSE(imageOpen(FS::output));
        EXPECT_FALSE(patchRunning.load());
    }
}

TEST_F(PatchRunTest, ACancelEndsSilentlyAndTheNextRunStartsWithClearedFlagsAndAFreshClock) {
    long double now = 100;
    setRunClock([&now] { return now; });
    patchJobs().translateSkits = [this, &now] {
        record("skits");
        now += 50;
        requestCancel();  // as the main window's closing question does
    };
    RecordingWindow window;
    PatchThread thread(&window);
    thread.start();
    thread.join();
    EXPECT_EQ(calls, (std::vector<std::string>{"checkInputImage", "checkLengths", "exe", "btl", "npc", "skits"}));
    EXPECT_FALSE(thread.succeeded);
    EXPECT_EQ(thread.errorText, "");
    EXPECT_TRUE(ui->asked.empty());
    EXPECT_EQ(states, std::vector<int>{kProgressFailed});
    EXPECT_TRUE(runStopped.load());
    EXPECT_EQ(window.calls, (std::vector<std::string>{"disable", "enable", "closeProgress"}));
    EXPECT_TRUE(std::filesystem::exists(isoPaths[1]));  // the partial output stays
    EXPECT_FALSE(imageOpen(FS::input));
    EXPECT_FALSE(imageOpen(FS::output));

    // The same program runs again: the cancel flag is cleared, the clock
    // restarts (59.9 seconds of this run, not the earlier 50 on top).
    ASSERT_TRUE(cancelRequested.load());
    calls.clear();
    states.clear();
    patchJobs().translateSkits = [this, &now] {
        record("skits");
        now += 59.9L;
    };
    thread.start();
    thread.join();
    EXPECT_EQ(calls, wholeRun);
    EXPECT_TRUE(thread.succeeded);
    EXPECT_EQ(states, std::vector<int>{kProgressSucceeded});
    ASSERT_EQ(ui->asked.size(), 1u);
    EXPECT_EQ(ui->asked[0].text, successMessage(59.9));
}

TEST_F(PatchRunTest, TheJobsWorkOnTheImageWhileItIsCopiedAndTheRunEndsAfterTheCopy) {
    auto pace = std::make_shared<test::HeldCopyPace>();
    FS::copyPace = pace;  // nothing copied until the last job
    const std::vector<uint8_t>& executable = game->file("SLUS_213.86").bytes;
    const std::vector<uint8_t> patch(64, 0xA5);
    uint64_t executableAt = 0;
    patchJobs().patchExecutable = [&](bool) {
        record("exe");
        ContainerPtr target = FS::output->get("SLUS_213.86");
        executableAt = dynamic_cast<IsoEntry&>(*target).record.offset();
        // The image file holds nothing there yet; the image set shows the
        // input's bytes.
        std::vector<uint8_t> file = test::readFile(isoPaths[1]);
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(executableAt),
                                       file.begin() + static_cast<std::ptrdiff_t>(executableAt + executable.size())),
                  std::vector<uint8_t>(executable.size(), 0));
        EXPECT_EQ(target->readAll(), executable);
        StreamPtr stream = target->open(FileMode::ReadWrite);
        stream->setPosition(10);
        stream->writeExact(patch);
        target->close();
    };
    patchJobs().regenerateRoot = [this, pace] {
        record("regenroot");
        pace->allowAll();
    };
    PatchThread thread(nullptr);
    thread.start();
    thread.join();
    ASSERT_TRUE(thread.succeeded) << thread.errorText;
    EXPECT_EQ(calls, wholeRun);
    // The job's write survived the copy, which brought everything else.
    std::vector<uint8_t> expected = test::readFile(input);
    std::copy(patch.begin(), patch.end(), expected.begin() + static_cast<std::ptrdiff_t>(executableAt + 10));
    EXPECT_EQ(test::readFile(isoPaths[1]), expected);
    EXPECT_FALSE(std::filesystem::exists(copyRecordPath("temp", isoPaths[1])));
}

TEST_F(PatchRunTest, AFailedOrCancelledRunStopsTheCopyAndEndsAsWithoutIt) {
    struct Case {
        const char* name;
        std::function<void()> job;
        const char* errorText;
    };
    const Case cases[] = {
        {"failed", [] { throw Error("Can't write 'x': no room"); }, "Can't write 'x': no room"},
        {"cancelled", [] { requestCancel(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(isoPaths[1]);
        ui->asked.clear();
        states.clear();
        auto pace = std::make_shared<test::HeldCopyPace>();
        FS::copyPace = pace;  // the copy never gets going
        patchJobs().translateSkits = c.job;
        PatchThread thread(nullptr);
        thread.start();
        thread.join();
        EXPECT_FALSE(thread.succeeded);
        EXPECT_EQ(thread.errorText, c.errorText);
        EXPECT_EQ(ui->asked.size(), c.errorText[0] ? 1u : 0u);
        EXPECT_EQ(states, std::vector<int>{kProgressFailed});
        // The copier was stopped, and its record stays for the next run.
        EXPECT_TRUE(pace->interrupted());
        EXPECT_FALSE(imageOpen(FS::output));
        EXPECT_TRUE(std::filesystem::exists(copyRecordPath("temp", isoPaths[1])));
    }
    // The next run resumes the copy and makes the whole image.
    FS::copyPace.reset();
    patchJobs().translateSkits = [this] { record("skits"); };
    PatchThread thread(nullptr);
    thread.start();
    thread.join();
    EXPECT_TRUE(thread.succeeded) << thread.errorText;
    EXPECT_EQ(test::md5sumOf(isoPaths[1]), test::md5sumOf(input));
}

TEST_F(PatchRunTest, ACheckThatAbortsAfterItsOwnBoxEndsSilently) {
    // No movie pack: the check's box, then the silent end; nothing is
    // duplicated.
    std::filesystem::remove(dir / kMoviePack);
    RecordingWindow window;
    PatchThread thread(&window);
    thread.start();
    thread.join();
    EXPECT_EQ(calls, std::vector<std::string>{"checkInputImage"});
    EXPECT_EQ(thread.errorText, "");
    ASSERT_EQ(ui->asked.size(), 1u);
    EXPECT_EQ(ui->asked[0].caption, "Error");
    EXPECT_EQ(ui->asked[0].icon, UiIcon::Warning);
    EXPECT_FALSE(std::filesystem::exists(isoPaths[1]));
    EXPECT_EQ(states, std::vector<int>{kProgressFailed});
}

TEST_F(PatchRunTest, RefusesOneFileAsInputAndOutputBeforeOpeningAnything) {
    isoPaths[1] = isoPaths[0];
    PatchThread thread(nullptr);
    thread.start();
    thread.join();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(thread.errorText, "El archivo de origen y de destino no debe coincidir.");
    ASSERT_EQ(ui->asked.size(), 1u);
    EXPECT_EQ(ui->asked[0].text, "El archivo de origen y de destino no debe coincidir.");
}

TEST_F(PatchRunTest, RunsFromTheProgramDirectoryWhateverTheWorkingDirectory) {
    TempDir elsewhere(true);
    isoPaths[1] = "spanish.iso";  // relative: beside the program
    PatchThread thread(nullptr);
    thread.start();
    thread.join();
    EXPECT_TRUE(thread.succeeded) << thread.errorText;
    EXPECT_EQ(std::filesystem::current_path(), dir.path());
    EXPECT_TRUE(std::filesystem::exists(dir / "spanish.iso"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "spanish.iso"));
}

// A program folder the run cannot change into (gone since the program
// started): the run ends there naming the folder, before anything is made
// or opened, and the working directory stays where it was. The command
// line stops there too.
TEST_F(PatchRunTest, AProgramFolderThatCannotBeEnteredEndsTheRunBeforeAnythingIsOpened) {
    const std::filesystem::path gone = dir / "gone";
    programDir = gone.string();
    const std::string expected =
        "Can't change the working directory to '" + gone.string() + "': No such file or directory";
    PatchThread thread(nullptr);
    thread.start();
    thread.join();
    EXPECT_FALSE(thread.succeeded);
    EXPECT_EQ(thread.errorText, expected);
    ASSERT_EQ(ui->asked.size(), 1u);
    EXPECT_EQ(ui->asked[0].text, expected);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(std::filesystem::current_path(), dir.path());
    EXPECT_FALSE(std::filesystem::exists(isoPaths[1]));

    EXPECT_EQ(test::errorOf([] { runCommandLine({"quorvex", "check"}); }), expected);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(std::filesystem::current_path(), dir.path());
    EXPECT_FALSE(std::filesystem::exists(isoPaths[1]));
}

TEST_F(PatchRunTest, CommandLineOptionsRunTheirJobAfterOpeningBothImagesAndUnknownOnesOpenNothing) {
    struct Case {
        const char* option;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"all", {"checkInputImage", "exe", "btl", "npc", "skits", "misc(standalone)", "script", "movie", "field"}},
        {"check", {"checkInputImage"}},
        {"exe", {"exe(standalone)"}},
        {"btl", {"btl"}},
        {"npc", {"npc"}},
        {"skits", {"skits"}},
        {"misc", {"misc(standalone)"}},
        {"script", {"script"}},
        {"movie", {"movie"}},
        {"field", {"field"}},
        {"regenroot", {"regenroot"}},
        {"ALL", {}},
        {"test", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        calls.clear();
        positions.clear();
        std::filesystem::remove(isoPaths[1]);
        ::testing::internal::CaptureStdout();
        bool ran = runCommandLine({"quorvex", c.option});
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ran);
        EXPECT_EQ(calls, c.calls);
        // No top-level stage, so no steps; "all" neither regenerates the
        // root nor compares lengths (both absent from its calls).
        for (int64_t position : positions) EXPECT_EQ(position, -1);
        // The output is made before a known option's job runs; an unknown
        // option opens nothing.
        bool unknown = c.calls.empty();
        EXPECT_EQ(std::filesystem::exists(isoPaths[1]), !unknown);
        if (!unknown) {
            EXPECT_EQ(test::md5sumOf(isoPaths[1]), test::md5sumOf(input));
        }
        EXPECT_EQ(out.find(std::string("Unknown options '") + c.option + "'") != std::string::npos, unknown) << out;
    }
    EXPECT_FALSE(runCommandLine({"quorvex"}));
}

TEST_F(PatchRunTest, BattleRestoreCopiesBothBattleFilesBackFromTheInput) {
    ::testing::internal::CaptureStdout();
    runCommandLine({"quorvex", "check"});
    for (const char* path : {"btl/BTL_USU.BIN", "btl/BTL_ENM.BIN"}) {
        auto scrambled = std::make_shared<PatchedMemoryStream>(std::vector<uint8_t>(1000, 0x5A));
        FS::output->get(path)->overwrite(*scrambled, true);
        FS::output->get(path)->close();
    }
    runCommandLine({"quorvex", "btl_restore"});
    ::testing::internal::GetCapturedStdout();
    for (const char* path : {"btl/BTL_USU.BIN", "btl/BTL_ENM.BIN"}) {
        std::vector<uint8_t> restored = FS::output->get(path)->readAll();
        FS::output->get(path)->close();
        EXPECT_EQ(restored, game->file(path).bytes) << path;
    }
}

// The output image is written in place for the whole run; whatever
// happened to the file meanwhile, the run only claims the image it made.
TEST_F(PatchRunTest, AnOutputThatChangedDuringTheRunFailsNamingIt) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* what;  // in the message, between parentheses
    };
    const Case cases[] = {
        {"truncated", [](const fs::path& out) { fs::resize_file(out, fs::file_size(out) / 2); }, "mide "},
        {"deleted", [](const fs::path& out) { fs::remove(out); }, "ya no existe"},
        {"replaced by a copy",
         [](const fs::path& out) {
             fs::path copy = out;
             copy += ".copy";
             fs::copy_file(out, copy);
             fs::rename(copy, out);
         },
         "ahora es otro archivo"},
        {"no longer a disc image",
         [](const fs::path& out) {
             std::fstream file(out, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(16 * 2048);
             file.write(std::string(2048, '\0').data(), 2048);
         },
         "no se abre como imagen del juego"},
        {"a container damaged",
         [](const fs::path& out) {
             test::overwriteRootFile(out, "TO7SE.CVM", 0, {'X', 'X', 'X', 'X'});
         },
         "no se pueden leer sus contenedores TO7SE.CVM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui->asked.clear();
        states.clear();
        std::filesystem::remove(isoPaths[1]);
        const fs::path output = isoPaths[1];
        // Changed once the copy behind the jobs is complete (before that,
        // the copier would write the missing pieces again).
        patchJobs().translateSkits = [&] {
            FS::finishOutput();
            c.change(output);
        };
        PatchThread thread(nullptr);
        thread.start();
        thread.join();
        EXPECT_FALSE(thread.succeeded);
        const std::string expected = "La imagen de salida '" + isoPaths[1] + "' ha cambiado durante el parcheo (";
        EXPECT_EQ(thread.errorText.rfind(expected, 0), 0u) << thread.errorText;
        EXPECT_NE(thread.errorText.find(c.what), std::string::npos) << thread.errorText;
        EXPECT_EQ(states, std::vector<int>{kProgressFailed});
        ASSERT_EQ(ui->asked.size(), 1u);
        EXPECT_EQ(ui->asked[0].caption, "Error");

        // The single-job options look at their output the same way.
        std::filesystem::remove(isoPaths[1]);
        ::testing::internal::CaptureStdout();
        std::string message = test::errorOf([] { runCommandLine({"quorvex", "skits"}); });
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    }
    // Left alone, the same run succeeds.
    patchJobs().translateSkits = [] {};
    std::filesystem::remove(isoPaths[1]);
    PatchThread thread(nullptr);
    thread.start();
    thread.join();
    EXPECT_TRUE(thread.succeeded) << thread.errorText;
}

// A work area held by another process (here the host's flock command,
// standing in for a second program): the run is refused before it opens
// anything, and the work area and the output stay as they were.
TEST_F(PatchRunTest, AWorkAreaHeldByAnotherProcessIsRefusedBeforeAnythingIsOpened) {
    namespace fs = std::filesystem;
    if (!test::haveProgram("flock")) GTEST_SKIP() << "needs flock";
    fs::create_directories(dir / "temp");
    const fs::path held = dir / "held";
    // One process from the lock to the end (the shell becomes the sleep),
    // so that killing it frees the lock.
    pid_t holder =
        test::startInBackground({"/bin/sh", "-c", "exec 9>\"$0\" && flock 9 && touch \"$1\" && exec sleep 60",
                                 (dir / "temp" / ".lock").string(), held.string()});
    for (int i = 0; i < 6000 && !fs::exists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(held));

    const std::string busy = "Ya hay otro parcheo en marcha con la carpeta de trabajo '" + (dir / "temp").string() +
                             "': espera a que termine antes de empezar otro.";
    PatchThread thread(nullptr);
    thread.start();
    thread.join();
    EXPECT_EQ(thread.errorText, busy);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(fs::exists(isoPaths[1]));
    EXPECT_FALSE(fs::exists(dir / "temp" / "origin.txt"));
    // The single-job options too.
    EXPECT_EQ(test::errorOf([] { runCommandLine({"quorvex", "check"}); }), busy);
    EXPECT_FALSE(fs::exists(isoPaths[1]));

    test::killNow(holder);
    test::waitForExit(holder);
    thread.start();
    thread.join();
    EXPECT_TRUE(thread.succeeded) << thread.errorText;
}

// The work area is kept for the image and translation it was made from
// and emptied, with a line in the log, for any other. A job stand-in finds
// the previous run's work (a file of its own) or not.
TEST_F(PatchRunTest, TheWorkAreaIsKeptForItsImageAndTranslationAndEmptiedForOthers) {
    namespace fs = std::filesystem;
    const std::string savedDigest(embeddedArchiveDigest);
    const fs::path work = dir / "temp" / "se" / "WORK.SKT.es";
    bool found = false;
    patchJobs().translateSkits = [&] {
        found = fs::exists(work);
        test::writeFile(work, std::string("finished work"));
    };
    auto patchRun = [&](const std::string& image) {
        isoPaths[0] = image;
        ::testing::internal::CaptureStdout();
        PatchThread thread(nullptr);
        thread.start();
        thread.join();
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(thread.succeeded) << thread.errorText;
        return out;
    };
    const fs::path original = *images / "english.iso";
    const fs::path moved = dir / "moved.iso";
    const fs::path edited = dir / "edited.iso";
    const fs::path otherGame = dir / "other.iso";
    fs::copy_file(original, moved);
    fs::last_write_time(moved, fs::last_write_time(original));
    fs::copy_file(original, edited);
    {
        // 16 bytes of a map package, which the input check doesn't digest.
        ContainerPtr set = FS::setOrrathelIsos(edited.string(), false);
        StreamPtr package = set->get("map/MAP0001.PKG")->open(FileMode::ReadWrite);
        package->seek(3000, SeekOrigin::Start);
        const std::vector<uint8_t> changed(16, 0xEE);
        package->writeExact(changed.data(), changed.size());
        FS::closeImage(set);
    }
    test::FakeGameImage longer = *game;
    longer.container("TO7MAP.CVM").files[0].bytes.resize(9000, 1);
    test::buildGameImage(longer, otherGame);

    struct Case {
        const char* name;
        std::function<void()> before;
        fs::path image;
        const char* why;  // null: the earlier work is kept
    };
    const Case cases[] = {
        {"first run", [] {}, original, nullptr},
        {"the same image again", [] {}, original, nullptr},
        {"the same image moved", [] {}, moved, nullptr},
        {"16 bytes changed", [] {}, edited, "it was made from another input image"},
        {"back to the first image", [] {}, original, "it was made from another input image"},
        {"another game image", [] {}, otherGame, "it was made from another input image"},
        {"another translation", [] { embeddedArchiveDigest = "0123456789abcdef0123456789abcdef"; }, otherGame,
         "it was made with another translation"},
        {"a work area without a record", [&] { fs::remove(dir / "temp" / "origin.txt"); }, otherGame,
         "it has no record of what it was made from"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        std::filesystem::remove(isoPaths[1]);
        std::string out = patchRun(c.image.string());
        const std::string line = "Work area '" + (dir / "temp").string() + "' emptied before the jobs: ";
        if (c.why) {
            EXPECT_FALSE(found);
            EXPECT_NE(out.find(line + c.why + "\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(found, !first);
            EXPECT_EQ(out.find(line), std::string::npos) << out;
        }
        // Emptied, the work area keeps its folders and its lock.
        for (const char* kept : {"map", "se", "btl", "root", ".lock", "origin.txt"})
            EXPECT_TRUE(fs::exists(dir / "temp" / kept)) << kept;
        first = false;
    }
    embeddedArchiveDigest = savedDigest;
}

}  // namespace
}  // namespace quorvex
