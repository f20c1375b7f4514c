/*
 * Builds the main window from a table of control specs, paints its labels over one shared
 * background picture and routes clicks to the pickers, web pages, the secret dialog and the patch
 * run. A click on button3 stores both paths in isoPaths, calls the launcher, then stays in the
 * modal progress dialog until that closes, which closeProgress can bring about from another
 * thread. Such calls pass through onWindowThread, which queues them under postLock_ while alive_
 * is true. The picker, patch and secret-window handlers run inside runGuarded, so their errors do
 * not reach Qt's loop.
 */
#include "app/gui/main_basic.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/gui/form_progress.h"
#include "app/gui/form_secret.h"
#include "app/gui/guarded.h"
#include "app/gui/media.h"
#include "app/http.h"
#include "app/ui.h"
#include "app/web_settings.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

MyForm* mainForm = nullptr;
QImage backgroundImage;
// The three sounds are empty until the constructor has read them; parseWav refuses an empty
// vector, so with the default output an earlier play is silent.
std::vector<uint8_t> soundHover;
std::vector<uint8_t> soundSelect;
std::vector<uint8_t> soundCancel;

namespace {

// The explicit length keeps a text with an embedded zero byte whole.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Paths in the host's form: "\" on Windows, "/" elsewhere.
QString hostForm(const std::string& path) { return QDir::toNativeSeparators(fromUtf8(path)); }

// Works on a copy of the palette and sets it back, so the widget's other colour roles keep their
// values.
void colour(QWidget* widget, QPalette::ColorRole role, const QColor& value) {
    QPalette palette = widget->palette();
    palette.setColor(role, value);
    widget->setPalette(palette);
}

// The program's icon: a gilt "O" on a night-blue shield.
QIcon programIcon() {
    QIcon icon;
    // Each size is drawn afresh instead of scaled, so the edges stay sharp. The border grows with
    // it: size / 16 + 0.5 gives a pen of 1.5 at 16 pixels and 4.5 at 64.
    for (int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF box(0.5, 0.5, size - 1.0, size - 1.0);
        QLinearGradient sky(box.topLeft(), box.bottomLeft());
        sky.setColorAt(0, QColor(20, 22, 66));
        sky.setColorAt(1, QColor(86, 46, 92));
        painter.setBrush(sky);
        painter.setPen(QPen(QColor(226, 188, 104), size / 16.0 + 0.5));
        painter.drawRoundedRect(box, size / 5.0, size / 5.0);
        QFont letter("Georgia");
        letter.setBold(true);
        letter.setPixelSize(size * 3 / 4);
        painter.setFont(letter);
        painter.setPen(QColor(240, 210, 140));
        painter.drawText(box, Qt::AlignCenter, "O");
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

// Walks the parts in text and pattern pairs; a last text without a pattern is ignored. Off
// Windows, "ISO (*.iso)|*.iso|All (*.*)|*.*" gives "ISO (*.iso)" and "All (*)": the old
// parentheses are cut from the text and new ones are built from the patterns.
QStringList nameFilters(const QString& formsFilter) {
    const bool windowsHost = QDir::separator() == QLatin1Char('\\');
    QStringList parts = formsFilter.split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString text = parts[i].trimmed();
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            if (!windowsHost && pattern == "*.*") pattern = "*";
        }
        // Qt reads the patterns from the text's last parentheses.
        qsizetype open = text.lastIndexOf('(');
        // With open at 0 the text is nothing but its parentheses, and cutting it would leave no
        // name to show, so it is kept.
        if (open > 0 && text.endsWith(')')) text = text.left(open).trimmed();
        filters << text + " (" + patterns.join(' ') + ")";
    }
    return filters;
}

// --- the control kinds -------------------------------------------------------

ButtonSound::ButtonSound(QWidget* parent) : QPushButton(parent) {
    // Connected first, so the sound starts before the click's handlers run.
    connect(this, &QPushButton::clicked, this, [] { playSound(soundSelect); });
}

void ButtonSound::enterEvent(QEnterEvent*) { playSound(soundHover); }

TransparentLabel::TransparentLabel(QWidget* parent) : QLabel(parent) {}

void TransparentLabel::paintEvent(QPaintEvent* event) {
    {
        // This painter's scope ends before QLabel draws the text, because a widget can have only
        // one active painter at a time.
        QPainter painter(this);
        // Shifted back by the label's position, so a label at (100, 50) draws the picture from
        // (-100, -50) and its pixels line up with the window's. This holds only for a direct child
        // of the window, since x() and y() are relative to the parent.
        painter.drawImage(QPoint(-x(), -y()), backgroundImage);
    }
    QLabel::paintEvent(event);
}

void TransparentLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

TransparentLabelSound::TransparentLabelSound(QWidget* parent) : TransparentLabel(parent) {
    // Qt calls slots in the order of connection, so connecting in the constructor puts the sound
    // ahead of handlers added later.
    connect(this, &TransparentLabel::clicked, this, [] { playSound(soundSelect); });
}

// --- the window ----------------------------------------------------------------

MyForm::MyForm(RunLauncher launcher)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      launcher_(std::move(launcher)),
      postLock_(std::make_shared<std::mutex>()),
      alive_(std::make_shared<bool>(true)) {
    // 1. The controls, in the table's order; the path boxes above their frames.
    auto place = [](QWidget* widget, const char* name) {
        const ControlSpec& spec = controlNamed(mainWindowControls(), name);
        widget->setObjectName(name);
        widget->setGeometry(spec.x, spec.y, spec.width, spec.height);
        if (spec.font) widget->setFont(QFont(spec.font, spec.points));
        // Only labels and buttons take their text from the table; the path boxes match neither
        // cast and are filled from isoPaths further down.
        if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(QString::fromUtf8(spec.text));
        if (auto* button = qobject_cast<QPushButton*>(widget)) button->setText(QString::fromUtf8(spec.text));
    };
    auto pathBox = [&](const char* name) {
        auto* box = new QLineEdit(this);
        place(box, name);
        box->setFrame(false);
        colour(box, QPalette::Base, Qt::black);
        colour(box, QPalette::Text, Qt::white);
        return box;
    };
    auto button = [&](const char* name) {
        auto* b = new ButtonSound(this);
        place(b, name);
        b->setStyleSheet(buttonStyleSheet());
        return b;
    };
    auto frame = [&](const char* name) {
        auto* label = new QLabel(this);
        place(label, name);
        label->setAutoFillBackground(true);
        colour(label, QPalette::Window, Qt::black);
        return label;
    };
    label10 = frame("label10");
    label9 = frame("label9");
    textBox1 = pathBox("textBox1");
    button1 = button("button1");
    textBox2 = pathBox("textBox2");
    button2 = button("button2");
    button3 = button("button3");
    label1 = new TransparentLabelSound(this);
    place(label1, "label1");
    label2 = new TransparentLabelSound(this);
    place(label2, "label2");
    label3 = new TransparentLabel(this);
    place(label3, "label3");
    slowLabel = new TransparentLabel(this);
    place(slowLabel, "slowLabel");
    auto caption = [&](const char* name) {
        auto* label = new TransparentLabel(this);
        place(label, name);
        colour(label, QPalette::WindowText, Qt::white);
        return label;
    };
    label7 = caption("label7");
    label8 = caption("label8");
    // Later siblings are stacked above earlier ones, so the boxes are lifted over the labels
    // created after them.
    textBox1->raise();
    textBox2->raise();
    setWindowTitle("title");
    setFixedSize(kMainClientWidth, kMainClientHeight);
    // The picture covers the whole client area: no background erase.
    setAttribute(Qt::WA_OpaquePaintEvent);

    // 2-4. The picture, the program-wide window, the version check.
    backgroundImage = decodePicture("patcher/bg.jpg");
    mainForm = this;
    CheckVersion(boxOwner()).start();

    // 5-6. The paths in the host's form, and the events.
    textBox1->setText(hostForm(isoPaths[0]));
    textBox2->setText(hostForm(isoPaths[1]));
    // Connected after the boxes are filled, so the first texts trigger nothing; the explicit
    // updatePatchButton() call below sets the starting state. Only the input path is watched, as
    // it is the only path patchAllowed is given.
    connect(textBox1, &QLineEdit::textChanged, this, [this] { updatePatchButton(); });
    connect(button1, &QPushButton::clicked, this, [this] { runGuarded([this] { onSelectInput(); }); });
    connect(button2, &QPushButton::clicked, this, [this] { runGuarded([this] { onSelectOutput(); }); });
    connect(button3, &QPushButton::clicked, this, [this] { runGuarded([this] { onPatchClick(); }); });

    // 7-9. Icon, title, size.
    setWindowIcon(programIcon());
    std::vector<uint8_t> version = FS::readPatch("version.patch");
    setWindowTitle(fromUtf8(mainWindowTitle(version)));
    setFixedSize(kMainClientWidth, kMainClientHeight);

    // 10-15. Sounds, the button's state, focus, pointers, hotspots.
    soundHover = FS::readPatch("patcher/cursor1.wav");
    soundSelect = FS::readPatch("patcher/cursor2.wav");
    soundCancel = FS::readPatch("patcher/cursor3.wav");
    updatePatchButton();
    button1->setFocus();
    label1->setCursor(Qt::PointingHandCursor);
    label2->setCursor(Qt::PointingHandCursor);
    connect(label1, &TransparentLabel::clicked, this, [] { ui().openWebPage(webSettings().groupSite); });
    connect(label2, &TransparentLabel::clicked, this, [] { ui().openWebPage(webSettings().projectPage); });
    connect(label3, &TransparentLabel::clicked, this, [this] {
        // The dialog lives on the stack; exec() runs a nested event loop and returns once the
        // dialog is closed.
        runGuarded([this] {
            FormSecret secret(this);
            secret.exec();
        });
    });
    connect(slowLabel, &TransparentLabel::clicked, this, [this] {
        std::printf("sloooooooow (%d)\n", isModal() ? 1 : 0);
        std::fflush(stdout);
    });
    // Stays hidden, and so not clickable, until paintEvent shows it.
    label3->hide();

    // Centred on the screen's work area.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The available geometry leaves out areas such as the task bar. For an area of 1920 x 1040
        // at (0, 0) the centre is (959, 519), so a 640 x 480 window moves to (639, 279).
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

MyForm::~MyForm() {
    {
        // Taking the lock means no other thread is between its alive_ test and its post at this
        // moment. Calls queued earlier are discarded by Qt along with the window, their receiver.
        std::lock_guard<std::mutex> lock(*postLock_);
        *alive_ = false;
    }
    // Cleared only while it still names this window, so a later instance is not forgotten.
    if (mainForm == this) mainForm = nullptr;
}

// On the window's own thread the action runs directly, without the lock. Otherwise the lock covers
// the alive_ test and the posting together but is released before the action runs, so an action
// may itself call back into this method.
void MyForm::onWindowThread(std::function<void()> action) {
    if (QThread::currentThread() == thread()) {
        action();
        return;
    }
    std::lock_guard<std::mutex> lock(*postLock_);
    if (*alive_) QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

void MyForm::setControlsEnabled(bool enabled) {
    onWindowThread([this, enabled] { applyControlsEnabled(enabled); });
}

// The boxes and pickers follow the flag alone, while button3 also depends on what patchAllowed
// makes of the input path.
void MyForm::applyControlsEnabled(bool enabled) {
    textBox1->setEnabled(enabled);
    textBox2->setEnabled(enabled);
    button1->setEnabled(enabled);
    button2->setEnabled(enabled);
    button3->setEnabled(patchAllowed(enabled, textBox1->text().toStdString()));
}

// The state of textBox1 stands for the whole group, as these controls are switched together.
// isEnabledTo(this) ignores whether the window itself is disabled, so the group's own state is
// written back unchanged and only button3 is worked out anew.
void MyForm::updatePatchButton() { applyControlsEnabled(textBox1->isEnabledTo(this)); }

void MyForm::closeProgress() {
    onWindowThread([this] { applyCloseProgress(); });
}

// The pointer is cleared before close(), so a nested call finds null and does nothing. The dialog
// is not deleted here: onPatchClick owns it and destroys it after exec() returns.
void MyForm::applyCloseProgress() {
    FormProgress* progress = progress_;
    progress_ = nullptr;
    if (progress) progress->close();
}

void MyForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), backgroundImage);
    // The secret hotspot becomes clickable with the first paint; it paints
    // the picture under itself, so it stays invisible to the eye.
    if (label3->isHidden()) label3->show();
}

