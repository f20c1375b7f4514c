#include "app/command_line.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/disk_room.h"
#include "app/output_check.h"
#include "app/patch_run.h"
#include "app/platform/console.h"
#include "app/terminal.h"
#include "app/ui.h"
#include "app/work_area_lock.h"
#include "app/work_area_origin.h"
#include "jobs/movie.h"
#include "util/error.h"
#include "util/platform/files.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

std::string startDirectory;

namespace {

// Whether the last loadIsoPaths found "isopath.txt".
bool isoPathsFileFound = false;

// One line of the file, its terminator removed (also the CR of a file
// written on Windows); an exhausted file gives an empty line.
std::string nextLine(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) return {};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string inProgramDir(const std::string& path) {
    return platform::isAbsolutePath(path) ? path : platform::joinPath(programDir, path);
}

// A path typed on the command line is relative to where the program was
// started, not to the program directory it moved to.
std::string typedPath(const std::string& path) {
    std::string full =
        platform::isAbsolutePath(path) || startDirectory.empty() ? platform::hostForm(path)
                                                                 : platform::joinPath(startDirectory, path);
    // Shown back to the player in its plain form ("a/./b.iso" is "a/b.iso").
    std::string normal = platform::pathText(platform::hostPath(full).lexically_normal());
    return normal.empty() ? full : normal;
}

struct CommandLineOption {
    const char* name;
    const char* help;
    std::function<void()> action;
};

// "all", then every job of the table alone.
const std::vector<CommandLineOption>& commandLineOptions() {
    static const std::vector<CommandLineOption> options = [] {
        std::vector<CommandLineOption> list = {
            {"all", "comprobación y todos los trabajos, sin regenerar la raíz",
             [] {
                 // The table's jobs of "all": no root container regeneration,
                 // no length check and no steps.
                 for (const JobRow& job : jobTable())
                     if (job.all != JobInAll::No) job.call(patchJobs(), job.all == JobInAll::Standalone);
             }},
        };
        for (const JobRow& job : jobTable())
            list.push_back({job.option, job.help, [&job] { job.call(patchJobs(), true); }});
        return list;
    }();
    return options;
}

// One option's line of the usage text, its help text in the column after
// the longest option.
std::string usageLine(const char* option, const char* help) { return strprintf("  %-24s%s\n", option, help); }

bool isCommandLineOption(const std::string& name) {
    for (const CommandLineOption& known : commandLineOptions())
        if (name == known.name) return true;
    return false;
}

bool isHelpOption(const std::string& name) { return name == "--help" || name == "-h"; }

void onInterrupt() { requestCancel(); }

// While a command-line mode runs: the terminal's progress line, its boxes
// and its interrupt keys.
class TerminalSession {
public:
    TerminalSession() : progress_(terminal()), ui_(std::make_shared<TerminalUi>(terminal(), &progress_)) {
        platform::installInterruptHandler(onInterrupt);
        setUi(ui_);
    }
    ~TerminalSession() { setUi(std::make_shared<ConsoleUi>()); }

    // The last words of the run, in the log and on the terminal, after the
    // progress line has gone.
    void end(const std::string& text) {
        progress_.suspend();
        std::fflush(stdout);
        if (!text.empty()) terminal().show(text + "\n");
    }
    // An error box was shown: it told why the run stopped.
    bool errorShown() const { return ui_->errorShown(); }

private:
    TerminalProgress progress_;
    std::shared_ptr<TerminalUi> ui_;
};

// The end of a cancelled run on the terminal: the work done so far stays
// for the next run.
const char* const kCancelledText = "Cancelado. La próxima ejecución seguirá donde se ha quedado esta.";

// Whether a run on these images takes up an earlier one's work: the output
// image is there at the input's size (it is not copied again), or the work
// area holds a job's files or an unfinished copy's record. Its lock and its
// record of origin are no work.
bool resumesEarlierRun(const std::string& input, const std::string& output) {
    namespace fs = std::filesystem;
    std::error_code error;
    uint64_t inputSize = fs::file_size(platform::hostPath(input), error);
    if (!error && fs::file_size(platform::hostPath(output), error) == inputSize && !error) return true;
    for (fs::recursive_directory_iterator at(fs::path("temp"), error), end; !error && at != end; at.increment(error)) {
        if (!at->is_regular_file(error)) continue;
        const bool topLevel = at.depth() == 0;
        if (!topLevel || at->path().filename().string().rfind("copy-", 0) == 0) return true;
    }
    return false;
}

// The terminal's stand-in for the main window: nothing to disable, no
// progress window to close.
class ConsoleWindow : public PatchWindow {
public:
    void setControlsEnabled(bool) override {}
    void closeProgress() override {}
};

}  // namespace

