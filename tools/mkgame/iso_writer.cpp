/*
 * Builds an ISO 9660 image in two phases. Adding files grows a tree of nodes from their paths; the
 * first request for a size, an extent or the bytes then runs the layout once, which sorts the
 * records, numbers the directories and gives each directory and file its sector. Writing
 * afterwards only streams forwards: the system area, descriptors, path tables, directories and
 * file data go out in the order the layout counted them, so a change to one side needs the same
 * change to the other. No file can be added once the layout has run, but the free room at the end
 * can still change. A finished image can itself become a file of another image, behind a CVM
 * header.
 */
#include "mkgame/iso_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "util/iso.h"

namespace quorvex::mkgame {

namespace {

constexpr uint64_t kSector = kIsoSectorSize;
constexpr uint32_t kFirstFreeSector = 18;  // after the descriptor (16) and the terminator (17)
// The recording date of every record: the game's build date, so that the
// same options give the same bytes.
constexpr uint8_t kRecordDate[7] = {108, 6, 2, 17, 45, 12, 0};
// Sixteen digits for the same moment as kRecordDate, the last two being hundredths of a second;
// the two must be changed together.
constexpr char kVolumeDate[] = "2008060217451200";

// Rounds up to whole sectors: with 2,048-byte sectors, 2,048 bytes take 1, 2,049 take 2, and 0
// bytes take none. The last case lets empty files and absent room cost nothing in the layout.
uint32_t sectorsFor(uint64_t bytes) {
    uint64_t sectors = (bytes + kSector - 1) / kSector;
    if (sectors > std::numeric_limits<uint32_t>::max()) throw std::length_error("image beyond 2^32 sectors");
    return static_cast<uint32_t>(sectors);
}

// Fills all eight bytes, the little-endian copy first and its mirror image after it: 0x12345678
// becomes 78 56 34 12 12 34 56 78.
void bothEndian32(uint8_t* field, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        field[i] = static_cast<uint8_t>(value >> (8 * i));
        field[7 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The same mirrored pair in four bytes: 0x0102 becomes 02 01 01 02.
void bothEndian16(uint8_t* field, uint16_t value) {
    field[0] = field[3] = static_cast<uint8_t>(value);
    field[1] = field[2] = static_cast<uint8_t>(value >> 8);
}

// Text longer than the field is cut, and shorter text is followed by spaces; no NUL is written, so
// the field must be read by its length.
void padded(uint8_t* field, size_t length, const std::string& text) {
    std::memset(field, ' ', length);
    std::memcpy(field, text.data(), std::min(length, text.size()));
}

// ISO 9660 orders records by file name, then extension, each padded with
// spaces, then version; directory identifiers compare as names.
bool recordsInOrder(const std::string& a, const std::string& b) {
    // Comparing whole identifiers would give another order: '-' sorts before '.', so "AB-C.X"
    // would come before "AB.X". Split into parts, "AB" padded with spaces comes first, since a
    // space sorts before '-'.
    auto split = [](const std::string& identifier) {
        std::string name = identifier.substr(0, identifier.find(';'));
        size_t dot = name.find('.');
        std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
        name = name.substr(0, dot);
        std::string version = identifier.find(';') == std::string::npos ? "" : identifier.substr(identifier.find(';'));
        return std::make_tuple(name, ext, version);
    };
    auto [nameA, extA, versionA] = split(a);
    auto [nameB, extB, versionB] = split(b);
    // Takes copies because both strings are widened to the longer length before they are compared.
    auto compare = [](std::string x, std::string y) {
        size_t length = std::max(x.size(), y.size());
        x.resize(length, ' ');
        y.resize(length, ' ');
        return x.compare(y);
    };
    if (int c = compare(nameA, nameB)) return c < 0;
    if (int c = compare(extA, extB)) return c < 0;
    return versionA < versionB;
}

// Records have an even length. With the 33 fixed bytes of the standard, the 12 characters of
// "SYSTEM.CNF;1" give 45, rounded up to 46; the one-byte identifiers of "." and ".." give exactly
// 34.
size_t recordLength(size_t identifierLength) {
    size_t length = IsoDirectoryRecord::kSize + identifierLength;
    return length + (length % 2);
}

// Writes one record at `at`, where the caller must have left recordLength bytes. The padding byte
// after an odd total is not written here, so `out` has to be zeroed beforehand.
void putRecord(std::vector<uint8_t>& out, size_t at, uint32_t extent, uint64_t size, bool directory,
               const std::string& identifier) {
    IsoDirectoryRecord record;
    record.Length = static_cast<uint8_t>(recordLength(identifier.size()));
    bothEndian32(record.Extent, extent);
    // The narrowing loses nothing for a file, since add refuses contents that need more than 32
    // bits.
    bothEndian32(record.Size, static_cast<uint32_t>(size));
    std::memcpy(record.Date, kRecordDate, sizeof record.Date);
    record.Flags = directory ? IsoDirectoryRecord::kDirectoryFlag : 0;
    bothEndian16(record.VolumeSequenceNumber, 1);
    record.NameLength = static_cast<uint8_t>(identifier.size());
    record.toBytes(out.data() + at);
    std::memcpy(out.data() + at + IsoDirectoryRecord::kSize, identifier.data(), identifier.size());
}

}  // namespace

// The root is node 0 and its own parent, as Node's default parent is 0; its ".." record therefore
// leads back to itself without a special case.
IsoWriter::IsoWriter(std::string volumeIdentifier) : volume_(std::move(volumeIdentifier)) {
    nodes_.push_back(Node{});
    nodes_[0].directory = true;
}

// Walks the path from the root one component at a time and returns the last node. With `create`,
// missing directories are added on the way and the last component becomes a new file; without it,
// a missing component is an error. Nodes are referred to by index because appending to nodes_ may
// move them.
size_t IsoWriter::nodeFor(const std::string& path, bool create) {
    if (path.empty()) return 0;
    size_t node = 0;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        bool last = slash == std::string::npos;
        if (part.empty()) throw std::invalid_argument("image path '" + path + "' has an empty component");
        std::string identifier = last && create ? part + ";1" : part;
        size_t found = SIZE_MAX;
        for (size_t child : nodes_[node].children) {
            // Matches with or without the version suffix, so callers can look up "A.DAT" although
            // "A.DAT;1" is recorded, and a file and a directory of the same name count as a clash.
            const Node& candidate = nodes_[child];
            if (candidate.identifier == part || candidate.identifier == part + ";1") found = child;
        }
        if (found == SIZE_MAX) {
            if (!create) throw std::out_of_range("the image has no '" + path + "'");
            Node fresh;
            fresh.identifier = last ? identifier : part;
            fresh.directory = !last;
            fresh.parent = node;
            nodes_.push_back(fresh);
            found = nodes_.size() - 1;
            nodes_[node].children.push_back(found);
        } else if (create && (last || !nodes_[found].directory)) {
            throw std::invalid_argument("image path '" + path + "' is added twice or crosses a file");
        }
        node = found;
        if (last) return node;
        start = slash + 1;
    }
}

void IsoWriter::add(const std::string& path, ByteSource content, uint64_t roomAfter) {
    // Extents are already fixed by then, and may have been handed out through extentOf.
    if (laidOut_) throw std::logic_error("IsoWriter: a file added after the layout");
    if (content.size > std::numeric_limits<uint32_t>::max())
        throw std::length_error("'" + path + "' is larger than a directory record can hold");
    // The semicolon separates the version, which nodeFor appends itself and recordsInOrder splits
    // off again.
    for (char c : path)
        if (c == ';' || c == '\0') throw std::invalid_argument("image path '" + path + "' has a reserved character");
    size_t node = nodeFor(path, true);
    // The index is taken before the push, so it is that of the entry added next.
    nodes_[node].file = files_.size();
    files_.push_back(File{path, std::move(content), roomAfter, node});
}

// After the layout, the old room is taken out of the total and the new one put in: 100 sectors
// with 10 of room become 93 when 3 are asked for. The old roomAtEnd_ is needed for this, so it is
// replaced last; an exception leaves both values as they were.
void IsoWriter::setRoomAtEnd(uint64_t bytes) {
    if (laidOut_) {
        // Only the image's length depends on it: no extent moves.
        const uint64_t total = uint64_t{totalSectors_} - sectorsFor(roomAtEnd_) + sectorsFor(bytes);
        if (total > std::numeric_limits<uint32_t>::max()) throw std::length_error("image beyond 2^32 sectors");
        totalSectors_ = static_cast<uint32_t>(total);
    }
    roomAtEnd_ = bytes;
}

// Runs once. Sorting comes first because directory numbers and sizes depend on the record order;
// sizes must be known before extents can follow one another. laidOut_ is set at the very end, so a
// layout that threw is computed again from the start.
void IsoWriter::layout() {
    if (laidOut_) return;
    for (Node& node : nodes_) {
        std::sort(node.children.begin(), node.children.end(),
                  [&](size_t a, size_t b) { return recordsInOrder(nodes_[a].identifier, nodes_[b].identifier); });
    }
    // Path-table order: level by level, each level by parent number, then
    // by identifier (the sorted children).
    directoryOrder_ = {0};
    // The list grows while it is read, which makes this a breadth-first walk; an index is used
    // because push_back would invalidate iterators.
    for (size_t i = 0; i < directoryOrder_.size(); ++i) {
        for (size_t child : nodes_[directoryOrder_[i]].children)
            if (nodes_[child].directory) directoryOrder_.push_back(child);
    }
    if (directoryOrder_.size() > std::numeric_limits<uint16_t>::max())
        throw std::length_error("too many directories for the path table");
    pathTableSize_ = 0;
    for (size_t i = 0; i < directoryOrder_.size(); ++i) {
        Node& directory = nodes_[directoryOrder_[i]];
        // Numbers start at 1 and have 16 bits in the path table, hence the limit above.
        directory.number = static_cast<uint16_t>(i + 1);
        const size_t nameLength = i == 0 ? 1 : directory.identifier.size();
        // Eight fixed bytes, the name and a byte to make it even: a three-letter directory takes 8
        // + 3 + 1 = 12. The root has an empty identifier in its node but one zero byte in the
        // table. pathTable must produce exactly this length.
        pathTableSize_ += static_cast<uint32_t>(8 + nameLength + nameLength % 2);
        // "." and "..", then the children; a record never crosses a sector.
        uint64_t at = 2 * recordLength(1);
        for (size_t child : directory.children) {
            size_t length = recordLength(nodes_[child].identifier.size());
            // With 2,048-byte sectors, a 46-byte record due at 2,040 would end at 2,086, so it
            // moves to 2,048. directoryBytes repeats this step and must stay identical, since its
            // buffer has the size found here.
            if (at % kSector + length > kSector) at = (at / kSector + 1) * kSector;
            at += length;
        }
        directory.size = uint64_t{sectorsFor(at)} * kSector;
    }
    pathTableSectors_ = sectorsFor(pathTableSize_);
    // With a path table of one sector, the two tables take sectors 18 and 19, the root directory
    // starts at 20, and files follow the last directory.
    uint64_t next = kFirstFreeSector + 2 * uint64_t{pathTableSectors_};
    for (size_t index : directoryOrder_) {
        nodes_[index].extent = static_cast<uint32_t>(next);
        next += nodes_[index].size / kSector;
    }
    for (const File& file : files_) {
        if (next > std::numeric_limits<uint32_t>::max()) throw std::length_error("image beyond 2^32 sectors");
        nodes_[file.node].extent = static_cast<uint32_t>(next);
        nodes_[file.node].size = file.content.size;
        // Data and room are rounded up separately, as write emits them. An empty file without room
        // advances nothing, so the next file gets the same extent.
        next += uint64_t{sectorsFor(file.content.size)} + sectorsFor(file.roomAfter);
    }
    next += sectorsFor(roomAtEnd_);
    if (next > std::numeric_limits<uint32_t>::max()) throw std::length_error("image beyond 2^32 sectors");
    totalSectors_ = static_cast<uint32_t>(next);
    laidOut_ = true;
}

// Fixes the layout as a side effect: nothing can be added after asking for the size.
uint64_t IsoWriter::size() {
    layout();
    return uint64_t{totalSectors_} * kSector;
}

// Also fixes the layout. An empty path gives the root directory's extent.
uint32_t IsoWriter::extentOf(const std::string& path) {
    layout();
    return nodes_[nodeFor(path, false)].extent;
}

// Needs the finished layout, because the records quote the extents and sizes of the children and
// of the parent. Gaps before sector boundaries stay zero.
std::vector<uint8_t> IsoWriter::directoryBytes(const Node& directory) const {
    std::vector<uint8_t> out(static_cast<size_t>(directory.size), 0);
    const Node& parent = nodes_[directory.parent];
    // The identifiers of "." and ".." are single bytes of value 0 and 1, not dots.
    putRecord(out, 0, directory.extent, directory.size, true, std::string(1, '\0'));
    putRecord(out, recordLength(1), parent.extent, parent.size, true, std::string(1, '\1'));
    size_t at = 2 * recordLength(1);
    for (size_t index : directory.children) {
        const Node& child = nodes_[index];
        size_t length = recordLength(child.identifier.size());
        if (at % kSector + length > kSector) at = (at / kSector + 1) * kSector;
        putRecord(out, at, child.extent, child.size, child.directory, child.identifier);
        at += length;
    }
    return out;
}

// Both tables hold the same entries in the same order and differ only in the byte order of extents
// and parent numbers.
std::vector<uint8_t> IsoWriter::pathTable(bool bigEndian) const {
    std::vector<uint8_t> out;
    auto put16 = [&](uint16_t v) {
        uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        if (bigEndian) std::swap(b[0], b[1]);
        out.insert(out.end(), b, b + 2);
    };
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * (bigEndian ? 3 - i : i))));
    };
    for (size_t i = 0; i < directoryOrder_.size(); ++i) {
        const Node& directory = nodes_[directoryOrder_[i]];
        std::string identifier = i == 0 ? std::string(1, '\0') : directory.identifier;
        out.push_back(static_cast<uint8_t>(identifier.size()));
        out.push_back(0);
        put32(directory.extent);
        // Parents precede their children in this order, and the root names itself, number 1, as
        // its parent.
        put16(i == 0 ? 1 : nodes_[directory.parent].number);
        out.insert(out.end(), identifier.begin(), identifier.end());
        if (identifier.size() % 2) out.push_back(0);
    }
    // Fills up to whole sectors; the descriptor records the unpadded length, pathTableSize_.
    out.resize(uint64_t{pathTableSectors_} * kSector, 0);
    return out;
}