void MyForm::keyPressEvent(QKeyEvent* event) {
    // Key_Enter is the keypad's key. click() emits the ordinary clicked signal, so the keyboard
    // also makes the select sound and goes through the same guarded handler.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A focused button takes Enter itself; elsewhere Enter is the
        // accept button's.
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused && focused->isEnabled())
            focused->click();
        else if (button3->isEnabled())
            button3->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The caller sets the file and accept modes first. The dialog starts from the path in the box, and
// the box changes only if a file was chosen; dismissing the dialog leaves the text as it was and
// plays the cancel sound.
void MyForm::showPicker(QFileDialog& dialog, QLineEdit* box) {
    dialog.setWindowTitle(kPickerTitle);
    dialog.setNameFilters(nameFilters(kIsoFilter));
    dialog.selectFile(box->text());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        box->setText(QDir::toNativeSeparators(dialog.selectedFiles().first()));
        playSound(soundSelect);
    } else {
        playSound(soundCancel);
    }
}

void MyForm::onSelectInput() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    showPicker(dialog, textBox1);
    // Picking the path already in the box emits no textChanged, so the button is worked out here
    // whatever the outcome.
    updatePatchButton();
}

void MyForm::onSelectOutput() {
    QFileDialog dialog(this);
    // AnyFile admits a name that does not exist yet, as an output image usually does not.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added to a name typed without a suffix: "game" comes back as "game.iso".
    dialog.setDefaultSuffix("iso");
    showPicker(dialog, textBox2);
}

