// The program entry: settles the working directory beside the program,
// prepares the work area, sends standard output and standard error into
// the logs, reads the image paths and hands over to the command line or to
// the windows.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/gui/window_entry.h"
#include "app/patch_run.h"
#include "app/platform/console.h"
#include "app/terminal.h"
#include "util/tocommon/work_area.h"

namespace {

// The windowed program, started when there is no option.
int runWindows(int argc, char** argv) { return quorvex::runMainWindow(argc, argv); }

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvex;
    try {
        std::vector<std::string> arguments;
        if (argc > 0) arguments.push_back(platform::programPathToUtf8(argv[0]));
        for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
        // `--help` and `--version` print their text and nothing else: no
        // logs, no work area.
        if (std::optional<int> exitCode = informationOption(arguments)) return *exitCode;

        std::error_code ignored;
        startDirectory = std::filesystem::current_path(ignored).string();
        // Logs, temp, isopath.txt and the movie packs sit beside the program
        // whatever directory it was started from. The directory is kept
        // absolute, because the run changes into it again.
        std::string programPath = arguments.empty() ? std::string() : arguments.front();
        programDir = platform::directoryPart(programPath);
        if (!programDir.empty()) {
            std::filesystem::path absolute = std::filesystem::absolute(programDir, ignored);
            if (!ignored) {
                programDir = absolute.lexically_normal().string();
                if (programDir.size() > 1 && programDir.back() == platform::pathSeparator()) programDir.pop_back();
            }
            enterProgramDir();
        }
        std::filesystem::create_directory("logs", ignored);
        setTerminal(Terminal(platform::redirectStandardStreams("logs/stdout.txt", "logs/stderr.txt")));
        // The embedded archive was unpacked before the entry ran; its line
        // goes into the log.
        std::printf("Usando fichero intrínseco 'patch.bin' para parche.\n");
        // An unknown option is refused before the work area is made or any
        // image opened.
        const bool knownOption = arguments.size() <= 1 || isKnownOption(arguments[1]);
        if (knownOption) {
            FS::initialise();
            loadIsoPaths();
        }
        if (std::optional<int> exitCode = commandLineMain(arguments)) {
            std::fflush(stdout);
            return *exitCode;
        }
        return runWindows(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
        terminal().writeError(std::string("Error: ") + error.what() + "\n");
        return 1;
    }
}
