// ISO 9660 disc images as file containers. The game's DVD image is one, and
// each CVM container inside it is a 6,144-byte header followed by another.
// An `Iso` reads the volume descriptor and the directory records when it is
// opened and nothing else: file data is reached through windows onto the
// image, so images of several gigabytes are never loaded. Images are edited
// in place only: a replacement rewrites a file's sectors and the start
// sector and size in its directory record, never anything else.
//
// Extents are sector numbers counted from the first byte of the image the
// record belongs to (for a CVM container, the first byte after its header).
// All offsets are 64-bit; an extent reaches 8 TiB.
//
// Reading is defensive: a damaged image (a directory that contains itself,
// records that break their sector, extents beyond the image) fails with an
// error naming the problem instead of being followed.
//
// Threads: an Iso and its entries are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "util/vfs/file_container.h"

namespace quorvex {

inline constexpr uint64_t kIsoSectorSize = 2048;
// The primary volume descriptor sits at sector 16.
inline constexpr uint64_t kIsoDescriptorOffset = 16 * kIsoSectorSize;
// A CVM container: "CVMH", the rest of a header we do not interpret, then an
// ISO 9660 image from this byte on.
inline constexpr uint64_t kCvmHeaderSize = 0x1800;
// Directories nest at most this deep. ISO 9660 itself allows eight levels;
// the limit only keeps a damaged image from driving the programs that walk
// the tree by recursion into exhausting their stack.
inline constexpr int kIsoMaxDepth = 1024;
// The directories of one image hold at most this many bytes of records
// (about 200,000 files with long names and Rock Ridge fields). The limit
// keeps a damaged size field from filling the memory with the tree.
inline constexpr uint64_t kIsoMaxDirectoryBytes = 32 * 1024 * 1024;

// The fixed 33-byte part of a directory record. Every field is a byte array
// in on-disc order; the both-endian numbers are read from their
// little-endian half and written in both orders.
struct IsoDirectoryRecord {
    static constexpr size_t kSize = 33;
    static constexpr uint8_t kDirectoryFlag = 2;

    uint8_t Length = 0;         // whole record including name and padding; 0 = rest of sector unused
    uint8_t ExtAttrLength = 0;  // extended attribute sectors before the data
    uint8_t Extent[8] = {};     // start sector, little-endian then big-endian
    uint8_t Size[8] = {};       // data length in bytes, both-endian
    uint8_t Date[7] = {};
    uint8_t Flags = 0;  // bit 1: directory
    uint8_t FileUnitSize = 0;
    uint8_t Interleave = 0;
    uint8_t VolumeSequenceNumber[4] = {};
    uint8_t NameLength = 0;  // identifier length; the identifier follows the fixed part

    static IsoDirectoryRecord fromBytes(const uint8_t* bytes);
    void toBytes(uint8_t* bytes) const;

    uint32_t extent() const;
    void setExtent(uint32_t sector);
    uint32_t size() const;
    void setSize(uint32_t bytes);
    bool isDirectory() const { return (Flags & kDirectoryFlag) != 0; }
    // The first byte of the data in the image.
    uint64_t offset() const { return uint64_t{extent()} * kIsoSectorSize; }
};
static_assert(sizeof(IsoDirectoryRecord) == IsoDirectoryRecord::kSize);
static_assert(std::is_trivially_copyable_v<IsoDirectoryRecord>);
static_assert(offsetof(IsoDirectoryRecord, NameLength) == 32);

inline constexpr uint8_t kIsoPrimaryDescriptorType = 1;
inline constexpr uint8_t kIsoSupplementaryDescriptorType = 2;
inline constexpr uint8_t kIsoTerminatorType = 255;
// Volume descriptors read from sector 16 on, at most, looking for the
// terminator of the set.
inline constexpr uint64_t kIsoMaxDescriptors = 64;

// The 2,048-byte primary volume descriptor, as ISO 9660 lays it out. Its
// type (1) and identifier ("CD001") are checked and its root directory
// record is used; nothing in it is written.
struct IsoPrimaryDescriptor {
    uint8_t Type;
    uint8_t Identifier[5];  // "CD001"
    uint8_t Version;
    uint8_t Unused1;
    uint8_t SystemIdentifier[32];
    uint8_t VolumeIdentifier[32];
    uint8_t Unused2[8];
    uint8_t VolumeSpaceSize[8];
    uint8_t Unused3[32];
    uint8_t VolumeSetSize[4];
    uint8_t VolumeSequenceNumber[4];
    uint8_t LogicalBlockSize[4];
    uint8_t PathTableSize[8];
    uint8_t TypeLPathTable[4];
    uint8_t OptionalTypeLPathTable[4];
    uint8_t TypeMPathTable[4];
    uint8_t OptionalTypeMPathTable[4];
    uint8_t RootDirectoryRecord[34];  // a full record with its one-byte identifier
    uint8_t VolumeSetIdentifier[128];
    uint8_t PublisherIdentifier[128];
    uint8_t DataPreparerIdentifier[128];
    uint8_t ApplicationIdentifier[128];
    uint8_t CopyrightFileIdentifier[37];
    uint8_t AbstractFileIdentifier[37];
    uint8_t BibliographicFileIdentifier[37];
    uint8_t CreationDate[17];
    uint8_t ModificationDate[17];
    uint8_t ExpirationDate[17];
    uint8_t EffectiveDate[17];
    uint8_t FileStructureVersion;
    uint8_t Unused4;
    uint8_t ApplicationUse[512];
    uint8_t Reserved[653];

