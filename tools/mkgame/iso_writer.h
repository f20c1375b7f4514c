// A small ISO 9660 writer for the sample game: it places every extent
// itself, so that a file can be followed by free sectors (room for the
// in-place writes of files that grow) and a container can end in free
// sectors (room for repacking it). One volume descriptor, the two path
// tables, the directories, then the files in the order they were added,
// each from a sector boundary; everything is written strictly in order,
// so images of gigabytes are streamed.
//
// Identifiers are recorded as given: file identifiers get the version
// suffix ";1", directories none. Records within a directory are sorted as
// ISO 9660 sorts them; only the extents follow the order of addition.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mkgame/file_data.h"

namespace quorvex::mkgame {

class IsoWriter {
public:
    explicit IsoWriter(std::string volumeIdentifier);

    // A file at `path` ("NAME.EXT" or "DIR/SUB/NAME.EXT"); directories are
    // made as the path needs them. `roomAfter` bytes, rounded up to whole
    // sectors, stay free between the file's data and the next extent.
    void add(const std::string& path, ByteSource content, uint64_t roomAfter = 0);
    // Free bytes (rounded up to whole sectors) after the last file. May be
    // changed after `size`: it moves no extent.
    void setRoomAtEnd(uint64_t bytes);

    // The image's length in bytes (a whole number of sectors).
    uint64_t size();
    // Where the file or directory landed (a sector number); an error for a
    // path the image does not have.
    uint32_t extentOf(const std::string& path);
    // Writes the whole image.
    void write(ByteSink& sink);
    // The image as a source for an enclosing image; this writer must outlive it.
    ByteSource source();

private:
    struct Node {
        std::string identifier;  // as recorded
        bool directory = false;
        size_t file = 0;               // index into files_ for a file
        std::vector<size_t> children;  // node indices, sorted once laid out
        size_t parent = 0;
        uint32_t extent = 0;
        uint64_t size = 0;    // a directory's recorded size
        uint16_t number = 0;  // a directory's path-table number
    };
    struct File {
        std::string path;
        ByteSource content;
        uint64_t roomAfter;
        size_t node;
    };

    void layout();
    size_t nodeFor(const std::string& path, bool create);
    std::vector<uint8_t> directoryBytes(const Node& directory) const;
    std::vector<uint8_t> pathTable(bool bigEndian) const;
    std::vector<uint8_t> descriptor() const;

    std::string volume_;
    std::vector<Node> nodes_;  // 0 is the root
    std::vector<File> files_;
    std::vector<size_t> directoryOrder_;  // path-table order
    uint64_t roomAtEnd_ = 0;
    bool laidOut_ = false;
    uint32_t pathTableSectors_ = 0;
    uint32_t pathTableSize_ = 0;
    uint32_t totalSectors_ = 0;
};

// "CVMH", the rest of the 6,144-byte header (zeros), then `image`.
ByteSource cvmSource(IsoWriter& image);

}  // namespace quorvex::mkgame
