// The main window under the offscreen platform: its controls, title and
// pointers, the "Parchear" button's rule, the pickers, the hotspots and
// their sounds, the closing question during a run, and the version check's
// box. Runs are stood in for by a thread that works like the patch thread:
// it waits at cancel checks until it is cancelled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/gui/form_progress.h"
#include "app/gui/form_secret.h"
#include "app/gui/main_basic.h"
#include "app/web_settings.h"
#include "gui/support/gui_test.h"
#include "support/http_servers.h"
#include "support/temp_dir.h"
#include "support/waiting_run.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {
namespace {

using test::WaitingRun;

// Sends both events straight to the widget and returns when its handlers have finished. A handler
// that opens a modal window therefore holds the caller until that window closes. The button state
// is the one after each event, as Qt reports it: left held for the press, none for the release.
void click(QWidget* widget) {
    QPoint centre = widget->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, widget->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, widget->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

void enter(QWidget* widget) {
    QPointF centre = widget->rect().center();
    QEnterEvent event(centre, centre, widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &event);
}

// Swaps the page opening and the sounds for recorders and puts the run's global state at a known
// start. Forms are locals of the test bodies, so they are gone before TearDown takes the recorders
// away.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ui_ = std::make_shared<test::RecordingUi>();
        setUi(ui_);
        sounds_ = std::make_shared<test::RecordingSounds>();
        setSoundOutput(sounds_);
        // Element 0 is the input path and element 1 the output path. The form reads them when it
        // is built, so a test that wants other paths sets them before creating its form.
        isoPaths = {"", (dir_ / "quorvex.iso").string()};
        programDir.clear();
        webSettings().groupSite = "http://grupo.example/";
        webSettings().projectPage = "http://proyecto.example/";
    }
    void TearDown() override {
        setUi(nullptr);
        setSoundOutput(nullptr);
        // A run test that fails halfway could leave this set, and the next test's form would then
        // treat closing as an interruption of a run.
        patchRunning = false;
    }

    // The content is arbitrary filler: the tests that use it need a regular file to exist, not a
    // real image.
    std::string makeFile(const std::string& name) {
        test::writeFile(dir_ / name, std::string(2048, 'x'));
        return (dir_ / name).string();
    }

    test::TempDir dir_;
    // The fixture keeps its own pointer beside the one given to setUi, so the tests can read what
    // was recorded.
    std::shared_ptr<test::RecordingUi> ui_;
    std::shared_ptr<test::RecordingSounds> sounds_;
};

