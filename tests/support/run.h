// Runs a program of the host (a real peer such as xorriso, or our own tool)
// and collects its exit code and output.
#pragma once

#include <string>
#include <vector>

namespace quorvex::test {

struct RunResult {
    int exitCode = -1;
    std::string out;  // standard output, bytes as they came
    std::string err;  // standard error
};

// argv[0] is looked up on PATH. `input` is fed to standard input.
RunResult run(const std::vector<std::string>& argv, const std::string& input = {});
// Like run, but fails the test (with the command's stderr) unless it exits 0.
std::string runOk(const std::vector<std::string>& argv, const std::string& input = {});
// The path of the built quorvex-tool.
std::string toolPath();
bool haveProgram(const std::string& name);
// The path of the running test program.
std::string thisProgram();

}  // namespace quorvex::test
