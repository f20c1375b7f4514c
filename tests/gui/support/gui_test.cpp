/*
 * Lets a test operate modal windows from the same thread that is blocked in them. The two drivers
 * each run a 10 ms timer that looks through the top-level widgets for a visible box or file
 * dialog, records what it shows and then answers it. Those timers also fire inside a modal
 * window's own loop, so a driver must be created before the call that opens the window.
 * `waitUntil` and `pump` keep events flowing when no modal window does so.
 */
#include "gui/support/gui_test.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QThread>

#include "app/gui/main_basic.h"

namespace quorvex::test {

// `done` is asked before any event is processed, and once more after the time is up, so a
// condition met at the last moment still counts.
bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // `processEvents` returns at once when nothing is pending; the pause keeps the loop from
        // spinning and lets other threads work.
        QThread::msleep(1);
    }
    return true;
}

void pump(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

BoxAnswerer::BoxAnswerer(std::vector<QMessageBox::StandardButton> answers)
    : answers_(std::move(answers)), timer_(std::make_unique<QTimer>()) {
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
    timer_->start(10);
}

BoxAnswerer::~BoxAnswerer() { timer_->stop(); }

void BoxAnswerer::poll() {
    // With the answers used up, a further box is neither recorded nor closed.
    if (answers_.empty()) return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible()) continue;
        SeenBox s;
        s.caption = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        s.buttons = box->standardButtons();
        s.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        s.parent = box->parentWidget();
        s.onUserInterfaceThread = box->thread() == qApp->thread();
        // Recorded before the callback runs, so `seen` already includes this box there.
        seen.push_back(s);
        if (beforeAnswer) beforeAnswer(s);
        QMessageBox::StandardButton answer = answers_.front();
        // Removed before the click, because the click can let the waiting code go on, and `done()`
        // must be right by then. A box without the wanted button uses up the answer and stays
        // open.
        answers_.erase(answers_.begin());
        if (QAbstractButton* button = box->button(answer)) button->click();
        return;
    }
}

DialogDriver::DialogDriver(QString file) : file_(std::move(file)), timer_(std::make_unique<QTimer>()) {
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
    timer_->start(10);
}

DialogDriver::~DialogDriver() { timer_->stop(); }

void DialogDriver::poll() {
    if (seen) return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (!dialog || !dialog->isVisible()) continue;
        // The first look records the dialog before anything is typed, so `initialSelection` is
        // what the program proposed; the second look accepts.
        if (!selecting_) {
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            saving = dialog->acceptMode() == QFileDialog::AcceptSave;
            defaultSuffix = dialog->defaultSuffix();
            initialSelection = dialog->selectedFiles();
            if (file_.isEmpty()) {
                seen = true;
                dialog->reject();
                return;
            }
            // As a user would: type the file's name, and confirm on the next
            // look.
            if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
                name->setText(file_);
            else
                dialog->selectFile(file_);
            selecting_ = true;
            return;
        }
        seen = true;
        // `accept` is protected in `QFileDialog`, so it is called by name through Qt's meta-object
        // system, directly on this thread.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        return;
    }
}

void RecordingSounds::play(const std::vector<uint8_t>& wav) {
    if (wav == soundHover)
        played.push_back("hover");
    else if (wav == soundSelect)
        played.push_back("select");
    else if (wav == soundCancel)
        played.push_back("cancel");
    else
        played.push_back("other");
}

void RecordingUi::openOnDesktop(const QString& address) { openedPages.push_back(address.toStdString()); }

// The zero timer only queues the steps, so this is called before the blocking action.
void whenLoopRuns(std::function<void()> steps) { QTimer::singleShot(0, qApp, std::move(steps)); }

}  // namespace quorvex::test