TEST_F(MainWindowTest, ControlsTitleAndPointers) {
    MyForm form({});
    struct Row {
        QWidget* control;
        const char* name;
        QRect bounds;
        const char* text;
        const char* family;
        int points;
    };
    // A null text or family skips that check, and both path boxes have a null text. A row with a
    // text must hold a label or a push button, because the lookup below casts to just those two.
    const Row rows[] = {
        {form.textBox1, "textBox1", {120, 250, 280, 18}, nullptr, "Lucida", 10},
        {form.button1, "button1", {416, 245, 104, 26}, "Seleccionar...", "Lucida", 8},
        {form.textBox2, "textBox2", {120, 298, 280, 18}, nullptr, "Lucida", 10},
        {form.button2, "button2", {416, 292, 104, 26}, "Seleccionar...", "Lucida", 8},
        {form.button3, "button3", {176, 360, 288, 40}, "Parchear", "Georgia", 14},
        {form.label1, "label1", {224, 432, 192, 40}, "", nullptr, 0},
        {form.label2, "label2", {200, 24, 232, 128}, "", nullptr, 0},
        {form.label3, "label3", {600, 120, 24, 24}, "", nullptr, 0},
        {form.slowLabel, "slowLabel", {120, 16, 24, 24}, "", nullptr, 0},
        {form.label7, "label7", {120, 230, 280, 16}, "Selecciona la ISO original en inglés:", nullptr, 0},
        {form.label8, "label8", {120, 274, 280, 16}, "Escoge el nombre de la ISO a crear en castellano:", nullptr, 0},
        {form.label10, "label10", {120, 244, 280, 26}, "", nullptr, 0},
        {form.label9, "label9", {120, 292, 280, 26}, "", nullptr, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.control->objectName(), row.name);
        EXPECT_EQ(row.control->geometry(), row.bounds);
        if (row.text) {
            QString text = qobject_cast<QLabel*>(row.control) ? qobject_cast<QLabel*>(row.control)->text()
                                                              : qobject_cast<QPushButton*>(row.control)->text();
            EXPECT_EQ(text, QString::fromUtf8(row.text));
        }
        if (row.family) {
            EXPECT_EQ(row.control->font().family(), row.family);
            EXPECT_EQ(row.control->font().pointSize(), row.points);
        }
    }
    for (QLineEdit* box : {form.textBox1, form.textBox2}) {
        EXPECT_FALSE(box->hasFrame());
        EXPECT_EQ(box->palette().color(QPalette::Text), QColor(Qt::white));
        EXPECT_EQ(box->palette().color(QPalette::Base), QColor(Qt::black));
    }
    for (QLabel* frame : {form.label10, form.label9})
        EXPECT_EQ(frame->palette().color(QPalette::Window), QColor(Qt::black));
    for (QLabel* caption : {form.label7, form.label8})
        EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(Qt::white));
    // The path boxes lie above their black frames.
    const QObjectList& order = form.children();
    // Qt draws children in list order, so a later index lies on top. label10 spans y 244 to 270
    // and textBox1 y 250 to 268; with the order reversed, the black frame would cover the box.
    EXPECT_GT(order.indexOf(form.textBox1), order.indexOf(form.label10));
    EXPECT_GT(order.indexOf(form.textBox2), order.indexOf(form.label9));

    // Read from the same patch file as the title, so a new version number needs no change here.
    std::vector<uint8_t> version = FS::readPatch("version.patch");
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(form.windowTitle().toStdString(),
              "Orrathel (en español) :: Quillmark :: Versión :: " + std::string(version.begin(), version.end()) +
                  " :: Fri Jul 18 22:04:39 2008");
    EXPECT_EQ(form.size(), QSize(640, 480));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(form.windowIcon().isNull());
    EXPECT_EQ(mainForm, &form);
    EXPECT_EQ(backgroundImage.size(), QSize(640, 480));
    EXPECT_EQ(form.label1->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(form.label2->cursor().shape(), Qt::PointingHandCursor);

    // The secret hotspot appears with the first paint; the focus starts on
    // the input picker.
    EXPECT_TRUE(form.label3->isHidden());
    form.show();
    ASSERT_TRUE(test::waitUntil([&] { return !form.label3->isHidden(); }));
    EXPECT_EQ(form.focusWidget(), form.button1);
    // The hotspots show the picture under them, not a colour of their own.
    QImage shot = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage under = backgroundImage.convertToFormat(QImage::Format_RGB32);
    for (QWidget* spot : {static_cast<QWidget*>(form.label1), static_cast<QWidget*>(form.label2),
                          static_cast<QWidget*>(form.label3), static_cast<QWidget*>(form.slowLabel)})
        EXPECT_EQ(shot.copy(spot->geometry()), under.copy(spot->geometry())) << spot->objectName().toStdString();
}

TEST_F(MainWindowTest, PathsFromTheRunStateAppearInTheHostsForm) {
    isoPaths = {"imagenes/orrathel.iso", "/salida/quorvex.iso"};
    MyForm form({});
    EXPECT_EQ(form.textBox1->text(), QDir::toNativeSeparators("imagenes/orrathel.iso"));
    EXPECT_EQ(form.textBox2->text(), QDir::toNativeSeparators("/salida/quorvex.iso"));
    // This host writes "/": the paths stay as they are.
    if (QDir::separator() == '/') {
        EXPECT_EQ(form.textBox1->text(), "imagenes/orrathel.iso");
    }
}

