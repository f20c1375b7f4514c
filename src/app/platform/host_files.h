// Files as the host's file system knows them: which object a path names,
// so that a run can tell at its end whether its output is still the file it
// made, and an exclusive lock on a file, so that two runs never share one
// work area.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvex::platform {

// One object of the file system, whatever names it has: device and inode
// on POSIX hosts, volume serial number and file index on Windows.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t object = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The object `path` names now; none when nothing is there or the host
// can't tell.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// An exclusive lock on one file (created when missing), held until the
// object is destroyed. The host releases it when the process ends, however
// it ends, so a killed run never leaves a stale lock behind.
class ExclusiveFileLock {
public:
    enum class Outcome {
        Held,      // the lock is ours
        Busy,      // another process holds it
        Unusable,  // the file can't be created or opened; `failure` says why
    };
    struct Attempt {
        Outcome outcome = Outcome::Unusable;
        std::unique_ptr<ExclusiveFileLock> lock;  // when held
        std::string failure;                      // the host's reason, when unusable
    };
    // Tries once, without waiting.
    static Attempt tryLock(const std::string& path);

    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

private:
    explicit ExclusiveFileLock(intptr_t handle) : handle_(handle) {}
    intptr_t handle_;  // a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace quorvex::platform
