// The patch archive (module pfs): the PFS format that carries the translated
// content and the patcher's own pictures, sounds and version text, the
// filters that descramble it, the single-stream LZMA decoder of the embedded
// image, and the writer used by the toolbox to build archives.
//
// PFS layout (all integers 32-bit little-endian):
//   0   9   magic "Quillmark"
//   9   28  not interpreted by the reader (the writer stores zeros)
//   37  4   entry count
//   41  ... entry records: offset, length, isDirectory (1 byte),
//           path length, path (components separated by '/')
//   ... entry data, located by the records
// Directories are entries of their own; their offset and length are unused.
//
// The same format, behind the MovieDeCrypt filter, is the movie pack that
// lies beside the program. MovieDeCrypt lives here rather than with the movie
// job because the toolbox builds and reads movie packs too.
//
// Threads and the archive lock. The embedded archive is read by the
// user-interface, version-check and patch threads, and every entry is a
// window that moves the one shared archive stream. One recursive lock,
// FS::archiveLock, guards it:
//   - every transfer of an entry window of an archive created with a lock
//     holds that lock by itself (the embedded archive is created with
//     FS::archiveLock), so two threads may read their own entry streams
//     interleaved;
//   - open and close of an entry node (which caches its stream in the node)
//     must be done holding the lock; FS::readPatch holds it around get,
//     readAll and close, and is the way to read an entry from any thread;
//   - the tree itself (children, get, exists, isFile, entries) is immutable
//     after load, child lists are built once under a once-flag, so
//     navigating needs no lock.
// Archives created without a lock (the movie pack, archives in tests and in
// the toolbox) belong to one thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/vfs/file_container.h"
#include "util/vfs/filter_stream.h"

namespace quorvex {

// Keys of the two scrambling layers of the embedded archive: the outer layer
// protects the stored image, the inner one the archive while it sits in
// memory. The toolbox's embed command uses the same values.
extern const std::array<uint8_t, 7> archiveKey7;
extern const std::array<uint8_t, 13> archiveKey13;

// Keys of the movie pack scrambling.
inline constexpr uint32_t movieKeyModulus = 1021;
inline constexpr uint8_t movieKeyMask = 0xA7;

inline constexpr char kPfsMagic[] = "Quillmark";  // 9 bytes, no terminator stored
inline constexpr uint64_t kPfsCountOffset = 37;
inline constexpr uint64_t kPfsRecordsOffset = 41;
// offset, length, isDirectory, path length: the smallest record.
inline constexpr uint64_t kPfsMinRecordSize = 13;

class PFS;

// One entry of an archive, or (as the base of PFS) its root.
class PFS_Entry : public FileContainer {
public:
    PFS_Entry(PFS* archive, std::string path, uint32_t offset, uint32_t length, bool isDirectory);

    // The entries directly below this one, in record order. An entry E is a
    // child of D when E.path starts with D.path, differs from it, and has no
    // '/' after its first D.path.size() + 1 characters. The character at the
    // separator's place is not examined, so images/ev.undub is also listed
    // below images/ev (as "ev.undub"); consumers that want files test isFile.
    const std::vector<ContainerPtr>& children() override;
    bool isFile() override;
    // Empty name: true. Otherwise the first component must name a child, and
    // that child must have the rest.
    bool exists(const std::string& childName) override;
    // A bounded window [offset, offset + length) over the archive stream,
    // whatever the mode. Closing it leaves the archive open.
    StreamPtr realopen(FileMode mode) override;
    std::string kindName() const override { return "PFS_Entry"; }

    PFS* const archive;
    const std::string path;
    const uint32_t offset;
    const uint32_t length;
    const bool isDirectory;

private:
    std::once_flag childrenBuilt_;
};

// An archive over a stream, and its root (empty path, empty name). Entries
// are owned by the archive and valid while it lives; streams opened on them
// keep the archive stream alive by themselves.
class PFS : public PFS_Entry {
public:
    // Keeps the stream as the archive stream and loads it. `lock`, when
    // given, is held around every transfer of an entry window.
    explicit PFS(StreamPtr stream, std::recursive_mutex* lock = nullptr);

