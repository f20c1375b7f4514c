#include "app/gui/main_basic.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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
#include "util/tocommon/progress.h"
#include "util/tocommon/work_area.h"

namespace quorvex {

MyForm* mainForm = nullptr;
QImage backgroundImage;
std::vector<uint8_t> soundHover;
std::vector<uint8_t> soundSelect;
std::vector<uint8_t> soundCancel;

namespace {

const char* const kIsoFilter = "Imagen de CD (*.iso)|*.iso|Todos los Archivos (*.*)|*.*";
const char* const kPickerTitle = "Selecciona ISO";

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Paths in the host's form: "\" on Windows, "/" elsewhere.
QString hostForm(const std::string& path) { return QDir::toNativeSeparators(fromUtf8(path)); }

void colour(QWidget* widget, QPalette::ColorRole role, const QColor& value) {
    QPalette palette = widget->palette();
    palette.setColor(role, value);
    widget->setPalette(palette);
}

// The program's icon: a gilt "O" on a night-blue shield.
QIcon programIcon() {
    QIcon icon;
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
        QPainter painter(this);
        painter.drawImage(QPoint(-x(), -y()), backgroundImage);
    }
    QLabel::paintEvent(event);
}

void TransparentLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

TransparentLabelSound::TransparentLabelSound(QWidget* parent) : TransparentLabel(parent) {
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
    auto place = [](QWidget* widget, const char* name, int x, int y, int w, int h) {
        widget->setObjectName(name);
        widget->setGeometry(x, y, w, h);
    };
    auto pathBox = [&](const char* name, int y) {
        auto* box = new QLineEdit(this);
        place(box, name, 120, y, 280, 18);
        box->setFont(QFont("Lucida", 10));
        box->setFrame(false);
        colour(box, QPalette::Base, Qt::black);
        colour(box, QPalette::Text, Qt::white);
        return box;
    };
    auto button = [&](const char* name, const char* text, int x, int y, int w, int h, const QFont& font) {
        auto* b = new ButtonSound(this);
        place(b, name, x, y, w, h);
        b->setText(text);
        b->setFont(font);
        b->setStyleSheet(kButtonStyleSheet);
        return b;
    };
    auto frame = [&](const char* name, int y) {
        auto* label = new QLabel(this);
        place(label, name, 120, y, 280, 26);
        label->setAutoFillBackground(true);
        colour(label, QPalette::Window, Qt::black);
        return label;
    };
    label10 = frame("label10", 244);
    label9 = frame("label9", 292);
    textBox1 = pathBox("textBox1", 250);
    button1 = button("button1", "Seleccionar...", 416, 245, 104, 26, QFont("Lucida", 8));
    textBox2 = pathBox("textBox2", 298);
    button2 = button("button2", "Seleccionar...", 416, 292, 104, 26, QFont("Lucida", 8));
    button3 = button("button3", "Parchear", 176, 360, 288, 40, QFont("Georgia", 14));
    label1 = new TransparentLabelSound(this);
    place(label1, "label1", 224, 432, 192, 40);
    label2 = new TransparentLabelSound(this);
    place(label2, "label2", 200, 24, 232, 128);
    label3 = new TransparentLabel(this);
    place(label3, "label3", 600, 120, 24, 24);
    slowLabel = new TransparentLabel(this);
    place(slowLabel, "slowLabel", 120, 16, 24, 24);
    auto caption = [&](const char* name, int y, const char* text) {
        auto* label = new TransparentLabel(this);
        place(label, name, 120, y, 280, 16);
        label->setText(QString::fromUtf8(text));
        colour(label, QPalette::WindowText, Qt::white);
        return label;
    };
    label7 = caption("label7", 230, "Selecciona la ISO original en inglés:");
    label8 = caption("label8", 274, "Escoge el nombre de la ISO a crear en castellano:");
    textBox1->raise();
    textBox2->raise();
    setWindowTitle("title");
    setFixedSize(640, 480);
    // The picture covers the whole client area: no background erase.
    setAttribute(Qt::WA_OpaquePaintEvent);

    // 2-4. The picture, the program-wide window, the version check.
    backgroundImage = decodePicture("patcher/bg.jpg");
    mainForm = this;
    CheckVersion(boxOwner()).start();

    // 5-6. The paths in the host's form, and the events.
    textBox1->setText(hostForm(isoPaths[0]));
    textBox2->setText(hostForm(isoPaths[1]));
    connect(textBox1, &QLineEdit::textChanged, this, [this] { updatePatchButton(); });
    connect(button1, &QPushButton::clicked, this, [this] { runGuarded([this] { onSelectInput(); }); });
    connect(button2, &QPushButton::clicked, this, [this] { runGuarded([this] { onSelectOutput(); }); });
    connect(button3, &QPushButton::clicked, this, [this] { runGuarded([this] { onPatchClick(); }); });

    // 7-9. Icon, title, size.
    setWindowIcon(programIcon());
    std::vector<uint8_t> version = FS::readPatch("version.patch");
    setWindowTitle(
        QString::fromUtf8("Orrathel (en español) :: Quillmark :: Versión :: ") +
        QString::fromUtf8(reinterpret_cast<const char*>(version.data()), static_cast<qsizetype>(version.size())) +
        " :: " + kBuildDate);
    setFixedSize(640, 480);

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
        runGuarded([this] {
            FormSecret secret(this);
            secret.exec();
        });
    });
    connect(slowLabel, &TransparentLabel::clicked, this, [this] {
        std::printf("sloooooooow (%d)\n", isModal() ? 1 : 0);
        std::fflush(stdout);
    });
    label3->hide();

    // Centred on the screen's work area.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

