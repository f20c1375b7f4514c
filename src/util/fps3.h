// FPS3, the game's archive of the skit files: a 28-byte header, a table of
// 40-byte member records (data offset, length, 32-byte name) and the data of
// every member. All integers are 32-bit little-endian; offsets count from the
// first byte of the archive.
//
// An `Fps3Archive` is read from a stream that stays its source: members read
// their bytes through bounded windows over it. A job replaces a member's
// content with `setStream` and writes the whole archive back with `copyTo` a
// fresh stream (or `toMemory` / `readAll`), which rebuilds it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "util/vfs/file_container.h"

namespace quorvex {

class Fps3Archive;

class Fps3Entry : public FileContainer {
public:
    static constexpr size_t kNameSize = 32;
    using NameField = std::array<uint8_t, kNameSize>;

    // A member as recorded in the table; its container name is the field up
    // to the first NUL (all 32 bytes when there is none).
    Fps3Entry(const NameField& field, uint32_t start, uint32_t length);
    // A new member named `memberName` (at most 32 bytes), to be given its
    // content with `setStream` and added to an archive.
    explicit Fps3Entry(const std::string& memberName);

    // A bounded window over the archive's stream from `start` to
    // `start` + `length`; closing it leaves the archive's stream open.
    StreamPtr realopen(FileMode mode) override;

    // Where the member's bytes lie in the archive's source stream. A rebuild
    // writes new offsets into the new archive but leaves these alone, so
    // members keep reading their original bytes however often it runs.
    uint32_t start = 0;
    uint32_t length = 0;
    NameField nameField{};
    Fps3Archive* archive = nullptr;

protected:
    // The archive's source stream, recorded by `add` (shared, so that a
    // member kept beyond its archive still reads valid bytes).
    StreamPtr source_;

    friend class Fps3Archive;
};

class Fps3Archive : public Fps3Entry {
public:
    static constexpr uint32_t kHeaderSize = 28;
    static constexpr uint32_t kRecordSize = 40;

    // Reads the header and the member table. Fails on a wrong magic and on a
    // table or a member that does not lie inside the stream.
    explicit Fps3Archive(StreamPtr stream);

    // Appends a member (an `Fps3Entry`) and records the archive in it.
    void add(ContainerPtr child) override;
    using FileContainer::copyTo;
    // Writes the rebuilt archive into `out` from its current position:
    // header, table, zero bytes up to a multiple of 32, then every member's
    // data back to back (a replaced member from the start of its
    // replacement stream). `out` is left after the last data byte.
    void copyTo(Stream& out) override;
    // The whole source stream.
    StreamPtr realopen(FileMode mode) override;

    const StreamPtr& stream() const { return source_; }

    // Header fields; `unk0`-`unk2` are written back as read.
    std::array<uint8_t, 4> magic{};
    uint32_t count = 0;
    uint32_t starte = 0;
    uint32_t startd = 0;
    uint32_t unk0 = 0;
    uint32_t unk1 = 0;
    uint32_t unk2 = 0;
};

}  // namespace quorvex
