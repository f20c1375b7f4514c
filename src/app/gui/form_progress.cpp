#include "app/gui/form_progress.h"

#include <QBitmap>
#include <QKeyEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <mutex>

#include "app/gui/guarded.h"
#include "app/gui/media.h"
#include "util/error.h"

namespace quorvex {

namespace {

// The open window. Written on the user-interface thread, read by the patch
// thread; the lock also keeps the window from being forgotten (and then
// destroyed) while an update is being posted to it.
std::mutex instanceLock;
FormProgress* openWindow = nullptr;

void colour(QWidget* widget, QPalette::ColorRole role, const QColor& value) {
    QPalette palette = widget->palette();
    palette.setColor(role, value);
    widget->setPalette(palette);
}

}  // namespace

FormProgress::FormProgress(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    // 1. Settings and layout.
    setWindowTitle(kProgressTitle);
    setFixedSize(kProgressClientWidth, kProgressClientHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    pictureBox2 = new QLabel(this);
    pictureBox2->setObjectName("pictureBox2");
    pictureBox2->setGeometry(12, 33, 400, 216);
    pictureBox2->setAlignment(Qt::AlignCenter);
    label6 = new QLabel("Parcheando...", this);
    label6->setObjectName("label6");
    label6->setGeometry(20, 264, 304, 16);
    label6->setFont(QFont("Lucida", 9));
    label6->setAlignment(Qt::AlignCenter);
    label6->setAutoFillBackground(true);
    colour(label6, QPalette::Window, Qt::black);
    colour(label6, QPalette::WindowText, Qt::white);
    progressBar1 = new QProgressBar(this);
    progressBar1->setObjectName("progressBar1");
    progressBar1->setGeometry(16, 284, 304, 16);
    progressBar1->setTextVisible(false);
    // Drawn in the colours of the window's picture: a dark groove, a gilt bar.
    progressBar1->setStyleSheet(
        "QProgressBar { background: #07070f; border: 1px solid #806028; }"
        "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f6dc96, stop:0.5 #e2bc68, "
        "stop:1 #9c6c28); }");
    progressBar1->setRange(0, 100);
    progressBar1->setValue(0);
    button2 = new QPushButton("Cancelar", this);
    button2->setObjectName("button2");
    button2->setGeometry(328, 282, 88, 20);
    button2->setFont(QFont("Georgia", 9));
    button2->setStyleSheet(buttonStyleSheet());

    // 2. "Cancelar" asks the owner to close; its closing handler asks
    // whether to cancel the run.
    connect(button2, &QPushButton::clicked, this, [this] {
        if (QWidget* mainWindow = parentWidget()) mainWindow->close();
    });

    // 3-5. Background, first picture, slideshow.
    background_ = decodePicture("patcher/pbg.jpg");
    setRoll();
    timer = new QTimer(this);
    timer->setInterval(kRollInterval);
    connect(timer, &QTimer::timeout, this, [this] { runGuarded([this] { nextRoll(); }); });
    timer->start();

    // 6. Updates reach the window from now on.
    registerListener();
    std::lock_guard<std::mutex> lock(instanceLock);
    openWindow = this;
}

FormProgress::~FormProgress() { forget(); }

void FormProgress::registerListener() { Progress::listener = &FormProgress::onProgress; }

FormProgress* FormProgress::instance() {
    std::lock_guard<std::mutex> lock(instanceLock);
    return openWindow;
}

void FormProgress::forget() {
    if (timer) timer->stop();
    std::lock_guard<std::mutex> lock(instanceLock);
    if (openWindow == this) openWindow = nullptr;
}

void FormProgress::done(int result) {
    forget();
    QDialog::done(result);
}

void FormProgress::setRoll() {
    int i = rollIndex % rollCount;
    std::printf("setRoll(%d);\n", i);
    showPicture(strprintf("patcher/roll/%d.jpg", i).c_str());
}

void FormProgress::nextRoll() {
    rollIndex += 1;
    setRoll();
}

void FormProgress::showPicture(const char* path) {
    pictureBox2->setPixmap(QPixmap::fromImage(fitPicture(decodePicture(path), pictureBox2->size())));
}

void FormProgress::onProgress(std::vector<ProgressEntry> stages, int state) {
    std::lock_guard<std::mutex> lock(instanceLock);
    FormProgress* window = openWindow;
    if (!window) return;
    // Posted to the window: if it is destroyed first, Qt drops the update.
    QMetaObject::invokeMethod(
        window,
        [window, stages = std::move(stages), state] {
            if (instance() != window) return;  // closed meanwhile
            runGuarded([&] { window->apply(stages, state); });
        },
        Qt::QueuedConnection);
}

void FormProgress::apply(const std::vector<ProgressEntry>& stages, int state) {
    if (state != kProgressChanged) {
        progressBar1->setRange(0, 1);
        progressBar1->setValue(1);
        if (state > 0) {
            label6->setText(kProgressDoneText);
            showPicture("patcher/roll/success.jpg");
        } else {
            label6->setText(kProgressFailedText);
            showPicture("patcher/roll/fail.jpg");
        }
        timer->stop();
        return;
    }
    if (stages.empty()) return;
    ProgressBarView view = progressBarView(stages);
    progressBar1->setRange(0, view.maximum);
    progressBar1->setValue(view.value);
    label6->setText(QString::fromStdString(view.text));
}

void FormProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), background_);
}

void FormProgress::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Over the owner's panel, kept inside the screen's work area.
    if (QWidget* owner = parentWidget()) {
        QRect area = owner->screen() ? owner->screen()->availableGeometry() : QRect();
        QPoint at = owner->mapToGlobal(kOwnerPanelCentre) - QPoint(width() / 2, height() / 2);
        if (area.isValid()) {
            at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - width())));
            at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - height())));
        }
        move(at);
    }
    // The transparency key: every pure-red pixel of the window is cut out.
    if (!shaped_) {
        QPixmap shot = QPixmap::fromImage(grab().toImage().convertToFormat(QImage::Format_RGB32));
        setMask(shot.createMaskFromColor(QColor(255, 0, 0), Qt::MaskInColor));
        shaped_ = true;
    }
}

void FormProgress::keyPressEvent(QKeyEvent* event) {
    // The window has no cancel key: Escape does not close it.
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}

}  // namespace quorvex
