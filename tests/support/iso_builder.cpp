/*
 * Writes ISO 9660 images byte by byte from a tree in memory. buildIsoImage works in two passes:
 * the first gives each directory and file a start sector, and the second writes the records and
 * contents, since a record can name a sector only once it is known. Directories lie right after
 * the volume descriptors and files follow them. The smaller functions for descriptors, records and
 * both-endian fields serve these passes, and some can be used alone to make images by hand.
 */
#include "support/iso_builder.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace quorvex::test {

namespace {

constexpr size_t kSector = 2048;

// Stores the value twice, low byte first and then high byte first: 2048 becomes 00 08 08 00.
void putBothEndian16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 2] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 3] = static_cast<uint8_t>(value);
}

// "FILE.BIN;1" becomes "FILE.BIN"; an identifier without a semicolon stays as it is.
std::string withoutVersion(const std::string& identifier) {
    size_t semicolon = identifier.rfind(';');
    return semicolon == std::string::npos ? identifier : identifier.substr(0, semicolon);
}

std::string joinPath(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// A node of the tree with its place in the image: `extent` counts sectors, `size` bytes. `node`
// points into the caller's tree, which must stay unchanged while the image is built.
struct Placed {
    const IsoTree* node;
    std::string path;
    uint32_t extent = 0;
    uint32_t size = 0;
    // Null for the root only.
    const Placed* parent = nullptr;
};

// Record bytes of a directory's entries, packed so that none crosses a sector.
size_t directoryBytes(const IsoTree& directory) {
    size_t at = 0;
    auto place = [&](size_t length) {
        // Must follow the same rule as `put` in buildIsoImage, or the sectors reserved won't fit
        // the records written. With at = 2030, a record of 46 bytes starts at 2048.
        if (at % kSector + length > kSector) at = (at / kSector + 1) * kSector;
        at += length;
    };
    // The entries for the directory itself and its parent have one-byte identifiers: 33 + 1 = 34
    // bytes each.
    place(34);
    place(34);
    for (const IsoTree& child : directory.children) place(isoRecord(0, 0, false, child.identifier).size());
    return at;
}

// Fills sector 16 with the primary volume descriptor and sector 17 with the terminator, so the
// image must already have at least 18 sectors.
void writeDescriptor(std::vector<uint8_t>& image, uint32_t sectors, uint32_t rootExtent, uint32_t rootSize) {
    uint8_t* pvd = image.data() + 16 * kSector;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 8, ' ', 32);
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, "QUORVEX_TEST", 12);
    putBothEndian(image, 16 * kSector + 80, sectors);
    putBothEndian16(image, 16 * kSector + 120, 1);
    putBothEndian16(image, 16 * kSector + 124, 1);
    putBothEndian16(image, 16 * kSector + 128, kSector);
    // The root's record takes 34 bytes, 156 to 189, and the text fields start right behind it at
    // 190.
    std::vector<uint8_t> root = isoRecord(rootExtent, rootSize, true, std::string(1, '\0'));
    std::copy(root.begin(), root.end(), image.begin() + 16 * kSector + 156);
    // The blanks cover 512 + 111 = 623 bytes and end at 813, where the first date starts.
    std::memset(pvd + 190, ' ', 128 * 4 + 37 * 3);
    // Each date has 16 digits and a zone byte; all '0' digits with a zero zone mean that no date
    // is given. Four times 17 bytes lead to 881.
    for (int date = 0; date < 4; ++date) std::memset(pvd + 813 + 17 * date, '0', 16);
    pvd[881] = 1;
    uint8_t* terminator = image.data() + 17 * kSector;
    terminator[0] = 255;
    std::memcpy(terminator + 1, "CD001", 5);
    terminator[6] = 1;
}

}  // namespace

IsoTree IsoTree::file(std::string identifier, std::vector<uint8_t> content) {
    IsoTree node;
    node.identifier = std::move(identifier);
    node.content = std::move(content);
    return node;
}

IsoTree IsoTree::file(std::string identifier, const std::string& text) {
    return file(std::move(identifier), std::vector<uint8_t>(text.begin(), text.end()));
}

IsoTree IsoTree::dir(std::string identifier, std::vector<IsoTree> children) {
    IsoTree node;
    node.identifier = std::move(identifier);
    node.directory = true;
    node.children = std::move(children);
    return node;
}

// Paths start with "/" and carry no version suffix, as in "/DIR/FILE.BIN"; directories can be
// looked up too. If a path occurs twice, the first one counts.
uint32_t IsoImage::extentOf(const std::string& path) const {
    for (const auto& [name, extent] : extents)
        if (name == path) return extent;
    throw std::runtime_error("no extent for " + path);
}

// Writes 8 bytes, which must already exist in `bytes`: 0x12345678 becomes 78 56 34 12 12 34 56 78.
void putBothEndian(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        bytes[offset + 4 + i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
    }
}

std::vector<uint8_t> isoRecord(uint32_t extent, uint32_t size, bool directory, const std::string& identifier) {
    size_t length = 33 + identifier.size();
    if (length % 2) ++length;  // records start on even bytes
    // The length is stored in one byte. An identifier of 221 bytes gives 254 and fits; one of 222
    // gives 255, is padded to 256 and is refused.
    if (length > 255) throw std::runtime_error("identifier too long: " + identifier);
    std::vector<uint8_t> record(length, 0);
    record[0] = static_cast<uint8_t>(length);
    putBothEndian(record, 2, extent);
    putBothEndian(record, 10, size);
    // A fixed date instead of the clock's, so that the same input gives the same bytes.
    const uint8_t date[7] = {126, 12, 20, 12, 0, 0, 0};
    std::memcpy(record.data() + 18, date, 7);
    record[25] = directory ? 2 : 0;
    record[28] = 1;  // volume sequence number 1, both-endian
    record[31] = 1;
    record[32] = static_cast<uint8_t>(identifier.size());
    std::memcpy(record.data() + 33, identifier.data(), identifier.size());
    return record;
}

