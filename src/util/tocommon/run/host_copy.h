// Whole-file copying between two host files with the host's fastest means.
// On Linux the kernel moves the bytes itself (copy_file_range), which on
// copy-on-write file systems shares the extents instead of copying them;
// where the host has no such call, or refuses it for the two files at hand
// (different file systems on old kernels, special files), the bytes pass
// through one user-space buffer. On Windows the system copies the file
// (CopyFileExW, which clones blocks where the file system can), with the
// buffer as the fallback. The implementations live in util/platform.
//
// The copy advances in steps chosen by the caller, so that a long copy can
// report progress and stop between steps, or by ranges at given offsets,
// so that a copy can leave some ranges of the destination alone. Where the
// file system shares extents, the whole file can be cloned at once instead.
// The source is only ever opened for reading. One thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace quorvex {

class HostFileCopy {
public:
    // Opens `source` for reading and creates (or truncates) `destination`
    // for writing, in this order; with `keepDestination` an existing
    // destination keeps its bytes. Fails with the host's reason.
    HostFileCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                 bool keepDestination = false);
    ~HostFileCopy();
    HostFileCopy(const HostFileCopy&) = delete;
    HostFileCopy& operator=(const HostFileCopy&) = delete;

    // The source's size when it was opened.
    uint64_t sourceSize() const;
    // Bytes copied so far; the next step starts there in both files.
    uint64_t copied() const;
    // Copies up to `count` bytes; returns how many, 0 at the source's end.
    uint64_t step(uint64_t count);
    // Copies up to `count` bytes from `offset` of the source to the same
    // offset of the destination; returns how many, fewer only at the
    // source's end. Leaves `copied` alone.
    uint64_t copyRange(uint64_t offset, uint64_t count);
    // Makes the destination share all of the source's extents, at once;
    // false, with nothing changed, where the file system can't.
    bool cloneWhole();
    // Sets the destination's length (a longer file reads as zeros beyond
    // its old end until written).
    void resizeDestination(uint64_t size);
    // Closes both files; a destination that can't be closed cleanly is an
    // error. Destroying the object without `finish` keeps the bytes copied.
    void finish();

    // How the bytes moved so far: "copy_file_range", "CopyFileExW" or
    // "read/write".
    const char* method() const;

private:
    struct Host;
    std::unique_ptr<Host> host_;
};

// The copy buffer of the read/write path (64 MiB).
inline constexpr uint64_t kDuplicationBlock = 64ull * 1024 * 1024;

}  // namespace quorvex
