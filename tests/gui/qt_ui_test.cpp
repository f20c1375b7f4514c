// The windows' message boxes: captions, buttons, icons and default buttons
// as asked; boxes asked from another thread shown on the user-interface
// thread while the asking thread waits for the answer; answers without a
// box once the message loop has ended. And the program's "Fatal Error" box
// for a main window that cannot be built.
#include "app/gui/qt_ui.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "app/gui/window_entry.h"
#include "gui/support/gui_test.h"
#include "support/temp_dir.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/directory.h"

namespace quorvex {
namespace {

// The text carries accents, a blank line and a tag, so a box that changed the encoding, joined the
// lines or read the text as markup would show it.
UiMessage message(UiButtons buttons, UiIcon icon, bool secondDefault) {
    UiMessage m;
    m.text = "Línea uno\n\nLínea <b>dos</b>";
    m.caption = "Atención";
    m.buttons = buttons;
    m.icon = icon;
    m.secondButtonDefault = secondDefault;
    return m;
}

// The boxes are built but not shown, so no message loop has to run and nobody has to answer them.
TEST(QtUi, BoxesShowTheirCaptionTextButtonsIconAndDefault) {
    struct Case {
        UiButtons buttons;
        UiIcon icon;
        bool secondDefault;
        QMessageBox::StandardButtons standard;
        QMessageBox::Icon boxIcon;
        QMessageBox::StandardButton defaultButton;
    };
    const Case cases[] = {
        {UiButtons::Ok, UiIcon::None, false, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok},
        {UiButtons::Ok, UiIcon::Error, false, QMessageBox::Ok, QMessageBox::Critical, QMessageBox::Ok},
        {UiButtons::Ok, UiIcon::Warning, false, QMessageBox::Ok, QMessageBox::Warning, QMessageBox::Ok},
        {UiButtons::OkCancel, UiIcon::Warning, true, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning,
         QMessageBox::Cancel},
        {UiButtons::OkCancel, UiIcon::Question, false, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Question,
         QMessageBox::Ok},
        {UiButtons::YesNo, UiIcon::Information, true, QMessageBox::Yes | QMessageBox::No, QMessageBox::Information,
         QMessageBox::No},
        {UiButtons::YesNo, UiIcon::Warning, false, QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning,
         QMessageBox::Yes},
    };
    // Declared before the boxes so that it outlives them. Each box is both a child of this widget
    // and held by a `unique_ptr`; deleting the box first takes it off its parent's list, whereas
    // an owner destroyed first would delete the box a second time.
    QWidget owner;
    for (const Case& c : cases) {
        UiMessage m = message(c.buttons, c.icon, c.secondDefault);
        m.owner = &owner;
        std::unique_ptr<QMessageBox> box(QtUi::makeBox(m));
        EXPECT_EQ(box->windowTitle(), QString::fromUtf8("Atención"));
        EXPECT_EQ(box->text(), QString::fromUtf8("Línea uno\n\nLínea <b>dos</b>"));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->standardButtons(), c.standard);
        EXPECT_EQ(box->icon(), c.boxIcon);
        // `defaultButton()` gives the button object, which is turned back into its standard value
        // to be compared.
        EXPECT_EQ(box->standardButton(box->defaultButton()), c.defaultButton);
        EXPECT_EQ(box->parentWidget(), &owner);
    }
}

TEST(QtUi, QtsOwnButtonsAndDialogsReadInSpanish) {
    // Done first, so that the boxes and the dialog below are created with the translations in
    // place; without them the rest of the test could only fail.
    ASSERT_TRUE(installSpanishQtTranslations()) << "Qt's Spanish translations (qt6-translations-l10n) are missing";
    struct Case {
        UiButtons buttons;
        std::vector<const char*> texts;  // the buttons' texts, without their shortcut marks
    };
    const Case cases[] = {
        {UiButtons::Ok, {"Aceptar"}},
        {UiButtons::OkCancel, {"Aceptar", "Cancelar"}},
        {UiButtons::YesNo, {"Sí", "No"}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QMessageBox> box(QtUi::makeBox(message(c.buttons, UiIcon::Warning, false)));
        QStringList shown;
        // A shortcut mark is an ampersand inside the text, so "&No" is compared as "No". The texts
        // are looked up by content because the order of a box's buttons depends on the platform's
        // style.
        for (QAbstractButton* button : box->buttons()) shown << button->text().remove('&');
        for (const char* text : c.texts)
            EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text << " in " << shown.join(", ").toStdString();
    }
    // The file dialogs' own labels too.
    QFileDialog dialog;
    // Keeps Qt's own dialog, whose labels come from the translations, instead of one supplied by
    // the desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(dialog.labelText(QFileDialog::Reject).remove('&'), "Cancelar");
    // Only the word has to occur, in either case, so the rest of the label may vary; -1 means not
    // found.
    EXPECT_NE(dialog.labelText(QFileDialog::FileName).indexOf(QString::fromUtf8("nombre"), 0, Qt::CaseInsensitive), -1)
        << dialog.labelText(QFileDialog::FileName).toStdString();
}

TEST(QtUi, AnotherThreadWaitsForTheAnswerGivenOnTheUserInterfaceThread) {
    QtUi windows;
    struct Case {
        UiButtons buttons;
        QMessageBox::StandardButton click;
        UiAnswer answer;
    };
    // Every question below is asked with the second button as default. The Yes case is therefore
    // the one that tells a clicked answer from a default, which would be No.
    for (const Case& c : {Case{UiButtons::YesNo, QMessageBox::No, UiAnswer::No},
                          Case{UiButtons::YesNo, QMessageBox::Yes, UiAnswer::Yes},
                          Case{UiButtons::OkCancel, QMessageBox::Cancel, UiAnswer::Cancel},
                          Case{UiButtons::Ok, QMessageBox::Ok, UiAnswer::Ok}}) {
        // Atomic because the asking thread sets it while this thread reads it. `waitedWhileShown`
        // can be a plain bool, since the callback that writes it runs from a timer on this thread.
        std::atomic<bool> returned{false};
        bool waitedWhileShown = false;
        test::BoxAnswerer answerer({c.click});
        // The box is up (its own loop runs) and the asking thread still waits.
        answerer.beforeAnswer = [&](const test::SeenBox&) {
            // Gives the asking thread 30 ms in which it could return too early, before the flag is
            // looked at.
            test::pump(30);
            waitedWhileShown = !returned;
        };
        std::optional<UiAnswer> answer;
        std::thread asker([&] {
            answer = windows.ask(message(c.buttons, UiIcon::Warning, true));
            returned = true;
        });
        // The box needs this thread's message loop, so events are processed until the answer has
        // arrived. Joining straight away would block both threads, each waiting for the other.
        // `answer` needs no lock, being read only after the join.
        ASSERT_TRUE(test::waitUntil([&] { return returned.load(); }));
        asker.join();
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_TRUE(answerer.seen[0].onUserInterfaceThread);
        EXPECT_TRUE(waitedWhileShown);
        EXPECT_EQ(answer, c.answer);
    }
}

TEST(QtUi, AfterTheMessageLoopEndedQuestionsTakeTheirDefault) {
    QtUi windows;
    // A question still waiting when the loop ends is released with its
    // default, while its box is still up.
    std::optional<UiAnswer> pending;
    // Clicks OK although the default is Cancel, so the answer checked below shows which of the two
    // released the question.
    test::BoxAnswerer close({QMessageBox::Ok});
    std::thread asker;
    // The join is made inside the callback, while the box is still up and no events are processed
    // here. It can return only if `messageLoopEnded()` itself releases the waiting thread;
    // otherwise the test hangs at this point.
    close.beforeAnswer = [&](const test::SeenBox&) {
        windows.messageLoopEnded();
        asker.join();
    };
    // Started only now, because the callback joins this very thread object and must be in place
    // before the box can appear.
    asker = std::thread([&] { pending = windows.ask(message(UiButtons::OkCancel, UiIcon::Warning, true)); });
    // `done()` turns true once the callback has returned and the answer is taken, so the thread is
    // already joined when `pending` is read.
    ASSERT_TRUE(test::waitUntil([&] { return close.done(); }));
    EXPECT_EQ(pending, UiAnswer::Cancel);

    // ...and later ones get it at once, from any thread, without a box.
    std::optional<UiAnswer> later;
    // The first button is the default here, hence Yes, and the second one in the call below, hence
    // No. This thread goes straight to the join without processing events, so a question that
    // still needed a box would never return.
    std::thread again([&] { later = windows.ask(message(UiButtons::YesNo, UiIcon::Information, false)); });
    again.join();
    EXPECT_EQ(later, UiAnswer::Yes);
    EXPECT_EQ(windows.ask(message(UiButtons::YesNo, UiIcon::Information, true)), UiAnswer::No);
}

TEST(QtUi, AMainWindowThatCannotBeBuiltShowsTheFatalErrorBox) {
    // A patch archive without the window's background picture.
    test::TempDir archive;
    test::writeFile(archive / "version.patch", std::string("Quorvex\n"));
    // The archive and the ui are program-wide, so both are put back before the first check: a
    // failed ASSERT leaves the test at once and would otherwise hand the stripped archive to later
    // tests.
    ContainerPtr saved = FS::patch;
    FS::patch = std::make_shared<Directory>(archive.path().string());
    auto windows = std::make_shared<QtUi>();
    setUi(windows);
    // Has to exist before `showMainWindow()`, which does not return until the box is answered.
    test::BoxAnswerer ok({QMessageBox::Ok});
    PatchLauncher runs;
    int exitCode = showMainWindow(runs);
    FS::patch = saved;
    setUi(nullptr);
    EXPECT_EQ(exitCode, 1);
    ASSERT_EQ(ok.seen.size(), 1u);
    EXPECT_EQ(ok.seen[0].caption, "Fatal Error");
    EXPECT_EQ(ok.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(ok.seen[0].buttons, QMessageBox::Ok);
    // The text has to name the picture that could not be read, so the box says what is missing.
    EXPECT_TRUE(ok.seen[0].text.contains("patcher/bg.jpg")) << ok.seen[0].text.toStdString();
}

}  // namespace
}  // namespace quorvex