MyForm::~MyForm() {
    {
        std::lock_guard<std::mutex> lock(*postLock_);
        *alive_ = false;
    }
    if (mainForm == this) mainForm = nullptr;
}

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

void MyForm::applyControlsEnabled(bool enabled) {
    QFileInfo input(textBox1->text());
    bool patchAllowed = enabled && input.exists() && input.isFile();
    textBox1->setEnabled(enabled);
    textBox2->setEnabled(enabled);
    button1->setEnabled(enabled);
    button2->setEnabled(enabled);
    button3->setEnabled(patchAllowed);
}

void MyForm::updatePatchButton() { applyControlsEnabled(textBox1->isEnabledTo(this)); }

void MyForm::closeProgress() {
    onWindowThread([this] { applyCloseProgress(); });
}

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
    updatePatchButton();
}

void MyForm::onSelectOutput() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("iso");
    showPicker(dialog, textBox2);
}

void MyForm::onPatchClick() {
    isoPaths[0] = textBox1->text().toStdString();
    isoPaths[1] = textBox2->text().toStdString();
    if (launcher_) launcher_(*this);
    if (!programDir.empty()) QDir::setCurrent(fromUtf8(programDir));
    auto progress = std::make_unique<FormProgress>(this);
    progress_ = progress.get();
    progress->exec();
    if (progress_ == progress.get()) progress_ = nullptr;
}

void MyForm::closeEvent(QCloseEvent* event) {
    if (patchRunning) {
        UiMessage question;
        question.text = "¿Cancelar el parcheo a mitad?";
        question.caption = "Advertencia";
        question.buttons = UiButtons::YesNo;
        question.icon = UiIcon::Information;
        question.secondButtonDefault = true;
        question.owner = boxOwner();
        if (ui().ask(question) != UiAnswer::Yes) {
            event->ignore();
            return;
        }
        requestCancel();
        // Bounded: a patch thread that waits for this window itself cannot
        // hold it for more than about five seconds.
        int counter = 5000;
        while (!runStopped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!(counter-- > 0)) break;
        }
    }
    playSound(soundCancel);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    applyCloseProgress();
    event->accept();
}

}  // namespace quorvex