std::vector<uint8_t> IsoWriter::descriptor() const {
    IsoPrimaryDescriptor pvd;
    std::memset(&pvd, 0, sizeof pvd);
    pvd.Type = 1;
    std::memcpy(pvd.Identifier, "CD001", 5);
    pvd.Version = 1;
    padded(pvd.SystemIdentifier, sizeof pvd.SystemIdentifier, "PLAYSTATION");
    padded(pvd.VolumeIdentifier, sizeof pvd.VolumeIdentifier, volume_);
    bothEndian32(pvd.VolumeSpaceSize, totalSectors_);
    bothEndian16(pvd.VolumeSetSize, 1);
    bothEndian16(pvd.VolumeSequenceNumber, 1);
    bothEndian16(pvd.LogicalBlockSize, static_cast<uint16_t>(kSector));
    bothEndian32(pvd.PathTableSize, pathTableSize_);
    const uint32_t lTable = kFirstFreeSector;
    const uint32_t mTable = kFirstFreeSector + pathTableSectors_;
    // The pointer to the little-endian table is itself little-endian, and the one to the
    // big-endian table big-endian, unlike the fields that hold both.
    for (int i = 0; i < 4; ++i) {
        pvd.TypeLPathTable[i] = static_cast<uint8_t>(lTable >> (8 * i));
        pvd.TypeMPathTable[i] = static_cast<uint8_t>(mTable >> (8 * (3 - i)));
    }
    // The descriptor has a copy of the root's record, 34 bytes long, with the same extent and size
    // as the root's own "." record.
    std::vector<uint8_t> root(34, 0);
    putRecord(root, 0, nodes_[0].extent, nodes_[0].size, true, std::string(1, '\0'));
    std::memcpy(pvd.RootDirectoryRecord, root.data(), root.size());
    padded(pvd.VolumeSetIdentifier, sizeof pvd.VolumeSetIdentifier, volume_);
    padded(pvd.PublisherIdentifier, sizeof pvd.PublisherIdentifier, "");
    padded(pvd.DataPreparerIdentifier, sizeof pvd.DataPreparerIdentifier, "");
    padded(pvd.ApplicationIdentifier, sizeof pvd.ApplicationIdentifier, "PLAYSTATION");
    padded(pvd.CopyrightFileIdentifier, sizeof pvd.CopyrightFileIdentifier, "");
    padded(pvd.AbstractFileIdentifier, sizeof pvd.AbstractFileIdentifier, "");
    padded(pvd.BibliographicFileIdentifier, sizeof pvd.BibliographicFileIdentifier, "");
    std::memcpy(pvd.CreationDate, kVolumeDate, 16);
    std::memcpy(pvd.ModificationDate, kVolumeDate, 16);
    // Sixteen '0' digits with a zero byte after them are the ISO 9660 form of a date that is not
    // specified.
    std::memset(pvd.ExpirationDate, '0', 16);
    std::memset(pvd.EffectiveDate, '0', 16);
    pvd.FileStructureVersion = 1;
    std::vector<uint8_t> out(kSector);
    std::memcpy(out.data(), &pvd, sizeof pvd);
    return out;
}

