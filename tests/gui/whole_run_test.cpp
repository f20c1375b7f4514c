// Whole runs started with the main window's button, on the patch thread,
// under the offscreen platform: the run's box over the main window (answered
// here), the progress window's end state while the box is up, and the
// window back to idle afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/check.h"
#include "app/gui/form_progress.h"
#include "app/gui/main_basic.h"
#include "app/gui/window_entry.h"
#include "gui/support/gui_test.h"
#include "support/iso_builder.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {
namespace {

// What the progress window showed while the run's box was up.
struct ProgressSeen {
    QString text;
    int value = -1;
    int maximum = -1;
    bool open = false;
};

class WholeRunTest : public testing::Test {
protected:
    void SetUp() override {
        FormProgress::registerListener();
        ui_ = std::make_shared<test::RecordingUi>();
        setUi(ui_);
        sounds_ = std::make_shared<test::RecordingSounds>();
        setSoundOutput(sounds_);
        programDir.clear();
        savedPatch_ = FS::patch;
        savedDigests_ = expectedDigests;
        // The patch thread starts before the progress window exists, and
        // what it reports before then is not shown. A run this short would
        // often be over by then: its check waits for the window first.
        savedJobs_ = patchJobs();
        patchJobs().checkInputImage = [check = savedJobs_.checkInputImage](void* owner) {
            while (!FormProgress::instance()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            check(owner);
        };
    }
    void TearDown() override {
        FS::closeImage(FS::input);
        FS::closeImage(FS::output);
        FS::patch = savedPatch_;
        expectedDigests = savedDigests_;
        patchJobs() = savedJobs_;
        setUi(nullptr);
        setSoundOutput(nullptr);
    }

    // Starts a run with the button and answers its one box with OK.
    test::SeenBox runWithButton(MyForm& form, ProgressSeen& progress) {
        test::BoxAnswerer ok({QMessageBox::Ok});
        ok.beforeAnswer = [&](const test::SeenBox&) {
            if (FormProgress* window = FormProgress::instance()) {
                progress.open = window->isVisible();
                progress.text = window->label6->text();
                progress.value = window->progressBar1->value();
                progress.maximum = window->progressBar1->maximum();
            }
        };
        EXPECT_TRUE(form.button3->isEnabled());
        form.button3->click();  // returns when the run has closed the progress window
        EXPECT_EQ(ok.seen.size(), 1u);
        return ok.seen.empty() ? test::SeenBox{} : ok.seen[0];
    }

    static void expectIdle(MyForm& form) {
        ASSERT_TRUE(test::waitUntil([&] { return form.button1->isEnabled(); }));
        EXPECT_FALSE(patchRunning);
        EXPECT_EQ(form.progressWindow(), nullptr);
        EXPECT_EQ(FormProgress::instance(), nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        for (QWidget* control : {static_cast<QWidget*>(form.textBox1), static_cast<QWidget*>(form.textBox2),
                                 static_cast<QWidget*>(form.button2), static_cast<QWidget*>(form.button3)})
            EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    }

    test::TempDir work_{true};
    std::shared_ptr<test::RecordingUi> ui_;
    std::shared_ptr<test::RecordingSounds> sounds_;
    ContainerPtr savedPatch_;
    std::vector<ExpectedDigest> savedDigests_;
    PatchJobs savedJobs_;
};

TEST_F(WholeRunTest, ARejectedImageEndsWithTheErrorBoxAndTheWindowIdle) {
    // A disc image of another game: no North American executable.
    std::filesystem::path image = work_ / "otro.iso";
    test::writeFile(
        image, test::buildIsoImage(
                   test::IsoTree::dir("", {test::IsoTree::file("SYSTEM.CNF;1", "BOOT2 = cdrom0:\\SLES_999.99;1\n")}))
                   .bytes);
    FS::initialise();
    isoPaths = {image.string(), (work_ / "salida.iso").string()};
    PatchLauncher runs;
    MyForm form(runs.launcher());
    form.show();
    ProgressSeen progress;
    test::SeenBox box = runWithButton(form, progress);
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.text, QString::fromUtf8("La ISO especificada no es la versión USA de 'Orrathel'"));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    EXPECT_EQ(box.parent, &form);
    EXPECT_TRUE(box.onUserInterfaceThread);
    // The run told the window it failed before it showed its box.
    EXPECT_TRUE(progress.open);
    EXPECT_EQ(progress.text, "Error :`(");
    EXPECT_EQ(progress.value, 1);
    EXPECT_EQ(progress.maximum, 1);
    expectIdle(form);
    EXPECT_EQ(isoPaths[0], image.string());
    EXPECT_FALSE(std::filesystem::exists(work_ / "salida.iso"));  // rejected before duplication
}

// The sample translation together with the patcher's own content, as the
// program embeds them.
ContainerPtr samplePatchArchive(const test::SampleGamePaths& game, const std::filesystem::path& where) {
    std::filesystem::copy(game.translation, where, std::filesystem::copy_options::recursive);
    std::filesystem::copy(std::filesystem::path(QUORVEX_SOURCE_DIR) / "content", where,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    return std::make_shared<Directory>(where.string());
}

// "path digest..." lines of the sample game's digest list.
std::vector<ExpectedDigest> sampleDigests(const std::filesystem::path& list) {
    std::vector<ExpectedDigest> digests;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ExpectedDigest expected;
        fields >> expected.path;
        for (std::string hex; fields >> hex;) expected.accepted.push_back(digestFromHex(hex));
        if (!expected.accepted.empty()) digests.push_back(expected);
    }
    return digests;
}

TEST_F(WholeRunTest, TheSampleGameEndsWithTheSuccessBoxAndTheWindowIdle) {
    const test::SampleGamePaths& game = test::sampleGame();
    {
        FS::openInput(game.image.string());
        bool patchable = FS::input->exists("SLUS_213.86");
        FS::closeImage(FS::input);
        if (!patchable) GTEST_SKIP() << "this build's sample game has no executable to patch yet";
    }
    test::TempDir archive;
    FS::initialise(samplePatchArchive(game, archive / "patch"));
    expectedDigests = sampleDigests(game.digests);
    std::filesystem::copy_file(game.moviePack, work_ / kMoviePack);
    std::filesystem::copy_file(game.moviePackUndub, work_ / kMoviePackUndub);
    std::filesystem::path output = work_ / "castellano.iso";
    isoPaths = {game.image.string(), output.string()};

    PatchLauncher runs;
    MyForm form(runs.launcher());
    form.show();
    ProgressSeen progress;
    test::SeenBox box = runWithButton(form, progress);
    EXPECT_EQ(box.caption, "Ok") << box.text.toStdString();
    EXPECT_TRUE(box.text.startsWith("Iso del Orrathel generada satisfactoriamente en\n\n")) << box.text.toStdString();
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.parent, &form);
    EXPECT_TRUE(progress.open);
    EXPECT_EQ(progress.text, "Listo ^_^");
    EXPECT_EQ(progress.value, 1);
    expectIdle(form);
    EXPECT_EQ(std::filesystem::file_size(output), std::filesystem::file_size(game.image));
}

}  // namespace
}  // namespace quorvex
