// The program entry: settles the working directory beside the program,
// prepares the work area, sends standard output and standard error into
// the logs, reads the image paths and hands over to the command line or to
// the windows.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/patch_run.h"
#include "app/platform/console.h"
#include "app/terminal.h"
#include "app/work_area_lock.h"
#include "util/platform/files.h"
#include "util/platform/process.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {
// The windows' entry (Qt on Linux, Win32 on Windows), which owns the
// application object and the message loop.
int runMainWindow(int argc, char** argv);
}  // namespace quorvex

namespace {

// The windowed program, started when there is no option.
int runWindows(int argc, char** argv) { return quorvex::runMainWindow(argc, argv); }

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvex;
    try {
        platform::useBinaryStandardStreams();
        const std::vector<std::string> commandLine = platform::commandLineArguments(argc, argv);
        // `--help` and `--version` print their text and nothing else: no
        // logs, no work area.
        if (std::optional<int> exitCode = informationOption(commandLine)) return *exitCode;

        std::error_code ignored;
        startDirectory = platform::pathText(std::filesystem::current_path(ignored));
        // Logs, temp, isopath.txt and the movie packs sit beside the program
        // whatever directory it was started from. The directory is kept
        // absolute, because the run changes into it again.
        std::string programPath = commandLine.empty() ? std::string() : commandLine[0];
        programDir = platform::directoryPart(programPath);
        if (!programDir.empty()) {
            std::filesystem::path absolute = std::filesystem::absolute(platform::hostPath(programDir), ignored);
            if (!ignored) {
                programDir = platform::pathText(absolute.lexically_normal());
                if (programDir.size() > 1 && programDir.back() == platform::pathSeparator()) programDir.pop_back();
            }
            enterProgramDir();
        }
        // An unknown option is refused before the work area is made or any
        // image opened.
        const bool knownOption = commandLine.size() <= 1 || isKnownOption(commandLine[1]);
        // The embedded archive was unpacked before the entry ran.
        if (knownOption) FS::initialise();
        // A run from the command line claims the work area before it
        // touches the logs: a second run is refused without disturbing the
        // first one's.
        std::shared_ptr<void> claim;
        if (commandLine.size() > 1 && knownOption && optionRunsOnWorkArea(commandLine[1])) claim = claimWorkArea();
        std::filesystem::create_directory("logs", ignored);
        platform::OriginalConsole console = platform::redirectStandardStreams("logs/stdout.txt", "logs/stderr.txt");
        setTerminal(Terminal(console));
        if (!console.failure.empty()) {
            // Said on the standard error the program was started with: a
            // command-line run stops there; the windows still open (the
            // streams stay where they were).
            std::string unwritable =
                folderUnwritableMessage(std::filesystem::absolute("logs", ignored).string(), console.failure);
            terminal().writeError((argc > 1 ? "Error: " : "Warning: ") + unwritable + "\n");
            if (argc > 1) return 1;
        }
        // The archive's start-up line went out before the logs existed; it
        // goes into the log.
        std::printf("Usando fichero intrínseco 'patch.bin' para parche.\n");
        if (knownOption) loadIsoPaths();

        if (std::optional<int> exitCode = commandLineMain(commandLine)) {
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