    // Reads the header and the records. Fails with "Invalid PFS stream" when
    // the magic does not match; a count, path or entry that does not fit in
    // the stream fails with "Invalid PFS stream: ..." naming it.
    void load();
    std::string kindName() const override { return "PFS"; }

    const StreamPtr& stream() const { return stream_; }
    std::recursive_mutex* lock() const { return lock_; }

    // All entries, in record order.
    std::vector<std::shared_ptr<PFS_Entry>> entries;

private:
    StreamPtr stream_;
    std::recursive_mutex* lock_;
};

// The in-memory descrambling filter of the embedded archive: the byte b at
// absolute source position p is delivered as ((b + p mod 256) mod 256) XOR
// archiveKey13[p mod 13]. Writing passes through unchanged.
class PFS_Decode : public FilterStream {
public:
    using FilterStream::FilterStream;

protected:
    void decode(uint8_t* bytes, size_t count, uint64_t position) override;
};

// The movie pack filter: the byte b at absolute position p of the pack file
// is delivered as NOT((p mod movieKeyModulus) + (b XOR movieKeyMask)),
// truncated to 8 bits. Writing passes through unchanged.
class MovieDeCrypt : public FilterStream {
public:
    using FilterStream::FilterStream;

protected:
    void decode(uint8_t* bytes, size_t count, uint64_t position) override;
};

// The inverse of MovieDeCrypt for building packs: writing stores each plain
// byte v at position p as ((NOT v) - (p mod movieKeyModulus)) mod 256, XOR
// movieKeyMask. Reading passes through unchanged.
class MovieEnCrypt : public FilterStream {
public:
    using FilterStream::FilterStream;

protected:
    void encode(uint8_t* bytes, size_t count, uint64_t position) override;
};

// Decodes the classic single-stream LZMA format: a 13-byte header (property
// byte, 32-bit dictionary size, 64-bit uncompressed size of which the low 32
// bits are used) and the range-coded data. Errors: "Invalid LZMA header",
// "Too big output %d" (above 64 MiB), "Invalid LZMA stream" and "Invalid
// LZMA stream output size". A size field of all ones, the format's mark for
// "unknown size, end marker present" (what xz --format=lzma writes), is
// decoded up to the end marker, still within the 64 MiB limit.
std::vector<uint8_t> lzmaDecompress(std::span<const uint8_t> input);
inline constexpr uint64_t kLzmaMaxOutput = 64ull * 1024 * 1024;

// Compresses into the classic single-stream LZMA format with the real
// uncompressed size in the header (the image the program embeds).
std::vector<uint8_t> lzmaCompress(std::span<const uint8_t> input);

// The embedded image from a plain archive: LZMA-compressed, then each byte b
// at index i stored as ((b XOR archiveKey7[i mod 7]) - i mod 256) mod 256.
std::vector<uint8_t> buildEmbeddedImage(std::span<const uint8_t> plainArchive);

// Undoes the outer layer into a copy, wipes the whole image with zeros, and
// opens a PFS over PFS_Decode over the archive in its inner form (what
// unpackEmbeddedArchive does with the program's own image). The archive is
// unpacked on a thread of its own while it is already read: a read waits
// until the bytes it asks for are there, so the entries at the archive's
// start can be read long before its end is unpacked. Errors of the header
// come from here; the stream's own come from the first read that needs
// bytes the stream could not give, and from waitUntilUnpacked. An image
// without its size in the header is unpacked whole here.
std::shared_ptr<PFS> unpackArchiveImage(std::span<uint8_t> image, std::recursive_mutex* lock);

// Waits until the archive's bytes are all unpacked; the unpacking's error,
// if it failed. At once for an archive that is not being unpacked.
void waitUntilUnpacked(const PFS& archive);
// Waits until the bytes of `entry`, a file of an archive being unpacked, are
// there; the error its read would give if they never come. At once for
// anything else. It takes no lock, so a thread that is going to read the
// entry under the archive's lock waits here first and leaves the lock free
// meanwhile for the threads that read entries already unpacked.
void waitForEntryBytes(const FileContainer& entry);

// The archive in its inner form while a thread unpacks it, from the start
// on (see unpackArchiveImage). Read-only. Threads: the unpacking thread
// and one reader at a time (the archive's lock).
class UnpackingArchiveStream : public Stream {
public:
    // Starts unpacking `compressed` (a classic LZMA stream that announces
    // `size` bytes), which is wiped once it is done.
    UnpackingArchiveStream(std::vector<uint8_t> compressed, uint64_t size);
    // Stops the unpacking, if it is still going, and waits for it.
    ~UnpackingArchiveStream() override;
    UnpackingArchiveStream(const UnpackingArchiveStream&) = delete;
    UnpackingArchiveStream& operator=(const UnpackingArchiveStream&) = delete;

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    uint64_t position() override { return position_; }
    uint64_t size() override { return size_; }
    bool isOpen() const override { return true; }
    void close() override {}