// The root directory's sectors stay zero; filling them with records is up to the caller.
std::vector<uint8_t> blankIsoImage(uint32_t sectors, uint32_t rootExtent, uint32_t rootSize) {
    std::vector<uint8_t> image(size_t{sectors} * kSector, 0);
    writeDescriptor(image, sectors, rootExtent, rootSize);
    return image;
}

IsoImage buildIsoImage(const IsoTree& root, uint32_t firstFileSector, uint32_t tailSectors) {
    // Directories first, depth first, then files in the same order.
    // Deques: placed nodes point at their parents, which must not move.
    std::deque<Placed> directories;
    std::deque<Placed> files;
    // Sectors 0 to 15 are the system area, and 16 and 17 hold the descriptors.
    uint32_t next = 18;
    // A lambda can't call itself by name, so it gets itself as the argument `self`.
    auto placeDirectory = [&](auto& self, const IsoTree& node, const std::string& path,
                              const Placed* parent) -> void {
        Placed placed{&node, path, next, 0, parent};
        // Rounds up to whole sectors: records of 34 + 34 + 46 = 114 bytes take one sector and a
        // recorded size of 2048. `emptySectors` adds zeroed sectors at the end that still count as
        // part of the directory.
        size_t sectors = (directoryBytes(node) + kSector - 1) / kSector + node.emptySectors;
        placed.size = static_cast<uint32_t>(sectors * kSector);
        next += static_cast<uint32_t>(sectors);
        // Stored before its children are visited, so the root is directories[0] and the children
        // have an address to use as their parent.
        directories.push_back(placed);
        const Placed* self_ = &directories.back();
        for (const IsoTree& child : node.children)
            if (child.directory) self(self, child, joinPath(path, child.identifier), self_);
    };
    placeDirectory(placeDirectory, root, "/", nullptr);
    // A `firstFileSector` that lies within the directories has no effect.
    next = std::max(next, firstFileSector);
    for (const Placed& directory : directories) {
        for (const IsoTree& child : directory.node->children) {
            if (child.directory) continue;
            files.push_back({&child, joinPath(directory.path, withoutVersion(child.identifier)), next,
                             static_cast<uint32_t>(child.content.size()), &directory});
            // 3000 bytes take two sectors. An empty file takes none, so the file after it gets the
            // same start sector.
            next += static_cast<uint32_t>((child.content.size() + kSector - 1) / kSector);
        }
    }
    uint32_t total = next + tailSectors;

    IsoImage result;
    result.bytes = blankIsoImage(total, directories[0].extent, directories[0].size);
    auto find = [&](const IsoTree* node) -> const Placed& {
        // Compares addresses, not paths, so two children with the same identifier keep their own
        // places.
        for (const Placed& p : directories)
            if (p.node == node) return p;
        for (const Placed& p : files)
            if (p.node == node) return p;
        throw std::runtime_error("unplaced node");
    };
    for (const Placed& directory : directories) {
        size_t at = size_t{directory.extent} * kSector;
        const size_t start = at;
        auto put = [&](const std::vector<uint8_t>& record) {
            if ((at - start) % kSector + record.size() > kSector) at = start + ((at - start) / kSector + 1) * kSector;
            std::copy(record.begin(), record.end(), result.bytes.begin() + static_cast<std::ptrdiff_t>(at));
            at += record.size();
        };
        // The root has no parent, and its parent entry points back to the root itself.
        const Placed& up = directory.parent ? *directory.parent : directory;
        put(isoRecord(directory.extent, directory.size, true, std::string(1, '\0')));
        put(isoRecord(up.extent, up.size, true, std::string(1, '\1')));
        // Records keep the order of `children`; nothing is sorted here, so a caller that wants the
        // order ISO 9660 asks for must sort them first.
        for (const IsoTree& child : directory.node->children) {
            const Placed& placed = find(&child);
            put(isoRecord(placed.extent, placed.size, child.directory, child.identifier));
        }
        result.extents.emplace_back(directory.path, directory.extent);
    }
    for (const Placed& file : files) {
        // The image was zeroed at the start, so the rest of a file's last sector stays zero.
        std::copy(file.node->content.begin(), file.node->content.end(),
                  result.bytes.begin() + static_cast<std::ptrdiff_t>(size_t{file.extent} * kSector));
        result.extents.emplace_back(file.path, file.extent);
    }
    return result;
}

// The header is 0x1800 = 6144 bytes long, so sector n of the image lies at 6144 + n * 2048 in the
// result.
std::vector<uint8_t> withCvmHeader(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> cvm(0x1800, 0);
    std::memcpy(cvm.data(), "CVMH", 4);
    for (size_t i = 4; i < 64; ++i) cvm[i] = static_cast<uint8_t>(i * 37);  // a header body we must not read
    cvm.insert(cvm.end(), image.begin(), image.end());
    return cvm;
}

}  // namespace quorvex::test
