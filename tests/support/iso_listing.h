// Disc images as the real peers see them: isoinfo's listing of every entry
// and osirrox's extraction of every file, for comparing with what a writer
// meant to write or what our reader reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvex::test {

struct ListedEntry {
    bool directory = false;
    uint32_t extent = 0;
    uint64_t size = 0;
    std::string path;  // from the image's root, "/" separated, without ";1"
};

// `isoinfo -l`: every named entry, directories depth first in record order.
std::vector<ListedEntry> isoinfoListing(const std::filesystem::path& image);
// `osirrox -extract /`: every file below the image's root, path -> bytes.
std::map<std::string, std::vector<uint8_t>> osirroxFiles(const std::filesystem::path& image,
                                                         const std::filesystem::path& scratch);
// The plain image inside a CVM container file (its bytes after the 6,144-byte header).
void stripCvmHeader(const std::filesystem::path& cvm, const std::filesystem::path& image);

}  // namespace quorvex::test