void loadIsoPaths() {
    isoPaths[0].clear();
    isoPaths[1] = platform::joinPath(programDir, "quorvex.iso");
    std::ifstream file;
    if (std::filesystem::exists("isopath.txt")) file.open("isopath.txt", std::ios::binary);
    isoPathsFileFound = file.is_open();
    if (file.is_open()) {
        isoPaths[0] = inProgramDir(nextLine(file));
        isoPaths[1] = inProgramDir(nextLine(file));
        file.close();
        std::printf("Leído 'isopath.txt':\n");
    } else {
        std::printf("No se pudo encontrar 'isopath.txt':\n");
    }
    for (const std::string& path : isoPaths) std::printf("  '%s'\n", path.c_str());
}

bool runCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.size() <= 1) return false;
    const std::string& option = arguments[1];
    // A mistyped option must not cost a copy of the image, nor the image
    // an earlier run left at the output path.
    if (!isCommandLineOption(option)) {
        std::printf("Unknown options '%s'\n", option.c_str());
        return true;
    }
    if (isoPaths[0].empty()) throw Error(missingInputMessage(false));
    startRun();
    enterProgramDir();
    FS::makeWorkFolders();
    std::shared_ptr<void> claim = claimWorkArea();
    FS::checkDistinct(isoPaths[0], isoPaths[1]);
    FS::openInput(isoPaths[0]);
    adoptWorkArea(currentOrigin(isoPaths[0]));
    checkRoomForOutput(isoPaths[0], isoPaths[1]);
    FS::openOutput(isoPaths[0], isoPaths[1]);
    const MadeImage output = noteOutputImage(isoPaths[1]);
    for (const CommandLineOption& known : commandLineOptions())
        if (option == known.name) known.action();
    FS::finishOutput();
    verifyOutputImage(output);
    return true;
}

std::string missingInputMessage(bool typedPathsAllowed) {
    std::string file = platform::joinPath(programDir, "isopath.txt");
    std::string where = isoPathsFileFound
                            ? strprintf("la línea 1 de '%s' está vacía", file.c_str())
                            : strprintf("no existe '%s' (línea 1: entrada, línea 2: salida)", file.c_str());
    return std::string("falta la imagen de entrada: ") + where +
           (typedPathsAllowed ? "; o bien: quorvex patch ENTRADA SALIDA" : "");
}

int runTerminalPatch(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 && arguments.size() != 4) {
        terminal().writeError(usageText());
        return 2;
    }
    if (arguments.size() == 4) isoPaths = {typedPath(arguments[2]), typedPath(arguments[3])};
    if (isoPaths[0].empty()) {
        std::string missing = "Error: " + missingInputMessage(true) + "\n";
        std::fputs(missing.c_str(), stderr);
        terminal().writeError(missing);
        return 2;
    }
    // The program entry has entered the program directory, where "temp"
    // is and relative image paths lead.
    if (resumesEarlierRun(isoPaths[0], isoPaths[1])) {
        const char* resumed = "Se continúa el parcheo anterior: lo ya hecho no se repite.";
        std::printf("%s\n", resumed);
        terminal().show(std::string(resumed) + "\n");
    }
    TerminalSession session;
    ConsoleWindow window;
    PatchThread thread(&window);
    thread.start();
    thread.join();
    if (thread.succeeded) {
        session.end(strprintf("Imagen en español: '%s'", isoPaths[1].c_str()));
        return 0;
    }
    if (thread.errorText.empty()) {
        // A check's own error box has said why; anything else is a cancel.
        if (!session.errorShown()) {
            std::printf("Cancelado\n");
            session.end(kCancelledText);
        } else {
            session.end("");
        }
    } else {
        // The run's error box has reached the terminal and standard error.
        std::fprintf(stderr, "Error: %s\n", thread.errorText.c_str());
        session.end("");
    }
    return 1;
}

