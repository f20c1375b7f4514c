// The program's command line: the two image paths of "isopath.txt", the
// single-job options that run without windows, and the terminal's
// `quorvex patch`, which runs the whole patch run's pipeline with its
// questions asked at the terminal.
//
// Runs on the program's main thread. Progress goes to the standard-output
// log and, from a terminal, to one live progress line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// The working directory the program was started from, before it moved to
// its own directory: relative paths typed on the command line are taken
// from here.
extern std::string startDirectory;

// Fills `isoPaths`: from "isopath.txt" in the working directory when it
// exists (line 1 input, line 2 output; a line that is not an absolute path
// is placed in the program directory), else an empty input and
// "quorvex.iso" in the program directory. Reports both on standard output.
void loadIsoPaths();

// Runs the single job that `arguments[1]` names, with the images of
// `isoPaths`, after opening both (the output duplicated when needed).
// False, doing nothing, when there is no argument besides the program
// path. An unknown option writes "Unknown options '%s'" and opens nothing;
// an empty input path is an error that says where the paths come from.
// Errors propagate to the caller.
bool runCommandLine(const std::vector<std::string>& arguments);

// The options that only print a text, `--help` (or `-h`) and `--version`:
// the text on standard output and exit code 0, before the program makes or
// logs anything. None for every other argument list.
std::optional<int> informationOption(const std::vector<std::string>& arguments);
// Whether the program knows `option`: `patch`, `--help`, `-h`, `--version`
// or a single-job option.
bool isKnownOption(const std::string& option);

// The command line as the program entry runs it: the exit code, or none
// when there is no option (the windows then start). An unknown option is
// refused before any image is opened: "Unknown options" in the stdout log,
// the usage text on standard error, exit code 2. Handles `--help`,
// `--version` and `patch`, runs every other option through runCommandLine
// with the terminal's progress line and interrupt keys, and ends an error
// with "Error: " and its message in the stderr log and on the standard
// error the program was started with (exit 1).
std::optional<int> commandLineMain(const std::vector<std::string>& arguments);

// Whether the first option starts a run on the work area (everything but
// the help and the version).
bool optionRunsOnWorkArea(const std::string& option);

// `quorvex patch [INPUT OUTPUT]`: the patch thread's whole pipeline from
// the terminal; 0 on success, 1 on failure or cancellation, 2 on a usage
// error.
int runTerminalPatch(const std::vector<std::string>& arguments);

std::string usageText();
// The error for a run without an input image path: where the paths come
// from ("isopath.txt" beside the program, or the command line's).
std::string missingInputMessage(bool typedPathsAllowed);
// The translation's version text, as the patch archive holds it.
std::string versionText();

}  // namespace quorvex
