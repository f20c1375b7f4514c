// Flat ISO 9660 images built byte by byte: one directory, files laid out in
// the order given with a chosen free space after each, identifiers written
// exactly as given (so a test can craft names no writer would make). A
// disc of the game's nine containers is built the same way, each container
// a CVM around a flat image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvex::test {

struct FlatFile {
    std::string identifier;  // as recorded, with ";1" for an ordinary file
    std::vector<uint8_t> bytes;
    uint64_t roomAfter = 0;     // free bytes after the data, rounded up to sectors
    uint64_t recordedSize = 0;  // the size the record claims; 0: the data's size
};

// Directory at sector 18, then the files from the next sector on.
std::vector<uint8_t> flatIsoImage(const std::vector<FlatFile>& files);

// The disc: "SLUS_213.86" and the nine containers (mount name -> files;
// mounts without files get an empty container). With `eventSize` the event
// container "TO7EV.CVM" is placed last and claims that many bytes, the host
// file being extended sparsely to match.
void writeFlatDisc(const std::filesystem::path& out, const std::map<std::string, std::vector<FlatFile>>& mounts,
                   uint64_t eventSize = 0);

}  // namespace quorvex::test
