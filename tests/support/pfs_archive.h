// Patch archives made from scratch for tests: a list of entries, written by
// the archive writer the toolbox uses.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/pfs.h"

namespace quorvex::test {

// A file (with its content) or, without content, a directory.
struct ArchiveItem {
    std::string path;
    std::optional<std::string> content;
};

// The archive's bytes, records in the order given.
std::vector<uint8_t> archiveBytes(const std::vector<ArchiveItem>& items);
// A PFS over a plain memory stream, for one thread.
std::shared_ptr<PFS> makeArchive(const std::vector<ArchiveItem>& items);
// The archive as the program holds its embedded one: built into an image,
// unpacked into its scrambled in-memory form behind PFS_Decode, guarded by
// FS::archiveLock.
std::shared_ptr<PFS> makePatchArchive(const std::vector<ArchiveItem>& items);
// The same from files by path, each parent directory made an entry of its
// own as the archive format wants it.
std::shared_ptr<PFS> makePatchArchive(const std::map<std::string, std::string>& files);

// Writes a movie pack file: the archive of `items`, scrambled as the movie
// job reads it. Without items, a pack of one small movie ("MV_OP.PSS"),
// which the input check accepts as a readable pack.
void writeMoviePack(const std::filesystem::path& out, const std::vector<ArchiveItem>& items = {});

}  // namespace quorvex::test
