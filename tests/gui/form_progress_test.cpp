// The progress window under the offscreen platform: its layout, the bar and
// text for the run's stages (sent from another thread, as the patch thread
// does), the end pictures, the slideshow, the see-through border, and the
// updates that arrive when no window is open.
#include "app/gui/form_progress.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "app/gui/media.h"
#include "gui/support/gui_test.h"
#include "util/tocommon/run/progress.h"

namespace quorvex {
namespace {

ProgressEntry stage(const char* label, int64_t total, int64_t position) {
    ProgressEntry entry;
    entry.label = label;
    entry.total = total;
    entry.position = position;
    return entry;
}

// The listener as the patch thread calls it.
void reportFromAnotherThread(std::vector<ProgressEntry> stages, int state) {
    // The lambda can borrow both parameters because the join keeps this function alive until the
    // listener has returned. The join also blocks the user-interface thread, so a listener that
    // waited for the window would hang here. The window changes later, once the event loop runs,
    // which is why callers wait for the new text.
    std::thread patch([&] { Progress::listener(stages, state); });
    patch.join();
}

// Converts to RGB32, as picture() does for the expected side, so that a comparison depends on the
// pixels and not on the format an image arrived in.
QImage shown(const FormProgress& window) {
    return window.pictureBox2->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
}
// 400 x 216 must stay the size of pictureBox2 that LayoutAndSettings checks, or the scaled
// pictures no longer match.
QImage picture(const char* path) {
    return fitPicture(decodePicture(path), QSize(400, 216)).convertToFormat(QImage::Format_RGB32);
}

class FormProgressTest : public testing::Test {
protected:
    void SetUp() override {
        FormProgress::registerListener();  // as the program does at start
        owner_.setFixedSize(640, 480);
        owner_.show();
    }
    // Parent of windows that tests build on the stack. As a fixture member it outlives them, so a
    // window has left its parent before the parent would delete its children.
    QWidget owner_;
};

TEST_F(FormProgressTest, LayoutAndSettings) {
    // Capturing starts before the window is built, because the constructor itself selects picture
    // 0 and prints this line.
    testing::internal::CaptureStdout();
    FormProgress window(&owner_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "setRoll(0);\n");

    EXPECT_EQ(window.windowTitle(), "Form Progress");
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.size(), QSize(424, 312));
    EXPECT_EQ(window.parentWidget(), &owner_);
    struct Row {
        QWidget* control;
        QRect bounds;
    };
    for (const Row& row : {Row{window.pictureBox2, {12, 33, 400, 216}}, Row{window.label6, {20, 264, 304, 16}},
                           Row{window.progressBar1, {16, 284, 304, 16}}, Row{window.button2, {328, 282, 88, 20}}})
        EXPECT_EQ(row.control->geometry(), row.bounds) << row.control->objectName().toStdString();
    EXPECT_EQ(window.label6->text(), "Parcheando...");
    EXPECT_EQ(window.label6->font().family(), "Lucida");
    EXPECT_EQ(window.label6->font().pointSize(), 9);
    EXPECT_EQ(window.label6->alignment(), Qt::AlignCenter);
    EXPECT_EQ(window.label6->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(window.label6->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(window.button2->text(), "Cancelar");
    EXPECT_EQ(window.button2->font().family(), "Georgia");
    EXPECT_EQ(window.button2->font().pointSize(), 9);
    EXPECT_EQ(shown(window), picture("patcher/roll/0.jpg"));
    EXPECT_TRUE(window.timer->isActive());
    EXPECT_EQ(window.timer->interval(), 40000);
    EXPECT_EQ(FormProgress::instance(), &window);
}

// The maximum is 100 times the first stage's total. The first three stages add 1000, 100 and 10
// times position/total, fractions are cut, and the text comes from the last stage, even a fourth
// that adds nothing to the bar. In the first case 3/10 gives 300, 50/100 gives 50 and 1/4 gives
// 2.5, cut to 2: 352 of 1000. A stage with total 0 adds nothing, so it must not reach a division.
TEST_F(FormProgressTest, BarAndTextFollowTheFirstThreeStages) {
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
        // The weights suit the run's ten top-level steps; other totals keep
        // the same arithmetic.
        {"one stage alone", {stage("Duplicando iso", 100, 37)}, 10000, 370, "Duplicando iso (37/100)"},
    };
    FormProgress window(&owner_);
    for (const Case& c : cases) {
        reportFromAnotherThread(c.stages, kProgressChanged);
        // One window serves all the cases. Their texts all differ, so the wait can't be satisfied
        // by what the previous case left behind.
        ASSERT_TRUE(test::waitUntil([&] { return window.label6->text() == QString::fromUtf8(c.text); })) << c.what;
        EXPECT_EQ(window.progressBar1->minimum(), 0) << c.what;
        EXPECT_EQ(window.progressBar1->maximum(), c.maximum) << c.what;
        EXPECT_EQ(window.progressBar1->value(), c.value) << c.what;
    }
}

TEST_F(FormProgressTest, UpdatesRunInOrderWithoutHoldingThePatchThread) {
    FormProgress window(&owner_);
    // The listener returns before the window has changed: the update waits
    // for the user-interface thread.
    Progress::listener({stage("Parcheando juego", 10, 1)}, kProgressChanged);
    EXPECT_EQ(window.label6->text(), "Parcheando...");
    std::thread patch([] {
        for (int i = 0; i <= 400; ++i)
            Progress::listener({stage("Parcheando juego", 10, 1), stage("Mapas", 400, i)}, kProgressChanged);
    });
    patch.join();
    test::waitUntil([&] { return window.label6->text() == "Mapas (400/400)"; });
    // The extra time lets any update still queued run. An older one arriving after "400/400" would
    // then show up in the two checks below.
    test::pump(50);
    EXPECT_EQ(window.label6->text(), "Mapas (400/400)");
    // 1000 * 1/10 for the first stage plus 100 * 400/400 for the second.
    EXPECT_EQ(window.progressBar1->value(), 200);
}

TEST_F(FormProgressTest, EndPicturesFillTheBarAndStopTheSlideshow) {
    struct Case {
        int state;
        const char* text;
        const char* picture;
    };
    for (const Case& c : {Case{kProgressSucceeded, "Listo ^_^", "patcher/roll/success.jpg"},
                          Case{kProgressFailed, "Error :`(", "patcher/roll/fail.jpg"}}) {
        testing::internal::CaptureStdout();
        FormProgress window(&owner_);
        // Moves off picture 0, so the end picture has to replace a later slide and not just the
        // one shown at the start.
        window.nextRoll();  // forty seconds into the run
        EXPECT_EQ(shown(window), picture("patcher/roll/1.jpg"));
        reportFromAnotherThread({stage("Parcheando juego", 10, 4)}, kProgressChanged);
        reportFromAnotherThread({}, c.state);
        ASSERT_TRUE(test::waitUntil([&] { return window.label6->text() == c.text; })) << c.text;
        EXPECT_EQ(window.progressBar1->maximum(), 1);
        EXPECT_EQ(window.progressBar1->value(), 1);
        EXPECT_EQ(shown(window), picture(c.picture));
        EXPECT_FALSE(window.timer->isActive());
        // No third line: the end picture is set without going through a numbered roll, and no
        // slide follows it.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "setRoll(0);\nsetRoll(1);\n");
    }
}

TEST_F(FormProgressTest, SlideshowCyclesThroughEightPictures) {
    testing::internal::CaptureStdout();
    FormProgress window(&owner_);
    std::vector<QImage> seen{shown(window)};
    // Nine ticks go one past the wrap: tick 8 returns to picture 0 and tick 9 shows picture 1
    // again.
    for (int tick = 1; tick <= 9; ++tick) {
        window.nextRoll();
        seen.push_back(shown(window));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "setRoll(0);\nsetRoll(1);\nsetRoll(2);\nsetRoll(3);\nsetRoll(4);\nsetRoll(5);\nsetRoll(6);\n"
              "setRoll(7);\nsetRoll(0);\nsetRoll(1);\n");
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[i], picture(("patcher/roll/" + std::to_string(i) + ".jpg").c_str())) << i;
        // Compares every pair among the eight, since a repeated file would still print the right
        // numbers.
        for (int j = 0; j < i; ++j) EXPECT_NE(seen[i], seen[j]) << i << " and " << j << " are one picture";
    }
    EXPECT_EQ(seen[8], seen[0]);
    EXPECT_EQ(seen[9], seen[1]);
}

