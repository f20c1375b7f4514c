// What both toolkits' windows are built from: the progress bar's arithmetic
// over the first three stages, the "Parchear" rule (an existing regular
// input file), the closing question and its bounded wait, the titles and
// the control tables, and the launcher that keeps a run from reaching a
// window that is gone.
#include "app/window_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/console.h"
#include "support/temp_dir.h"

namespace quorvex {
namespace {

ProgressEntry stage(const char* label, int64_t total, int64_t position) {
    ProgressEntry entry;
    entry.label = label;
    entry.total = total;
    entry.position = position;
    return entry;
}

TEST(WindowModel, BarFollowsTheFirstThreeStages) {
    struct Case {
        const char* what;
        std::vector<ProgressEntry> stages;
        int maximum;
        int value;
        const char* text;
    };
    const Case cases[] = {
        {"three stages",
         {stage("Parcheando juego", 10, 3), stage("Ejecutable", 100, 50), stage("Textos", 4, 1)},
         1000,
         300 + 50 + 2,
         "Textos (1/4)"},
        {"an inner stage with total 0",
         {stage("Parcheando juego", 10, 3), stage("Duplicando iso", 0, 0)},
         1000,
         300,
         "Duplicando iso (0/0)"},
        {"more than three stages",
         {stage("Parcheando juego", 10, 2), stage("Mapas", 10, 5), stage("Paquete", 10, 5), stage("Fichero", 7, 3)},
         1000,
         200 + 50 + 5,
         "Fichero (3/7)"},
        {"a full second level", {stage("Parcheando juego", 10, 4), stage("Skits", 20, 20)}, 1000, 500, "Skits (20/20)"},
        {"one stage alone", {stage("Duplicando iso", 100, 37)}, 10000, 370, "Duplicando iso (37/100)"},
        // Positions in the billions: 64-bit products, truncated quotients.
        {"gigabyte positions",
         {stage("Parcheando juego", 10, 1), stage("Copiando", 4'000'000'000, 3'999'999'999)},
         1000,
         100 + 99,
         "Copiando (3999999999/4000000000)"},
    };
    for (const Case& c : cases) {
        ProgressBarView view = progressBarView(c.stages);
        EXPECT_EQ(view.maximum, c.maximum) << c.what;
        EXPECT_EQ(view.value, c.value) << c.what;
        EXPECT_EQ(view.text, c.text) << c.what;
    }
}

TEST(WindowModel, PatchNeedsAnExistingRegularInputFile) {
    test::TempDir dir;
    std::filesystem::path file = dir / "orrathel.iso";
    test::writeFile(file, std::string(2048, 'x'));
    std::filesystem::create_directory(dir / "carpeta");
    struct Case {
        std::string input;
        bool enabled;
        bool allowed;
    };
    std::vector<Case> cases = {
        {"", true, false},
        {(dir / "carpeta").string(), true, false},
        {(dir / "falta.iso").string(), true, false},
        {file.string(), true, true},
        {file.string(), false, false},  // a run is going: disabled whatever the input
    };
    // A name with accents, given as UTF-8 on every host.
    std::filesystem::path accented = dir.path() / std::filesystem::path(u8"imagen inglés.iso");
    test::writeFile(accented, std::string(16, 'x'));
    std::u8string accentedName = accented.u8string();
    cases.push_back({std::string(accentedName.begin(), accentedName.end()), true, true});
    // A link to a regular file counts, where the host lets us make one.
    std::error_code noLinks;
    std::filesystem::create_symlink(file, dir / "enlace.iso", noLinks);
    if (!noLinks) cases.push_back({(dir / "enlace.iso").string(), true, true});
    for (const Case& c : cases) EXPECT_EQ(patchAllowed(c.enabled, c.input), c.allowed) << "'" << c.input << "'";
}

TEST(WindowModel, ClosingQuestionAndItsBoundedWait) {
    int owner = 0;
    UiMessage question = cancelQuestion(&owner);
    EXPECT_EQ(question.text, "¿Cancelar el parcheo a mitad?");
    EXPECT_EQ(question.caption, "Advertencia");
    EXPECT_EQ(question.buttons, UiButtons::YesNo);
    EXPECT_EQ(question.icon, UiIcon::Information);
    EXPECT_TRUE(question.secondButtonDefault);
    EXPECT_EQ(defaultAnswer(question), UiAnswer::No);
    EXPECT_EQ(question.owner, &owner);

    // The wait ends when the run stops...
    runStopped = false;
    std::atomic<bool> returned{false};
    std::thread closing([&] {
        waitForRunStopped();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned);
    runStopped = true;
    closing.join();
    EXPECT_TRUE(returned);
    // ...and also when it never does.
    runStopped = false;
    waitForRunStopped();
    runStopped = true;
}

TEST(WindowModel, TitlesAndTables) {
    std::vector<uint8_t> version = {'1', '.', '2', '\r', '\n'};
    EXPECT_EQ(mainWindowTitle(version),
              "Orrathel (en español) :: Quillmark :: Versión :: 1.2\r\n :: Fri Jul 18 22:04:39 2008");
    std::string separator(1, platform::pathSeparator());
    EXPECT_EQ(hostPathForm("imagenes/orrathel.iso"), "imagenes" + separator + "orrathel.iso");

    std::set<std::string> names;
    for (const ControlSpec& control : mainWindowControls()) {
        EXPECT_TRUE(names.insert(control.name).second) << control.name;
        // Every control lies inside the client area.
        EXPECT_GE(control.x, 0);
        EXPECT_LE(control.x + control.width, kMainClientWidth) << control.name;
        EXPECT_LE(control.y + control.height, kMainClientHeight) << control.name;
    }
    EXPECT_EQ(names.size(), 13u);
    const ControlSpec& patch = controlNamed(mainWindowControls(), "button3");
    EXPECT_EQ(std::string(patch.text), "Parchear");
    EXPECT_EQ(std::string(patch.font), "Georgia");
    EXPECT_EQ(patch.points, 14);
    for (const ControlSpec& control : progressWindowControls()) {
        EXPECT_LE(control.x + control.width, kProgressClientWidth) << control.name;
        EXPECT_LE(control.y + control.height, kProgressClientHeight) << control.name;
    }
    EXPECT_THROW(controlNamed(mainWindowControls(), "button9"), std::exception);
}

// A window that records what its run asks of it.
class RecordingWindow : public PatchWindow {
public:
    void setControlsEnabled(bool enabled) override { calls.push_back(enabled ? "enable" : "disable"); }
    void closeProgress() override { calls.push_back("closeProgress"); }
    void* boxOwner() override { return this; }
    std::vector<std::string> calls;
};

// Boxes that hold the asking thread until the test lets them go.
class HeldUi : public Ui {
public:
    UiAnswer ask(const UiMessage& message) override {
        std::unique_lock<std::mutex> lock(mutex_);
        asked.push_back(message);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return defaultAnswer(message);
    }
    void openWebPage(const std::string&) override {}
    // Waits (at most ten seconds) until a box is asked.
    bool waitAsked() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !asked.empty(); });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<UiMessage> asked;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
};

TEST(WindowModel, ARunWhoseWindowIsGoneAsksNothingMoreOfIt) {
    // The run fails at once (its input is missing) and its error box holds
    // it; the window goes, or not, while the box is up.
    for (bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "window gone" : "window kept");
        test::TempDir work(true);
        isoPaths = {(work / "falta.iso").string(), (work / "salida.iso").string()};
        auto boxes = std::make_shared<HeldUi>();
        setUi(boxes);
        RecordingWindow window;
        {
            PatchLauncher runs;
            runs.launcher()(window);
            ASSERT_TRUE(boxes->waitAsked());
            EXPECT_TRUE(runs.running());
            EXPECT_EQ(boxes->asked[0].caption, "Error");
            EXPECT_EQ(boxes->asked[0].owner, &window);
            EXPECT_EQ(window.calls, std::vector<std::string>{"disable"});
            if (gone) runs.windowGone();
            boxes->release();
            for (int i = 0; i < 10000 && runs.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_FALSE(runs.running());
        }  // the run's thread is collected
        setUi(nullptr);
        std::vector<std::string> expected{"disable"};
        if (!gone) expected.insert(expected.end(), {"enable", "closeProgress"});
        EXPECT_EQ(window.calls, expected);
    }
}

}  // namespace
}  // namespace quorvex