TEST_F(MainWindowTest, PatchButtonNeedsAnExistingRegularInputFile) {
    std::string file = makeFile("orrathel.iso");
    std::filesystem::create_directory(dir_ / "carpeta");
    std::filesystem::create_symlink(file, dir_ / "enlace.iso");
    struct Case {
        std::string input;
        bool enabled;
    };
    // A directory exists but is not a regular file, so it is refused; a link counts as what it
    // points to, so the one to a real file is accepted. The refused inputs come first, so the
    // button has to change from disabled to enabled on the way.
    const Case cases[] = {
        {"", false},  {(dir_ / "carpeta").string(), false},   {(dir_ / "falta.iso").string(), false},
        {file, true}, {(dir_ / "enlace.iso").string(), true},
    };
    MyForm form({});
    for (const Case& c : cases) {
        // Typing takes effect at once.
        form.textBox1->setText(QString::fromStdString(c.input));
        EXPECT_EQ(form.button3->isEnabled(), c.enabled) << "'" << c.input << "'";
    }
    // A run disables everything, whatever the input; its end re-enables,
    // from the patch thread.
    form.textBox1->setText(QString::fromStdString(file));
    // Called on the user-interface thread, this takes effect before it returns, so no wait is
    // needed.
    form.setControlsEnabled(false);
    for (QWidget* control : {static_cast<QWidget*>(form.textBox1), static_cast<QWidget*>(form.textBox2),
                             static_cast<QWidget*>(form.button1), static_cast<QWidget*>(form.button2),
                             static_cast<QWidget*>(form.button3)})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    // The input file still exists here, so a check of the file alone would enable the button in
    // the middle of a run.
    form.updatePatchButton();
    EXPECT_FALSE(form.button3->isEnabled());
    std::thread patch([&] { form.setControlsEnabled(true); });
    patch.join();
    // The call came from another thread, so the controls change only when the event loop runs.
    ASSERT_TRUE(test::waitUntil([&] { return form.button3->isEnabled(); }));
    EXPECT_TRUE(form.textBox1->isEnabled() && form.textBox2->isEnabled() && form.button1->isEnabled() &&
                form.button2->isEnabled());
    std::filesystem::remove(file);
    // Deleting the file changes no text in the box, so nothing triggers the check by itself; it
    // has to be asked for.
    form.updatePatchButton();
    EXPECT_FALSE(form.button3->isEnabled());
}

TEST_F(MainWindowTest, Pickers) {
    std::string file = makeFile("elegida.iso");
    MyForm form({});
    form.show();
    {
        // The driver must exist before the click: the click does not return until the dialog has
        // closed, and only something already waiting can answer it.
        test::DialogDriver choose(QString::fromStdString(file));
        form.button1->click();
        EXPECT_TRUE(choose.seen);
        EXPECT_EQ(choose.title, "Selecciona ISO");
        EXPECT_FALSE(choose.saving);
        ASSERT_EQ(choose.filters.size(), 2);
        EXPECT_TRUE(choose.filters[0].startsWith("Imagen de CD (*.iso)"));
        EXPECT_TRUE(choose.filters[1].startsWith("Todos los Archivos ("));
    }
    EXPECT_EQ(form.textBox1->text(), QDir::toNativeSeparators(QString::fromStdString(file)));
    EXPECT_TRUE(form.button3->isEnabled());
    EXPECT_EQ(sounds_->played, (std::vector<std::string>{"select", "select"}));  // the click, the choice

    sounds_->played.clear();
    {
        // No path means the dialog is dismissed. The box must then keep the earlier choice, and
        // the second sound is "cancel" instead of "select".
        test::DialogDriver cancel({});
        form.button1->click();
        EXPECT_TRUE(cancel.seen);
        // value(0) gives an empty string when nothing is selected, so a missing selection fails
        // the comparison and does not stop the program.
        EXPECT_EQ(cancel.initialSelection.value(0), QString::fromStdString(file));
    }
    EXPECT_EQ(form.textBox1->text(), QDir::toNativeSeparators(QString::fromStdString(file)));
    EXPECT_EQ(sounds_->played, (std::vector<std::string>{"select", "cancel"}));

    sounds_->played.clear();
    std::string output = (dir_ / "nueva.iso").string();
    {
        // The chosen file does not exist yet, which the saving dialog has to accept, unlike the
        // input picker's rule for the patch button.
        test::DialogDriver save(QString::fromStdString(output));
        form.button2->click();
        EXPECT_TRUE(save.seen);
        EXPECT_TRUE(save.saving);
        EXPECT_EQ(save.defaultSuffix, "iso");
        EXPECT_EQ(save.title, "Selecciona ISO");
    }
    EXPECT_EQ(form.textBox2->text().toStdString(),
              QDir::toNativeSeparators(QString::fromStdString(output)).toStdString());
    EXPECT_EQ(sounds_->played, (std::vector<std::string>{"select", "select"}));
}

