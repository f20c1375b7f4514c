// Subcommands of quorvex-tool register themselves here: each file of this
// folder defines one or more `ToolCommand` objects at namespace scope.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvex::tool {

using Args = std::vector<std::string>;

// Thrown for a wrong command line: the usage is printed and the tool exits
// with 2.
struct UsageError : std::runtime_error {
    UsageError() : std::runtime_error("usage") {}
};

struct ToolCommand {
    // `usage` holds the command's lines of the usage text; `run` gets the
    // arguments after the command name and returns the exit code.
    ToolCommand(std::string name, std::string usage, std::function<int(const Args&)> run);
};

// Writes bytes to standard output in binary form.
void writeStdout(const void* data, size_t size);

}  // namespace quorvex::tool
