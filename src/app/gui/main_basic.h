// The patcher's main window, `MyForm`: a fixed 640 x 480 skinned window with
// the background picture of the patch archive, the two path boxes with their
// pickers, the "Parchear" button that starts a patch run and shows the
// progress window, and invisible hotspots over the picture (two web pages,
// the secret window, a trace line). Buttons and web hotspots make the game's
// menu sounds.
//
// Threads: the window lives on the user-interface thread. The patch thread
// reaches it only through `PatchWindow` (setControlsEnabled, closeProgress),
// whose requests are posted to the user-interface thread in call order; a
// request that arrives after the window is gone is dropped.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/patch_run.h"
#include "app/window_model.h"

class QLineEdit;
class QFileDialog;

namespace quorvex {

class FormProgress;
class MyForm;

// The main window instance: the owner of the run's message boxes.
extern MyForm* mainForm;
// "patcher/bg.jpg", decoded by the main window's construction.
extern QImage backgroundImage;
// "patcher/cursor1.wav", "patcher/cursor2.wav", "patcher/cursor3.wav".
extern std::vector<uint8_t> soundHover;
extern std::vector<uint8_t> soundSelect;
extern std::vector<uint8_t> soundCancel;

// A push button that plays soundHover when the pointer enters it (the
// toolkit's own enter notification is not raised) and soundSelect when
// clicked, before the click's handlers run.
class ButtonSound : public QPushButton {
    Q_OBJECT
public:
    explicit ButtonSound(QWidget* parent);

protected:
    void enterEvent(QEnterEvent* event) override;
};

// A label whose background is the part of backgroundImage lying under it,
// with its text drawn over that. Clicks emit `clicked`.
class TransparentLabel : public QLabel {
    Q_OBJECT
public:
    explicit TransparentLabel(QWidget* parent);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A TransparentLabel that plays soundSelect when clicked, before the click's
// handlers run; it makes no sound when the pointer enters.
class TransparentLabelSound : public TransparentLabel {
    Q_OBJECT
public:
    explicit TransparentLabelSound(QWidget* parent);
};

class MyForm : public QWidget, public PatchWindow {
    Q_OBJECT
public:
    // Builds the window (reading its picture, sounds and version text from
    // the patch archive, which raises when one is missing), sets mainForm and
    // starts the version check.
    explicit MyForm(RunLauncher launcher);
    ~MyForm() override;

    // PatchWindow: callable from any thread.
    void setControlsEnabled(bool enabled) override;
    void closeProgress() override;
    void* boxOwner() override { return static_cast<QWidget*>(this); }

    void updatePatchButton();
    // The open progress window, or null.
    FormProgress* progressWindow() const { return progress_; }

    QLineEdit* textBox1;
    ButtonSound* button1;
    QLineEdit* textBox2;
    ButtonSound* button2;
    ButtonSound* button3;
    TransparentLabelSound* label1;
    TransparentLabelSound* label2;
    TransparentLabel* label3;
    TransparentLabel* slowLabel;
    TransparentLabel* label7;
    TransparentLabel* label8;
    QLabel* label10;
    QLabel* label9;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onSelectInput();
    void onSelectOutput();
    void onPatchClick();
    void applyControlsEnabled(bool enabled);
    void applyCloseProgress();
    // Runs `action` on the user-interface thread: at once when called there,
    // else posted; dropped once the window is being destroyed.
    void onWindowThread(std::function<void()> action);
    void showPicker(QFileDialog& dialog, QLineEdit* box);

    RunLauncher launcher_;
    FormProgress* progress_ = nullptr;
    // Guards posting to the window against its destruction.
    std::shared_ptr<std::mutex> postLock_;
    std::shared_ptr<bool> alive_;
};

// The Windows-forms file filter ("text|pattern|text|pattern") as Qt name
// filters; on hosts other than Windows "*.*" becomes "*" (any file, with or
// without an extension).
QStringList nameFilters(const QString& formsFilter);

}  // namespace quorvex
