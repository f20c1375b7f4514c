/*
 * Builds archives in memory from a list of entries and hands them on as bytes, as an open PFS or
 * as a scrambled file. The other functions here all get their bytes from archiveBytes. The
 * overload that takes a map first works out the directories and then goes on through the list
 * overload.
 */
#include "support/pfs_archive.h"

#include <set>

#include "util/tocommon/run/work_area.h"
#include "util/vfs/file_stream.h"
#include "util/vfs/memory_stream.h"

namespace quorvex::test {

std::vector<uint8_t> archiveBytes(const std::vector<ArchiveItem>& items) {
    std::vector<PfsInput> inputs;
    for (const ArchiveItem& item : items) {
        PfsInput input;
        input.path = item.path;
        // An empty string still makes a file; only absent content makes a directory.
        input.isDirectory = !item.content.has_value();
        if (item.content) {
            input.length = item.content->size();
            // The opener holds its own copy of the text, and each call gives a fresh stream from
            // the start.
            input.open = [text = *item.content]() -> StreamPtr {
                return std::make_shared<MemoryStream>(std::vector<uint8_t>(text.begin(), text.end()));
            };
        }
        inputs.push_back(std::move(input));
    }
    MemoryStream out;
    writePFS(out, inputs);
    return std::vector<uint8_t>(out.data().begin(), out.data().end());
}

std::shared_ptr<PFS> makeArchive(const std::vector<ArchiveItem>& items) {
    return std::make_shared<PFS>(std::make_shared<MemoryStream>(archiveBytes(items)));
}

std::shared_ptr<PFS> makePatchArchive(const std::vector<ArchiveItem>& items) {
    std::vector<uint8_t> image = buildEmbeddedImage(archiveBytes(items));
    return unpackArchiveImage(image, &FS::archiveLock);
}

std::shared_ptr<PFS> makePatchArchive(const std::map<std::string, std::string>& files) {
    // The set drops duplicates and sorts a parent before its children. "A/B/C.TXT" adds "A" and
    // "A/B", and "A/D.TXT" adds nothing new.
    std::set<std::string> directories;
    for (const auto& [path, content] : files)
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            directories.insert(path.substr(0, slash));
    std::vector<ArchiveItem> items;
    // Directories go in ahead of the files, so each parent's record comes before its contents.
    for (const std::string& directory : directories) items.push_back({directory, std::nullopt});
    for (const auto& [path, content] : files) items.push_back({path, content});
    return makePatchArchive(items);
}

void writeMoviePack(const std::filesystem::path& out, const std::vector<ArchiveItem>& items) {
    const std::vector<ArchiveItem> oneMovie = {{"MV_OP.PSS", std::string(4096, 'M')}};
    const std::vector<uint8_t> plain = archiveBytes(items.empty() ? oneMovie : items);
    std::error_code ignored;
    // A missing file is no error here, and a failed removal is left for the create below to deal
    // with.
    std::filesystem::remove(out, ignored);  // a link to a shared pack stays as it is
    MovieEnCrypt scrambled(std::make_shared<FileStream>(out, FileMode::Create));
    // The plain archive goes in and MovieEnCrypt writes it on to the file stream.
    scrambled.writeExact(plain.data(), plain.size());
    scrambled.close();
}

}  // namespace quorvex::test