TEST_F(FormProgressTest, UpdatesWithoutAnOpenWindowAreIgnored) {
    // Before the window exists (the patch thread starts first).
    reportFromAnotherThread({stage("Parcheando juego", 10, 1)}, kProgressChanged);
    // The earlier update must not wait for a window to appear: this one, built before the event
    // loop has run again, has to keep its starting text.
    FormProgress window(&owner_);
    window.show();
    test::pump(30);
    EXPECT_EQ(window.label6->text(), "Parcheando...");

    // Posted while the window is open, run after it closed.
    reportFromAnotherThread({stage("Parcheando juego", 10, 2)}, kProgressChanged);
    // Closing, not destruction, has to unregister the window. The object is still alive here, so
    // the checks below can read its controls and see that neither the update already queued nor
    // the later ones touched it.
    window.close();
    EXPECT_EQ(FormProgress::instance(), nullptr);
    EXPECT_FALSE(window.timer->isActive());
    reportFromAnotherThread({stage("Parcheando juego", 10, 3)}, kProgressChanged);
    reportFromAnotherThread({}, kProgressFailed);
    test::pump(50);
    EXPECT_EQ(window.label6->text(), "Parcheando...");
    EXPECT_EQ(window.progressBar1->value(), 0);
    EXPECT_EQ(shown(window), picture("patcher/roll/0.jpg"));

    // And after it is gone.
    {
        // This window is destroyed without close(), so its destructor has to clear the instance
        // too; otherwise the next update would reach a dead object.
        FormProgress gone(&owner_);
        gone.show();
    }
    EXPECT_EQ(FormProgress::instance(), nullptr);
    reportFromAnotherThread({stage("Parcheando juego", 10, 3)}, kProgressChanged);
    test::pump(30);
}

