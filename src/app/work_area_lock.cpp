#include "app/work_area_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "app/platform/host_files.h"
#include "util/error.h"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// The claim this process holds, and for which folder.
struct HeldClaim {
    std::mutex guard;
    std::weak_ptr<platform::ExclusiveFileLock> lock;
    fs::path folder;
};

HeldClaim& heldClaim() {
    static HeldClaim held;
    return held;
}

}  // namespace

std::string workAreaBusyMessage(const std::string& folder) {
    return strprintf(
        "Ya hay otro parcheo en marcha con la carpeta de trabajo '%s': espera a que termine antes de empezar otro.",
        folder.c_str());
}

std::string folderUnwritableMessage(const std::string& folder, const std::string& reason) {
    return strprintf("No se puede escribir en la carpeta '%s': %s", folder.c_str(), reason.c_str());
}

fs::path workAreaFolder() {
    std::error_code error;
    fs::path folder = fs::absolute("temp", error);
    return error ? fs::path("temp") : folder.lexically_normal();
}

std::shared_ptr<void> claimWorkArea() {
    const fs::path folder = workAreaFolder();
    std::error_code error;
    HeldClaim& held = heldClaim();
    std::lock_guard<std::mutex> hold(held.guard);
    if (auto lock = held.lock.lock(); lock && held.folder == folder) return lock;

    fs::create_directory(folder, error);  // usually there already; a real failure shows at the lock's open
    platform::ExclusiveFileLock::Attempt attempt =
        platform::ExclusiveFileLock::tryLock((folder / kWorkAreaLockName).string());
    switch (attempt.outcome) {
        case platform::ExclusiveFileLock::Outcome::Busy:
            throw Error(workAreaBusyMessage(folder.string()));
        case platform::ExclusiveFileLock::Outcome::Unusable:
            throw Error(folderUnwritableMessage(folder.string(), attempt.failure));
        case platform::ExclusiveFileLock::Outcome::Held:
            break;
    }
    // The lock file may be left from a run made while the folder could still
    // be written: a run says now, not in the middle of a job, that it can't.
    const fs::path probe = folder / ".write-test";
    if (std::FILE* file = std::fopen(probe.string().c_str(), "wb")) {
        std::fclose(file);
        fs::remove(probe, error);
    } else {
        throw Error(folderUnwritableMessage(folder.string(), std::strerror(errno)));
    }
    std::shared_ptr<platform::ExclusiveFileLock> lock = std::move(attempt.lock);
    held.lock = lock;
    held.folder = folder;
    return lock;
}

}  // namespace quorvex