// Positions are taken relative to `start`, as the sink may already hold the beginning of an
// enclosing image.
void IsoWriter::write(ByteSink& sink) {
    layout();
    const uint64_t start = sink.written();
    // The first 16 sectors are the system area, which puts the primary descriptor at sector 16.
    sink.zeros(16 * kSector);
    sink.write(descriptor());
    // Type 255 ends the list of descriptors, at sector 17.
    std::vector<uint8_t> terminator(kSector, 0);
    terminator[0] = 255;
    std::memcpy(terminator.data() + 1, "CD001", 5);
    terminator[6] = 1;
    sink.write(terminator);
    sink.write(pathTable(false));
    sink.write(pathTable(true));
    for (size_t index : directoryOrder_) sink.write(directoryBytes(nodes_[index]));
    for (const File& file : files_) {
        const uint64_t before = sink.written();
        file.content.write(sink);
        // A source that writes more or less than announced would shift every later extent, so the
        // image is given up here.
        if (sink.written() - before != file.content.size)
            throw std::logic_error("'" + file.path + "' wrote another length than it announced");
        // The outer remainder turns a full sector of padding into none. For 5,000 bytes in
        // 2,048-byte sectors, 904 lie in the last one and 1,144 zeros follow; for 4,096 bytes,
        // none do.
        sink.zeros((kSector - file.content.size % kSector) % kSector);
        sink.zeros(uint64_t{sectorsFor(file.roomAfter)} * kSector);
    }
    sink.zeros(uint64_t{sectorsFor(roomAtEnd_)} * kSector);
    if (sink.written() - start != size()) throw std::logic_error("the image is not as long as laid out");
}

// The size is fixed at this call while the bytes are produced later, so setRoomAtEnd must not
// change the length in between.
ByteSource IsoWriter::source() {
    return ByteSource{size(), [this](ByteSink& sink) { write(sink); }};
}

// Keeps a reference to `image`, which must live until the source has been written, and takes its
// size now, as source() does. Sector numbers inside the image count from the end of this header.
ByteSource cvmSource(IsoWriter& image) {
    return ByteSource{kCvmHeaderSize + image.size(), [&image](ByteSink& sink) {
                          std::vector<uint8_t> header(kCvmHeaderSize, 0);
                          std::memcpy(header.data(), "CVMH", 4);
                          sink.write(header);
                          image.write(sink);
                      }};
}

}  // namespace quorvex::mkgame