    void waitUntilComplete();
    // Until the bytes before `end` are unpacked; the unpacking's error, or
    // "Invalid LZMA stream output size", if they never will be.
    void waitFor(uint64_t end);
    // Every byte, once unpacked.
    std::span<const uint8_t> bytes();
    // How many bytes are unpacked so far.
    uint64_t ready();

private:
    void unpack();

    std::vector<uint8_t> compressed_;
    // Left uninitialised: the unpacking thread writes every byte before a
    // reader may see it, and the pages are first touched there.
    std::unique_ptr<uint8_t[]> bytes_;
    uint64_t size_;
    uint64_t position_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_changed_;
    uint64_t ready_ = 0;  // bytes unpacked so far
    bool ended_ = false;
    std::exception_ptr error_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The program's embedded image, writable so that it can be wiped. Defined by
// the quorvex_embedded library (the bytes built at build time), which the
// program and the tests that need the archive link; quorvex-tool does not.
std::span<uint8_t> embeddedArchiveImage();
// The MD5 of the embedded image (32 lower-case hex digits), computed by the
// build along with the image: it tells one embedded translation from
// another. Set with FS::patch during module initialisation; empty in a
// program without an embedded archive.
extern std::string_view embeddedArchiveDigest;

// The start-up step: unpacks the embedded image once (later calls return the
// same archive), with FS::archiveLock as the archive's lock, and holds it as
// the patch archive; it writes nothing (the program entry writes the
// archive's line once the logs exist). The quorvex_embedded library calls it
// during module initialisation and sets FS::patch to the result. It is
// defined apart from the rest of the module, so that a program that never
// calls it (quorvex-tool) needs no embedded image.
std::shared_ptr<PFS> unpackEmbeddedArchive();

// Building archives (the toolbox). One entry to write: a directory, or a
// file of `length` bytes whose content `open` provides when its turn comes
// (so that a pack of many files never holds them all open or in memory).
struct PfsInput {
    std::string path;
    bool isDirectory = false;
    uint64_t length = 0;
    std::function<StreamPtr()> open;
};

// The entries for host directories, merged into one tree: each directory's
// content lands at the archive root; where several hold the same path, the
// file of the later directory is taken. Depth first, a directory's record
// before its content, names in byte order.
std::vector<PfsInput> collectPfsInputs(const std::vector<std::filesystem::path>& roots);

// Writes an archive: header, records in the given order, then the files'
// data, streamed: first the files below (or named by) each path of
// `dataFirst` in turn, then the rest in record order. Fails when the archive
// would not fit the format's 32-bit offsets or a file's content is not its
// announced length.
void writePFS(Stream& out, const std::vector<PfsInput>& inputs, const std::vector<std::string>& dataFirst = {});

}  // namespace quorvex
