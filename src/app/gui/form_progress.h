// The progress window, `FormProgress`: a borderless, shaped window shown
// modally over the main window while a patch run works. It shows a slideshow
// (a picture every 40 seconds), a bar made of the first three levels of the
// run's progress stages, the innermost stage as text, and a "Cancelar"
// button that asks the main window to close; at the end, a success or
// failure picture. The pure-red pixels of the window are see-through.
//
// Threads: the window lives on the user-interface thread. `onProgress` is
// the progress listener and runs on the patch thread: it only posts the
// update to the window and returns; updates run in call order on the
// user-interface thread, and those that arrive once the window has closed
// (or before it has finished its construction) are ignored.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPoint>
#include <cstdint>
#include <vector>

#include "app/window_model.h"
#include "util/tocommon/run/progress.h"

class QProgressBar;
class QPushButton;
class QTimer;

namespace quorvex {

class FormProgress : public QDialog {
    Q_OBJECT
public:
    // Where the window is centred, in its owner's client coordinates.
    static constexpr QPoint kOwnerPanelCentre{kProgressCentreX, kProgressCentreY};

    // Builds the window over `owner` (the main window), shows slideshow
    // picture 0, starts the slideshow timer and becomes the instance.
    explicit FormProgress(QWidget* owner);
    ~FormProgress() override;

    // Shows slideshow picture rollIndex mod rollCount.
    void setRoll();
    // One tick of the slideshow timer.
    void nextRoll();

    // The progress listener (registered with Progress by registerListener).
    static void onProgress(std::vector<ProgressEntry> stages, int state);
    static void registerListener();
    // The progress window that is currently open, or null.
    static FormProgress* instance();

    QPushButton* button2;
    QLabel* pictureBox2;
    QProgressBar* progressBar1;
    QLabel* label6;
    QTimer* timer;
    int rollIndex = 0;
    static constexpr int rollCount = kRollCount;

    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void apply(const std::vector<ProgressEntry>& stages, int state);
    void showPicture(const char* path);
    void forget();

    QImage background_;
    bool shaped_ = false;
};

}  // namespace quorvex