    IsoDirectoryRecord rootRecord() const { return IsoDirectoryRecord::fromBytes(RootDirectoryRecord); }
};
static_assert(sizeof(IsoPrimaryDescriptor) == kIsoSectorSize);
static_assert(std::is_trivially_copyable_v<IsoPrimaryDescriptor>);
static_assert(offsetof(IsoPrimaryDescriptor, RootDirectoryRecord) == 156);

class Iso;

// Any directory record. Used as is for the nameless records of a directory
// itself and of its parent, which have no record window and which every
// consumer looking for named entries skips.
class IsoEntry : public FileContainer {
public:
    IsoEntry(std::string name, const IsoDirectoryRecord& record, StreamPtr recordWindow, Iso* iso);

    using FileContainer::overwrite;
    // Writes `source` (kept at its position) over the entry's sectors and
    // records its length as the new size; returns the bytes written.
    // Bounded: the content must fit the current size. Unbounded: it may run
    // on into the following sectors up to the next extent of any other
    // record of the image, or the image's end. Content that does not fit is
    // refused before anything is written, with the "Can't write" message.
    uint64_t overwrite(Stream& source, bool bounded) override;
    // Writes the in-memory `record` over its place in the image.
    virtual void writeRecord();

    IsoDirectoryRecord record;
    // 33 bytes of the image where the record was read; empty for nameless records.
    StreamPtr recordWindow;
    // The owning image. Entries live as long as the Iso holding them.
    Iso* iso;
};

class IsoDirectory : public IsoEntry {
public:
    using IsoEntry::IsoEntry;
};

class IsoFile : public IsoEntry {
public:
    using IsoEntry::IsoEntry;
    bool isFile() override { return true; }
    // A window bounded by the recorded size, whatever the mode: reading past
    // the size gives end of stream, writing stops there.
    StreamPtr realopen(FileMode mode) override;
};

// An opened image: its record is the root directory record, its name "/",
// its children the root directory's entries.
class Iso : public IsoDirectory {
public:
    // A host image file: read-only through an 8,192-byte buffer (the input
    // image), or read-write unbuffered (the output image; a failure to open
    // it adds " (for write)" to the host's message).
    Iso(const std::filesystem::path& path, bool readOnly);
    // An image held in a stream, such as a CVM file's window inside the
    // disc image. A stream starting with "CVMH" is read from byte 6,144 on.
    explicit Iso(StreamPtr stream);

    // Lays the top-level files out again from the lowest extent among those
    // with data, one after another from sector boundaries, taking their
    // content from `source`. Fails, changing nothing, when the source lacks
    // one of them or holds something other than a readable regular file for
    // it, the top level holds a directory, or the start lies inside the
    // image's own structures (a damaged image). A file whose copy fails is
    // left with size 0 and the repacking goes on; the result names each such
    // file with its reason. `progress` hears of every entry before it is
    // copied and of every failed copy.
    RegenerateResult regenerate(FileContainer& source, const RegenerateProgress& progress) override;
    // A window onto the record's data that leaves the image open when
    // closed: up to the recorded size when bounded, else to the image's end.
    virtual StreamPtr openExtent(const IsoDirectoryRecord& record, bool bounded);

    // The bytes an unbounded overwrite of `entry` may use: from its first
    // sector up to the lowest extent above it of any other record of this
    // image, or the image's end.
    uint64_t room(const IsoEntry& entry);
    // Whether the stream began with a CVM header.
    bool isCvm() const { return cvm_; }
    // The first byte after the image's own structures: the volume
    // descriptors, the path tables and root directories they name, and the
    // directories read. File data never belongs below it.
    uint64_t structuresEnd() const { return structuresEnd_; }

    StreamPtr image;
    IsoPrimaryDescriptor descriptor{};

private:
    void readTree();
    void readDirectory(IsoDirectory& directory);
    void noteVolumeDescriptors();

    bool cvm_ = false;
    uint64_t structuresEnd_ = 0;
    // The recorded sizes of the directories read so far.
    uint64_t directoryBytes_ = 0;
    // Every record read from the image, named or not, for the room of
    // unbounded replacements.
    std::vector<IsoEntry*> records_;
    // Byte ranges [first, end) of the directories read, by first byte: no
    // directory is read twice or overlaps another.
    struct DirectoryExtent {
        uint64_t end;
        const IsoDirectory* directory;
    };
    std::map<uint64_t, DirectoryExtent> directoryExtents_;
};

}  // namespace quorvex