void MyForm::onPatchClick() {
    // The paths must be stored before the launcher is called, so that a run it starts finds the
    // current ones.
    isoPaths[0] = textBox1->text().toStdString();
    isoPaths[1] = textBox2->text().toStdString();
    if (launcher_) launcher_(*this);
    if (!programDir.empty()) QDir::setCurrent(fromUtf8(programDir));
    auto progress = std::make_unique<FormProgress>(this);
    progress_ = progress.get();
    // Blocks this handler in a nested event loop, in which requests posted by the patch thread are
    // still delivered.
    progress->exec();
    // applyCloseProgress may already have cleared the pointer during exec(). If the dialog ended
    // another way, it is cleared here before the dialog is destroyed, so progressWindow() does not
    // return a dead window.
    if (progress_ == progress.get()) progress_ = nullptr;
}

void MyForm::closeEvent(QCloseEvent* event) {
    // While a run is going, any answer but Yes refuses the close. After Yes the cancel is
    // requested first and then waited for, so the window is not closed under a run that may still
    // call it.
    if (patchRunning) {
        if (ui().ask(cancelQuestion(boxOwner())) != UiAnswer::Yes) {
            event->ignore();
            return;
        }
        requestCancel();
        waitForRunStopped();
    }
    playSound(soundCancel);
    // The default output plays asynchronously, so this pause gives the cancel sound up to 300 ms
    // to be heard before the window goes. The user-interface thread is blocked meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    applyCloseProgress();
    event->accept();
}

}  // namespace quorvex