TEST_F(FormProgressTest, PureRedBorderIsSeeThrough) {
    QImage background = decodePicture("patcher/pbg.jpg").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(background.size(), QSize(424, 312));
    FormProgress window(&owner_);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return !window.mask().isEmpty(); }));
    QRegion shape = window.mask();
    int red = 0;
    for (int y = 0; y < background.height(); ++y)
        for (int x = 0; x < background.width(); ++x) {
            // Only exact red counts as see-through; a pixel that is one step off must stay in the
            // shape.
            bool key = background.pixel(x, y) == qRgb(255, 0, 0);
            red += key;
            ASSERT_EQ(shape.contains(QPoint(x, y)), !key) << x << "," << y;
        }
    // The border is a real part of the picture: the corners and the strips
    // beside the title tab.
    EXPECT_GT(red, 4000);
    for (QPoint corner : {QPoint(0, 0), QPoint(423, 0), QPoint(0, 311), QPoint(423, 311)})
        EXPECT_FALSE(shape.contains(corner));
    window.close();
}

TEST_F(FormProgressTest, CancelAsksTheOwnerToClose) {
    // Refuses to close, as the main window may after its question, so the test can tell a request
    // to close from an actual closing.
    struct Owner : QWidget {
        int closeRequests = 0;
        void closeEvent(QCloseEvent* event) override {
            ++closeRequests;
            event->ignore();
        }
    } owner;
    owner.show();
    FormProgress window(&owner);
    window.show();
    window.button2->click();
    // The count is right without running the event loop: the click reaches the owner's closeEvent
    // before it returns.
    EXPECT_EQ(owner.closeRequests, 1);
    EXPECT_TRUE(window.isVisible());
    window.close();
}

}  // namespace
}  // namespace quorvex