bool optionRunsOnWorkArea(const std::string& option) {
    return option != "--help" && option != "-h" && option != "--version";
}

bool isKnownOption(const std::string& option) {
    return option == "patch" || option == "--version" || isHelpOption(option) || isCommandLineOption(option);
}

std::optional<int> informationOption(const std::vector<std::string>& arguments) {
    if (arguments.size() <= 1) return std::nullopt;
    std::string text;
    if (isHelpOption(arguments[1])) {
        text = usageText();
    } else if (arguments[1] == "--version") {
        text = versionText();
        if (text.empty() || text.back() != '\n') text += '\n';
    } else {
        return std::nullopt;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}

std::optional<int> commandLineMain(const std::vector<std::string>& arguments) {
    if (arguments.size() <= 1) return std::nullopt;
    const std::string& option = arguments[1];
    if (isHelpOption(option)) {
        terminal().write(usageText());
        return 0;
    }
    if (option == "--version") {
        std::string version = versionText();
        if (version.empty() || version.back() != '\n') version += '\n';
        terminal().write(version);
        return 0;
    }
    if (!isKnownOption(option)) {
        std::printf("Unknown options '%s'\n", option.c_str());
        std::fflush(stdout);
        terminal().writeError(strprintf("quorvex: opción desconocida '%s'\n\n", option.c_str()) + usageText());
        return 2;
    }
    if (option == "patch") return runTerminalPatch(arguments);
    TerminalSession session;
    try {
        lastMovieReport() = {};
        runCommandLine(arguments);
        std::string note = untranslatedMoviesNote(lastMovieReport());
        if (!note.empty()) std::printf("%s\n", note.c_str() + 2);
        session.end("Listo" + note);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
        if (error.what()[0] == '\0') {
            // A check's own error box has said why; anything else is a cancel.
            if (!session.errorShown()) std::printf("Cancelado\n");
            session.end(session.errorShown() ? "" : kCancelledText);
        } else {
            std::string text = std::string("Error: ") + error.what();
            session.end(text);
            terminal().reportError(text + "\n");
        }
        return 1;
    }
}

std::string versionText() {
    std::vector<uint8_t> bytes = FS::readPatch("version.patch");
    return std::string(bytes.begin(), bytes.end());
}

std::string usageText() {
    std::string text =
        "Uso: quorvex [OPCIÓN]\n"
        "Sin opción se abre la ventana del parcheador.\n"
        "\n";
    text += usageLine("patch [ENTRADA SALIDA]", "parchea la imagen entera desde el terminal; sin rutas,");
    text += usageLine("", "las de 'isopath.txt' o las predeterminadas");
    for (const CommandLineOption& option : commandLineOptions()) text += usageLine(option.name, option.help);
    text += usageLine("--help", "esta ayuda");
    text += usageLine("--version", "la versión de la traducción");
    return text +
           "\n"
           "Salvo 'patch' con rutas, las opciones usan las imágenes de 'isopath.txt' (línea 1:\n"
           "entrada, línea 2: salida) junto al programa, o una entrada vacía y 'quorvex.iso'\n"
           "junto al programa. Ctrl-C cancela en el siguiente punto seguro; un segundo Ctrl-C\n"
           "termina en el acto. Los registros quedan en 'logs' junto al programa.\n";
}

}  // namespace quorvex