TEST_F(MainWindowTest, HotspotsAndSounds) {
    MyForm form({});
    form.show();
    // label3 stays hidden until the first paint, and it is clicked further down.
    ASSERT_TRUE(test::waitUntil([&] { return !form.label3->isHidden(); }));

    enter(form.button1);
    enter(form.label1);  // the web hotspots make no sound on entering
    EXPECT_EQ(sounds_->played, (std::vector<std::string>{"hover"}));

    sounds_->played.clear();
    click(form.label1);
    click(form.label2);
    EXPECT_EQ(ui_->openedPages, (std::vector<std::string>{"http://grupo.example/", "http://proyecto.example/"}));
    EXPECT_EQ(sounds_->played, (std::vector<std::string>{"select", "select"}));

    testing::internal::CaptureStdout();
    click(form.slowLabel);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sloooooooow (0)\n");

    // The secret window, modal over the main window, closed by a click on
    // its picture.
    bool seen = false;
    // Queued before the click on label3, because that click stays inside the secret window's own
    // event loop until these steps close it.
    test::whenLoopRuns([&] {
        auto* secret = qobject_cast<FormSecret*>(QApplication::activeModalWidget());
        ASSERT_NE(secret, nullptr);
        // A failed ASSERT in the lambda leaves only the lambda. This flag, checked after the
        // click, also catches the case where the steps never ran at all.
        seen = true;
        EXPECT_EQ(secret->windowTitle(), "Form Secret");
        EXPECT_EQ(secret->size(), QSize(302, 452));
        EXPECT_TRUE(secret->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(secret->parentWidget(), &form);
        EXPECT_EQ(secret->pictureBox1->geometry(), QRect(0, 0, 302, 452));
        EXPECT_EQ(secret->pictureBox1->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                  decodePicture("patcher/secret.jpg").convertToFormat(QImage::Format_RGB32));
        click(secret->pictureBox1);
    });
    click(form.label3);
    EXPECT_TRUE(seen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindowTest, ClosingWhileIdle) {
    MyForm form({});
    form.show();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(form.close());
    // close() itself has to take at least 300 ms: the clock covers nothing but that call.
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(sounds_->played, (std::vector<std::string>{"cancel"}));
}

TEST_F(MainWindowTest, ClosingDuringARunAsksFirst) {
    std::string file = makeFile("orrathel.iso");
    isoPaths[0] = file;
    // Declared before the form, so it is destroyed after it and outlives anything the form does
    // with the launcher.
    WaitingRun run;
    MyForm form(run.launcher());
    form.show();
    bool stepsRan = false;
    // These steps run inside the event loop that the click on button3 opens further down. They
    // first answer No and check that nothing has changed, then answer Yes, which lets that click
    // return.
    test::whenLoopRuns([&] {
        stepsRan = true;
        FormProgress* progress = form.progressWindow();
        ASSERT_NE(progress, nullptr);
        EXPECT_TRUE(progress->isModal());
        EXPECT_EQ(progress->parentWidget(), &form);
        // The controls are switched off around the start of the run, not necessarily before these
        // steps begin, hence the wait.
        ASSERT_TRUE(test::waitUntil([&] { return !form.button1->isEnabled(); }));
        {
            test::BoxAnswerer no({QMessageBox::No});
            progress->button2->click();  // "Cancelar" asks the main window to close
            // The question is asked and answered within the click, so the box is already recorded
            // when it returns.
            ASSERT_EQ(no.seen.size(), 1u);
            const test::SeenBox& box = no.seen[0];
            EXPECT_EQ(box.caption, "Advertencia");
            EXPECT_EQ(box.text, QString::fromUtf8("¿Cancelar el parcheo a mitad?"));
            EXPECT_EQ(box.icon, QMessageBox::Information);
            EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(box.defaultButton, QMessageBox::No);
            EXPECT_EQ(box.parent, &form);
        }
        // Gives a wrongly started cancellation time to show before the checks that the run goes
        // on.
        test::pump(50);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.progressWindow(), progress);
        EXPECT_TRUE(progress->isVisible());
        EXPECT_TRUE(patchRunning);
        EXPECT_FALSE(cancelRequested);
        EXPECT_FALSE(run.stopped);
        // Starting the run may have played sounds of its own, so only the last one is compared.
        EXPECT_TRUE(sounds_->played.empty() || sounds_->played.back() != "cancel");

        // After this answer the progress window is on its way out, so its pointer is not used
        // again after the click.
        test::BoxAnswerer yes({QMessageBox::Yes});
        progress->button2->click();
        EXPECT_EQ(yes.seen.size(), 1u);
    });
    form.button3->click();  // returns when the progress window has closed
    EXPECT_TRUE(stepsRan);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.stopped);
    EXPECT_TRUE(runStopped);
    EXPECT_EQ(form.progressWindow(), nullptr);
    EXPECT_EQ(FormProgress::instance(), nullptr);
    EXPECT_FALSE(form.isVisible());
    // No window is left open: with the last window closed the message loop,
    // and with it the program, ends.
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(sounds_->played.back(), "cancel");
    EXPECT_EQ(isoPaths[0], file);
}

