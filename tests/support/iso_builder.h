// Small ISO 9660 images built byte by byte in memory, laid out so that a
// test knows every extent, and raw directory records for damaged images.
// The images are well-formed enough for isoinfo to list and extract.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::test {

struct IsoTree {
    std::string identifier;  // as recorded ("A.TXT;1"); empty for the root
    bool directory = false;
    std::vector<uint8_t> content;   // a file's bytes
    std::vector<IsoTree> children;  // a directory's entries, in record order
    uint32_t emptySectors = 0;      // a directory: unused sectors counted in its recorded size

    static IsoTree file(std::string identifier, std::vector<uint8_t> content);
    static IsoTree file(std::string identifier, const std::string& text);
    static IsoTree dir(std::string identifier, std::vector<IsoTree> children);
};

struct IsoImage {
    std::vector<uint8_t> bytes;
    // Where each file and directory landed: path from the root without
    // version suffix ("/DATA/A.TXT") -> extent; "/" is the root.
    std::vector<std::pair<std::string, uint32_t>> extents;
    uint32_t extentOf(const std::string& path) const;
};

// The descriptor at sector 16, a terminator at 17, the directories from 18
// in depth-first order, then the files one after another from sector
// boundaries (from `firstFileSector` when it is larger), then `tailSectors`
// zero sectors.
IsoImage buildIsoImage(const IsoTree& root, uint32_t firstFileSector = 0, uint32_t tailSectors = 0);

// One directory record with its identifier and padding.
std::vector<uint8_t> isoRecord(uint32_t extent, uint32_t size, bool directory, const std::string& identifier);

// A zero-filled image of `sectors` sectors whose descriptor names a root
// directory at `rootExtent` of `rootSize` bytes; tests then write records.
std::vector<uint8_t> blankIsoImage(uint32_t sectors, uint32_t rootExtent, uint32_t rootSize);

// "CVMH", the rest of a 6,144-byte header, then the image.
std::vector<uint8_t> withCvmHeader(const std::vector<uint8_t>& image);

// Both-endian 32-bit value at `offset`.
void putBothEndian(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

}  // namespace quorvex::test
