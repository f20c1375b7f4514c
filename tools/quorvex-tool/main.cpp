// quorvex-tool: inspect and build the game's files and the patcher's
// archives. Its command line is fixed; scripts and tests rely on it.
#include <cstdio>
#include <exception>
#include <map>

#include "command.h"

namespace quorvex::tool {

namespace {

struct Entry {
    std::string usage;
    std::function<int(const Args&)> run;
};

std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> commands;
    return commands;
}

int usage() {
    std::fputs("usage:\n", stderr);
    for (const auto& [name, entry] : registry()) std::fputs(entry.usage.c_str(), stderr);
    return 2;
}

}  // namespace

ToolCommand::ToolCommand(std::string name, std::string usageText, std::function<int(const Args&)> run) {
    if (!usageText.empty() && usageText.back() != '\n') usageText += '\n';
    registry()[std::move(name)] = Entry{std::move(usageText), std::move(run)};
}

void writeStdout(const void* data, size_t size) {
    if (size && std::fwrite(data, 1, size, stdout) != size) throw std::runtime_error("Can't write to standard output");
}

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    auto found = registry().find(argv[1]);
    if (found == registry().end()) return usage();
    Args args(argv + 2, argv + argc);
    try {
        int code = found->second.run(args);
        if (std::fflush(stdout) != 0) throw std::runtime_error("Can't write to standard output");
        return code;
    } catch (const UsageError&) {
        return usage();
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

}  // namespace quorvex::tool

int main(int argc, char** argv) { return quorvex::tool::main(argc, argv); }
