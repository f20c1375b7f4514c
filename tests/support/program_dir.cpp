// What the program leaves in its folder while it runs, on every host.
#include <chrono>
#include <system_error>
#include <thread>

#include "support/program.h"

namespace quorvex::test {

namespace fs = std::filesystem;

bool ProgramDir::copyRecorded() const {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_ / "temp", error))
        if (entry.path().filename().string().rfind("copy-", 0) == 0) return true;
    return false;
}

bool ProgramDir::waitForCopy() const {
    for (int i = 0; i < 60000; ++i) {
        if (copyRecorded()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace quorvex::test