TEST_F(MainWindowTest, EnterStartsTheRun) {
    isoPaths[0] = makeFile("orrathel.iso");
    WaitingRun run;
    MyForm form(run.launcher());
    form.show();
    // The focus is in a text box and the key goes to that box, so the run can start only if Enter
    // there acts as a press of the patch button.
    form.textBox2->setFocus();
    // Queued first, because sending the key does not return until the run has ended. Closing the
    // form during the run brings up the question, and the Yes lets the waiting run stop.
    test::whenLoopRuns([&] {
        test::BoxAnswerer yes({QMessageBox::Yes});
        form.close();
    });
    QKeyEvent enterKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(form.textBox2, &enterKey);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.stopped);
}

TEST_F(MainWindowTest, VersionCheckAsksOverTheMainWindow) {
    const std::string online = "Quorvex 9.9";
    // Content-Length is taken from the body, so changing the version text above keeps the response
    // consistent.
    test::RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(online.size()) +
                               "\r\nConnection: close\r\n\r\n" + online);
    // SetUp does not set this address, so the test puts the old one back itself; otherwise later
    // forms would go on asking a server that no longer exists.
    std::string previous = webSettings().versionUrl;
    webSettings().versionUrl = server.url("/version.patch");
    std::vector<uint8_t> version = FS::readPatch("version.patch");
    std::string current(version.begin(), version.end());
    {
        MyForm form({});
        form.show();
        test::BoxAnswerer yes({QMessageBox::Yes});
        // The answer from the server arrives while this wait runs the event loop, so the answerer
        // can be set up after show() and still be in time.
        ASSERT_TRUE(test::waitUntil([&] { return yes.done(); }));
        const test::SeenBox& box = yes.seen[0];
        EXPECT_EQ(box.caption.toStdString(), "Nueva versión " + online);
        EXPECT_EQ(box.text.toStdString(),
                  "Hay disponible una nueva versión de la traducción:\n\nEsta versión: " + current +
                      "\nNueva versión: " + online + "\n\n¿Ir a la página web a descargarla?");
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.parent, &form);
        // Qt allows widgets only on the user-interface thread, so the box must open there wherever
        // the request was made.
        EXPECT_TRUE(box.onUserInterfaceThread);
        // The page opens after the box has been answered, which may be later than done() reports,
        // so it gets a wait of its own.
        ASSERT_TRUE(test::waitUntil([&] { return !ui_->openedPages.empty(); }));
        EXPECT_EQ(ui_->openedPages, (std::vector<std::string>{"http://proyecto.example/"}));
    }
    webSettings().versionUrl = previous;
}

}  // namespace
}  // namespace quorvex
