/*
 * Shows message boxes and opens web pages for callers on any thread. On the application's thread
 * the work is done directly; from another thread it is queued there, and ask() then waits on
 * answered_ until the answer arrives or messageLoopEnded() wakes it, while openWebPage returns at
 * once. mutex_ guards ended_ and the pending answers. After the loop has ended, questions get
 * their default answer without a box.
 */
#include "app/gui/qt_ui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTranslator>
#include <QUrl>
#include <memory>
#include <optional>

namespace quorvex {

namespace {

bool onUserInterfaceThread() { return qApp && QThread::currentThread() == qApp->thread(); }

QMessageBox::Icon boxIcon(UiIcon icon) {
    switch (icon) {
        case UiIcon::None:
            return QMessageBox::NoIcon;
        case UiIcon::Information:
            return QMessageBox::Information;
        case UiIcon::Warning:
            return QMessageBox::Warning;
        case UiIcon::Error:
            return QMessageBox::Critical;
        case UiIcon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

UiAnswer answerOf(int button, const UiMessage& message) {
    switch (button) {
        case QMessageBox::Ok:
            return UiAnswer::Ok;
        case QMessageBox::Cancel:
            return UiAnswer::Cancel;
        case QMessageBox::Yes:
            return UiAnswer::Yes;
        case QMessageBox::No:
            return UiAnswer::No;
    }
    // Any other result of the box counts as the message's default answer.
    return defaultAnswer(message);
}

}  // namespace

QMessageBox* QtUi::makeBox(const UiMessage& message) {
    // The owner arrives as void*, so it must have been converted from a QWidget*, as
    // MyForm::boxOwner does; a pointer to another base would be misread here.
    auto* owner = static_cast<QWidget*>(message.owner);
    if (!owner) owner = QApplication::activeWindow();
    auto* box = new QMessageBox(owner);
    box->setWindowTitle(QString::fromStdString(message.caption));
    // Shows the text literally, even where it looks like markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(message.text));
    box->setIcon(boxIcon(message.icon));
    QMessageBox::StandardButton first = QMessageBox::Ok, second = QMessageBox::NoButton;
    switch (message.buttons) {
        case UiButtons::Ok:
            break;
        case UiButtons::OkCancel:
            second = QMessageBox::Cancel;
            break;
        case UiButtons::YesNo:
            first = QMessageBox::Yes;
            second = QMessageBox::No;
            break;
    }
    box->setStandardButtons(first | second);
    box->setDefaultButton(message.secondButtonDefault && second != QMessageBox::NoButton ? second : first);
    // Escape gives the second button where there is one: Cancel for OkCancel, No for YesNo.
    box->setEscapeButton(second != QMessageBox::NoButton ? second : first);
    return box;
}

UiAnswer QtUi::showBox(const UiMessage& message) {
    // The owner may be destroyed while exec() runs and take the box with it; the guarded pointer
    // is then null and the delete is skipped.
    QPointer<QMessageBox> box = makeBox(message);
    int button = box->exec();
    if (box) delete box;
    return answerOf(button, message);
}

bool QtUi::loopEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

void QtUi::messageLoopEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    answered_.notify_all();
}

UiAnswer QtUi::ask(const UiMessage& message) {
    if (loopEnded() || !qApp) return defaultAnswer(message);
    if (onUserInterfaceThread()) return showBox(message);

    // The answer travels back through a shared slot: the posted call may
    // run after this thread has given up waiting (the loop ended).
    struct Pending {
        std::optional<UiAnswer> answer;
    };
    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        qApp,
        [this, pending, message] {
            // The loop may have ended since the call was posted. The box is shown before the lock
            // is taken, as holding it would block messageLoopEnded() and other askers while the
            // box is open.
            UiAnswer answer = loopEnded() ? defaultAnswer(message) : showBox(message);
            std::lock_guard<std::mutex> lock(mutex_);
            pending->answer = answer;
            answered_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping and after each wake-up, so an answer that came early
    // is not missed.
    answered_.wait(lock, [&] { return pending->answer.has_value() || ended_; });
    return pending->answer ? *pending->answer : defaultAnswer(message);
}

void QtUi::openWebPage(const std::string& address) {
    QString url = QString::fromStdString(address);
    if (onUserInterfaceThread()) {
        openOnDesktop(url);
    } else if (qApp && !loopEnded()) {
        QMetaObject::invokeMethod(
            qApp, [this, url] { openOnDesktop(url); }, Qt::QueuedConnection);
    }
}

void QtUi::openOnDesktop(const QString& address) { QDesktopServices::openUrl(QUrl(address)); }

bool installSpanishQtTranslations() {
    // Installed once for the application's lifetime.
    static QTranslator* spanish = nullptr;
    if (spanish) return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(QLocale::Spanish, QLocale::Spain), "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    // Released because installTranslator takes no ownership and the translator must outlive its
    // use. After a failed load the pointer stays null, so a later call tries again.
    spanish = translator.release();
    QCoreApplication::installTranslator(spanish);
    return true;
}

}  // namespace quorvex
