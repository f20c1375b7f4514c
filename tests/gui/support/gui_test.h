// Helpers for the windows' tests: the application under Qt's offscreen
// platform, waiting while the message loop runs, answering message boxes
// and file dialogs as a user would, and recording sounds and web pages.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/media.h"
#include "app/gui/qt_ui.h"

class QFileDialog;

namespace quorvex::test {

// Processes events until `done` holds or `ms` pass; returns `done`'s last value.
bool waitUntil(const std::function<bool()>& done, int ms = 10000);
// Processes events for `ms`.
void pump(int ms);

// What a message box showed.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QWidget* parent = nullptr;
    bool onUserInterfaceThread = false;
};

// Answers the message boxes that appear, one answer per box in order, by
// clicking the button as a user would; records what each box showed.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::vector<QMessageBox::StandardButton> answers);
    ~BoxAnswerer();
    std::vector<SeenBox> seen;
    // Called with each box just before it is answered.
    std::function<void(const SeenBox&)> beforeAnswer;
    bool done() const { return answers_.empty(); }

private:
    void poll();
    std::vector<QMessageBox::StandardButton> answers_;
    std::unique_ptr<QTimer> timer_;
};

// Drives the next file dialog: selects `file` and accepts, or (empty file)
// cancels. Records what the dialog showed.
class DialogDriver {
public:
    explicit DialogDriver(QString file);
    ~DialogDriver();
    bool seen = false;
    QString title;
    QStringList filters;
    bool saving = false;
    QString defaultSuffix;
    QStringList initialSelection;

private:
    void poll();
    bool selecting_ = false;
    QString file_;
    std::unique_ptr<QTimer> timer_;
};

// Sounds by name: "hover", "select", "cancel" (the window's three sounds),
// or "other".
class RecordingSounds : public SoundOutput {
public:
    void play(const std::vector<uint8_t>& wav) override;
    std::vector<std::string> played;
};

// The windows' ui, with web pages recorded instead of opened.
class RecordingUi : public QtUi {
public:
    std::vector<std::string> openedPages;

protected:
    void openOnDesktop(const QString& address) override;
};

// Runs `steps` from the message loop as soon as it runs (for tests whose
// action blocks in a modal window).
void whenLoopRuns(std::function<void()> steps);

}  // namespace quorvex::test
