// quorvex-tool: inspect and build the game's files and the patcher's
// archives. Its command line is fixed; scripts and tests rely on it.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "command.h"
#include "util/platform/process.h"
#include "util/tocommon/run/progress.h"

namespace quorvex::tool {

namespace {

struct Entry {
    std::string usage;
    std::function<int(const Args&)> run;
};

// Commands register from constructors of static objects in several source files, whose order of
// initialisation is not fixed. A static local is built on first use, so the map exists whichever
// constructor runs first.
std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> commands;
    return commands;
}

// Every family gives its lines as "command  description"; they are printed
// indented, with the descriptions in one column.
void printUsage(std::FILE* out) {
    std::vector<std::pair<std::string, std::string>> lines;
    size_t width = 0;
    for (const auto& [name, entry] : registry()) {
        size_t start = 0;
        while (start < entry.usage.size()) {
            size_t end = entry.usage.find('\n', start);
            // For a last line without a line break `end` is npos; the count is then huge and
            // `substr` stops at the end of the text.
            std::string line = entry.usage.substr(start, end - start);
            start = end == std::string::npos ? entry.usage.size() : end + 1;
            size_t first = line.find_first_not_of(' ');
            if (first == std::string::npos) continue;
            line.erase(0, first);
            // The first run of two spaces ends the command, so a usage line must keep single
            // spaces within it. Without such a run the whole line is the command.
            size_t gap = line.find("  ");
            std::string command = line.substr(0, gap);
            std::string description;
            if (gap != std::string::npos) description = line.substr(line.find_first_not_of(' ', gap));
            width = std::max(width, command.size());
            lines.emplace_back(std::move(command), std::move(description));
        }
    }
    const std::string helpLine = "quorvex-tool --help | help";
    const std::string versionLine = "quorvex-tool --version";
    // Every line is measured before any is printed. The `iso put` command has 50 characters, so
    // with it listed the descriptions start at least 54 characters in: two of indent, the width
    // and two of gap.
    width = std::max({width, helpLine.size(), versionLine.size()});
    lines.emplace_back(helpLine, "this usage, on standard output");
    lines.emplace_back(versionLine, "the toolbox's version, on standard output");
    std::fputs("usage:\n", out);
    for (const auto& [command, description] : lines) {
        if (description.empty())
            std::fprintf(out, "  %s\n", command.c_str());
        else
            std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), command.c_str(), description.c_str());
    }
}

// A wrong command line: the usage on standard error, exit code 2.
int usage() {
    printUsage(stderr);
    return 2;
}

// Asked for: the usage on standard output, exit code 0.
int help() {
    printUsage(stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// Runs during static initialisation, before `main` looks anything up. Names must be unique, as a
// second registration under the same name replaces the first.
ToolCommand::ToolCommand(std::string name, std::string usageText, std::function<int(const Args&)> run) {
    if (!usageText.empty() && usageText.back() != '\n') usageText += '\n';
    registry()[std::move(name)] = Entry{std::move(usageText), std::move(run)};
}

// A size of zero writes nothing, so an empty buffer's null pointer is never passed on. A short
// write throws, which `main` turns into exit code 1.
void writeStdout(const void* data, size_t size) {
    if (size && std::fwrite(data, 1, size, stdout) != size) throw std::runtime_error("Can't write to standard output");
}

int main(int argc, char** argv) {
    // Comes before any output, as commands write raw file bytes that a text mode stream could
    // alter.
    platform::useBinaryStandardStreams();
    Progress::padLines = true;
    const std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
    if (arguments.size() < 2) return usage();
    const std::string& command = arguments[1];
    // Help takes no further arguments: "help iso" is a wrong command line and ends with exit code
    // 2.
    if (command == "--help" || command == "-h" || command == "help") return arguments.size() == 2 ? help() : usage();
    if (command == "--version") {
        if (arguments.size() != 2) return usage();
        std::printf("quorvex-tool %s\n", QUORVEX_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Looked up with `find`, because indexing the map would insert an empty entry for an unknown
    // name.
    auto found = registry().find(command);
    if (found == registry().end()) return usage();
    // For "quorvex-tool iso ls IMAGE" the command is "iso" and `args` holds "ls" and "IMAGE".
    Args args(arguments.begin() + 2, arguments.end());
    try {
        int code = found->second.run(args);
        // Buffered output may fail only when it is flushed, for example on a full disk; without
        // this check the command would still report success.
        if (std::fflush(stdout) != 0) throw std::runtime_error("Can't write to standard output");
        return code;
    } catch (const UsageError&) {
        return usage();
    } catch (const std::exception& error) {
        // Output already produced goes out before the message, which keeps their order when both
        // streams share one terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

}  // namespace quorvex::tool

// The `main` inside the namespace is an ordinary function; the program starts at this global one.
int main(int argc, char** argv) { return quorvex::tool::main(argc, argv); }
