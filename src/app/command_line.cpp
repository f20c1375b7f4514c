#include "app/command_line.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/patch_run.h"
#include "app/platform/console.h"
#include "app/terminal.h"
#include "app/ui.h"
#include "util/error.h"
#include "util/tocommon/progress.h"
#include "util/tocommon/work_area.h"

namespace quorvex {

std::string startDirectory;

namespace {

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
    if (platform::isAbsolutePath(path) || startDirectory.empty()) return platform::hostForm(path);
    return platform::joinPath(startDirectory, path);
}

void restoreBattleFiles() {
    for (const char* path : {"btl/BTL_USU.BIN", "btl/BTL_ENM.BIN"}) {
        ContainerPtr source = FS::input->get(path);
        ContainerPtr target = FS::output->get(path);
        // The released file always fits the room it came from, whatever a
        // patched version made of it.
        target->overwrite(*source, false);
        target->close();
    }
}

struct CommandLineOption {
    const char* name;
    std::function<void()> action;
};

const std::vector<CommandLineOption>& commandLineOptions() {
    static const std::vector<CommandLineOption> options = {
        {"all",
         [] {
             // Every job but the root container's regeneration; no length
             // check and no steps.
             PatchJobs& jobs = patchJobs();
             jobs.checkInputImage(nullptr);
             jobs.patchExecutable(false);
             jobs.patchBattleData();
             jobs.translateZoneAnimations();
             jobs.translateSkits();
             jobs.miscJob(true);
             jobs.translateMapScripts();
             jobs.translateMovies();
             jobs.updateWorldMap();
         }},
        {"check", [] { patchJobs().checkInputImage(nullptr); }},
        {"exe", [] { patchJobs().patchExecutable(true); }},
        {"btl", [] { patchJobs().patchBattleData(); }},
        {"npc", [] { patchJobs().translateZoneAnimations(); }},
        {"skits", [] { patchJobs().translateSkits(); }},
        {"misc", [] { patchJobs().miscJob(true); }},
        {"script", [] { patchJobs().translateMapScripts(); }},
        {"movie", [] { patchJobs().translateMovies(); }},
        {"field", [] { patchJobs().updateWorldMap(); }},
        {"regenroot", [] { patchJobs().regenerateRoot(); }},
        {"btl_restore", restoreBattleFiles},
    };
    return options;
}

bool isCommandLineOption(const std::string& name) {
    for (const CommandLineOption& known : commandLineOptions())
        if (name == known.name) return true;
    return false;
}

void onInterrupt() { requestCancel(); }

// While a command-line mode runs: the terminal's progress line, its boxes
// and its interrupt keys.
class TerminalSession {
public:
    TerminalSession() : progress_(terminal()) {
        platform::installInterruptHandler(onInterrupt);
        setUi(std::make_shared<TerminalUi>(terminal(), &progress_));
    }
    ~TerminalSession() { setUi(std::make_shared<ConsoleUi>()); }

    // The last words of the run, in the log and on the terminal, after the
    // progress line has gone.
    void end(const std::string& text) {
        progress_.suspend();
        std::fflush(stdout);
        if (!text.empty()) terminal().show(text + "\n");
    }

private:
    TerminalProgress progress_;
};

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
    startRun();
    enterProgramDir();
    FS::checkDistinct(isoPaths[0], isoPaths[1]);
    FS::openInput(isoPaths[0]);
    FS::openOutput(isoPaths[0], isoPaths[1]);
    const std::string& option = arguments[1];
    for (const CommandLineOption& known : commandLineOptions()) {
        if (option != known.name) continue;
        known.action();
        return true;
    }
    std::printf("Unknown options '%s'\n", option.c_str());
    terminal().say(strprintf("Unknown options '%s' (quorvex --help)\n", option.c_str()));
    return true;
}

int runTerminalPatch(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 && arguments.size() != 4) {
        terminal().writeError(usageText());
        return 2;
    }
    if (arguments.size() == 4) isoPaths = {typedPath(arguments[2]), typedPath(arguments[3])};
    if (isoPaths[0].empty()) {
        const char* missing =
            "Error: falta la imagen de entrada: quorvex patch ENTRADA SALIDA, o la línea 1 de 'isopath.txt' junto al "
            "programa\n";
        std::fputs(missing, stderr);
        terminal().writeError(missing);
        return 2;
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
        std::printf("Cancelado\n");
        session.end("Cancelado");
    } else {
        std::fprintf(stderr, "Error: %s\n", thread.errorText.c_str());
        session.end("");
    }
    return 1;
}

std::optional<int> commandLineMain(const std::vector<std::string>& arguments) {
    if (arguments.size() <= 1) return std::nullopt;
    const std::string& option = arguments[1];
    if (option == "--help" || option == "-h") {
        terminal().write(usageText());
        return 0;
    }
    if (option == "--version") {
        std::string version = versionText();
        if (version.empty() || version.back() != '\n') version += '\n';
        terminal().write(version);
        return 0;
    }
    if (option == "patch") return runTerminalPatch(arguments);
    TerminalSession session;
    try {
        runCommandLine(arguments);
        session.end(isCommandLineOption(option) ? "Listo" : "");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
        if (error.what()[0] == '\0') std::printf("Cancelado\n");
        session.end(error.what()[0] ? std::string("Error: ") + error.what() : std::string("Cancelado"));
        return 1;
    }
}

std::string versionText() {
    std::vector<uint8_t> bytes = FS::readPatch("version.patch");
    return std::string(bytes.begin(), bytes.end());
}

std::string usageText() {
    return "Uso: quorvex [OPCIÓN]\n"
           "Sin opción se abre la ventana del parcheador.\n"
           "\n"
           "  patch [ENTRADA SALIDA]  parchea la imagen entera desde el terminal; sin rutas,\n"
           "                          las de 'isopath.txt' o las predeterminadas\n"
           "  all                     comprobación y todos los trabajos, sin regenerar la raíz\n"
           "  check                   comprueba la imagen de entrada\n"
           "  exe                     ejecutable\n"
           "  btl                     combates y enemigos\n"
           "  npc                     animaciones de zona\n"
           "  skits                   skits\n"
           "  misc                    ficheros varios\n"
           "  script                  scripts de los mapas\n"
           "  movie                   vídeos\n"
           "  field                   mapa del mundo\n"
           "  regenroot               regenera el contenedor raíz\n"
           "  btl_restore             restaura BTL_USU.BIN y BTL_ENM.BIN de la imagen de entrada\n"
           "  --help                  esta ayuda\n"
           "  --version               la versión de la traducción\n"
           "\n"
           "Salvo 'patch' con rutas, las opciones usan las imágenes de 'isopath.txt' (línea 1:\n"
           "entrada, línea 2: salida) junto al programa, o una entrada vacía y 'quorvex.iso'\n"
           "junto al programa. Ctrl-C cancela en el siguiente punto seguro; un segundo Ctrl-C\n"
           "termina en el acto. Los registros quedan en 'logs' junto al programa.\n";
}

}  // namespace quorvex
