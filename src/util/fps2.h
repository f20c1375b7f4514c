// FPS2, the game's archive of the map packages: an 8-byte header ("FPS2"
// and the member count), a table of 12-byte member records (data offset,
// length, a three-character type, one byte written back as read) and the
// members' data, each starting on a multiple of 64. All integers are 32-bit
// little-endian; offsets count from the first byte of the archive. Members
// are known by their type ("sb7" is a map's script); several may share one.
//
// An `Fps2Archive` is read from a stream that stays its source: members read
// their bytes through bounded windows over it. A job replaces a member's
// content with `setStream` and takes the rebuilt archive from `rawBuffer`.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "util/vfs/file_container.h"

namespace quorvex {

class Fps2Archive;

class Fps2Entry : public FileContainer {
public:
    using Type = std::array<uint8_t, 3>;

    // A member as recorded in the table; its container name is `type` up to
    // the first NUL. An empty member has start 0, length 0 and type 0 0 0.
    Fps2Entry(const Type& type, uint8_t unk, uint32_t start, uint32_t length, uint32_t index);

    // The three type bytes as they are recorded, NULs included.
    std::string kindName() const override;
    // A bounded window over the archive's stream from `start` to
    // `start` + `length`; closing it leaves the archive's stream open.
    StreamPtr realopen(FileMode mode) override;

    bool empty() const { return type == Type{} || length == 0; }

    // Where the member's bytes lie in the archive's source stream. A rebuild
    // writes new offsets into the new archive but leaves these alone, so
    // members keep reading their original bytes however often it runs.
    uint32_t start = 0;
    uint32_t length = 0;
    Type type{};
    uint8_t unk = 0;
    uint32_t index = 0;  // position in the member table
    Fps2Archive* archive = nullptr;

protected:
    // The archive's source stream, recorded by `add` (shared, so that a
    // member kept beyond its archive still reads valid bytes).
    StreamPtr source_;

    friend class Fps2Archive;
};

class Fps2Archive : public Fps2Entry {
public:
    static constexpr uint32_t kHeaderSize = 8;
    static constexpr uint32_t kRecordSize = 12;
    static constexpr uint32_t kAlignment = 64;
    // The game's map loader works in a buffer of this size; a larger
    // archive is refused rather than written.
    static constexpr uint64_t kMaxSize = 16 * 1024 * 1024;

    // Reads the header and the member table. Fails on a wrong magic and on a
    // table or a member that does not lie inside the stream.
    explicit Fps2Archive(StreamPtr stream);

    // Appends a member (an `Fps2Entry`), records the archive in it and sets
    // its `index` to its table position.
    void add(ContainerPtr child) override;
    // The rebuilt archive: header, table, then every non-empty member's
    // content (a replaced member's whole replacement stream) at the next
    // multiple of 64, zero bytes in every gap and up to a final multiple of
    // 64. A member typed 0 0 0 or recorded with length 0 stays empty. Fails
    // when the result would exceed kMaxSize.
    std::vector<uint8_t> rawBuffer() override;
    // The whole source stream.
    StreamPtr realopen(FileMode mode) override;

    const StreamPtr& stream() const { return source_; }

    std::array<uint8_t, 4> magic{};
    uint32_t count = 0;
};

}  // namespace quorvex
