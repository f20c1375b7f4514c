// quorvex-tool check DIR [IMAGE]: the translation check (see check.h), its
// faults one per line, then a summary; exit code 1 when there is an error.
#include <cstdio>
#include <set>

#include "app/platform/console.h"
#include "check.h"
#include "command.h"
#include "util/error.h"

namespace quorvex::tool {

namespace {

int checkCommand(const Args& args) {
    if (args.empty() || args.size() > 2) throw UsageError();
    const std::string image = args.size() == 2 ? args[1] : std::string();
    // The jobs the check runs talk about their work on standard output;
    // only the report goes there.
    const int kept = platform::silenceStandardOutput();
    std::vector<CheckFault> faults;
    std::string failure;
    try {
        faults = checkTranslation(args[0], image);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    platform::restoreStandardOutput(kept);
    std::string report;
    size_t errors = 0;
    std::set<std::string> files;
    for (const CheckFault& fault : faults) {
        report += faultLine(fault) + "\n";
        errors += fault.error;
        files.insert(fault.file);
    }
    if (!failure.empty()) throw Error(failure);
    report += strprintf("%s: %zu errors, %zu warnings in %zu files%s\n", args[0].c_str(), errors,
                        faults.size() - errors, files.size(),
                        image.empty() ? " (bytes and tags only: give the English image for the whole check)" : "");
    writeStdout(report.data(), report.size());
    return errors ? 1 : 0;
}

const ToolCommand check("check",
                        "  quorvex-tool check DIR [IMAGE]                  every fault of translation folder DIR, "
                        "held against the English IMAGE",
                        checkCommand);

}  // namespace

}  // namespace quorvex::tool
