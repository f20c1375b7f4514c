#include "app/gui/window_entry.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "app/gui/form_progress.h"
#include "app/gui/guarded.h"
#include "app/gui/media.h"
#include "app/gui/qt_ui.h"
#include "app/platform/host.h"
#include "util/error.h"
#include "util/tocommon/run/progress.h"

namespace quorvex {

namespace {

void showFatalError(const std::string& text) {
    UiMessage message;
    message.text = text;
    message.caption = "Fatal Error";
    message.buttons = UiButtons::Ok;
    message.icon = UiIcon::Error;
    std::unique_ptr<QMessageBox> box(QtUi::makeBox(message));
    box->exec();
}

// A machine without a sound device plays nothing and says nothing: the
// audio backend's complaints about a missing sound server stay out of the
// logs; every other message goes on as usual.
QtMessageHandler standardHandler = nullptr;
void quietAboutSound(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::string_view category = context.category ? context.category : "";
    if (category.starts_with("qt.multimedia") || message.startsWith("PulseAudioService")) return;
    if (standardHandler) standardHandler(type, context, message);
}

// Tells the runs, as the window goes, that it is gone.
struct WindowGone {
    PatchLauncher& runs;
    ~WindowGone() { runs.windowGone(); }
};

}  // namespace

int showMainWindow(PatchLauncher& runs) {
    try {
        MyForm form(runs.launcher());
        // Declared after the window, so that it goes first.
        WindowGone gone{runs};
        form.show();
        QApplication::exec();
        if (std::exception_ptr error = takeHandlerError()) std::rethrow_exception(error);
        return 0;
    } catch (const std::exception& error) {
        showFatalError(error.what());
        return 1;
    }
}

int runMainWindow(int argc, char** argv) {
    // Qt ends the process when it finds no display; say so first instead.
    if (!platform::haveDisplay())
        throw Error(
            "No hay pantalla en la que abrir la ventana del parcheador (DISPLAY no está definido). "
            "Desde la terminal: quorvex patch ENTRADA SALIDA (quorvex --help para más opciones)");
    standardHandler = qInstallMessageHandler(quietAboutSound);
    QApplication app(argc, argv);
    // A Spanish program: Qt's own buttons and dialogs read in Spanish too.
    if (!installSpanishQtTranslations())
        std::printf("Qt's Spanish translations (qtbase_es.qm) are not installed; Qt's own texts stay in English\n");
    // The windows' fonts, and near ones where the host lacks them. The
    // default font is the forms toolkit's, which the labels' texts are
    // measured for.
    QFont::insertSubstitutions("Lucida", {"Lucida Sans", "DejaVu Sans", "Liberation Sans"});
    QFont::insertSubstitutions("Georgia", {"DejaVu Serif", "Liberation Serif"});
    QFont::insertSubstitutions("Microsoft Sans Serif",
                               {"DejaVu Sans Condensed", "Liberation Sans Narrow", "DejaVu Sans"});
    QFont standard("Microsoft Sans Serif");
    standard.setPointSizeF(8.25);
    QApplication::setFont(standard);

    auto windowsUi = std::make_shared<QtUi>();
    setUi(windowsUi);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [windowsUi] { windowsUi->messageLoopEnded(); });
    FormProgress::registerListener();

    PatchLauncher runs;
    int exitCode = showMainWindow(runs);
    windowsUi->messageLoopEnded();
    setSoundOutput(nullptr);
    if (runs.running()) {
        // Closing the window ends the program even while the patch thread
        // has not stopped; it is not waited for.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(exitCode);
    }
    setUi(nullptr);
    return exitCode;
}

}  // namespace quorvex
