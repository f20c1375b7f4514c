// Shared by the archive fuzz targets: load an archive from the fuzz bytes
// behind a given filter and exercise every reading operation on it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "util/error.h"
#include "util/pfs.h"
#include "util/vfs/memory_stream.h"

namespace quorvex::fuzz {

inline void readWholeArchive(const uint8_t* data, size_t size, const std::function<StreamPtr(StreamPtr)>& filter) {
    StreamPtr stream = std::make_shared<MemoryStream>(std::vector<uint8_t>(data, data + size));
    if (filter) stream = filter(stream);
    std::shared_ptr<PFS> archive;
    try {
        archive = std::make_shared<PFS>(stream);
    } catch (const Error&) {
        return;  // rejected: the expected outcome for most inputs
    }
    archive->children();
    for (const auto& entry : archive->entries) {
        entry->children();
        (void)archive->exists(entry->path);
        if (entry->isFile()) {
            // Read through the entry's window in small steps (what readAll
            // does, without its 4 MiB transfer buffer per entry).
            StreamPtr window = entry->open(FileMode::Read);
            uint8_t chunk[4096];
            uint64_t got = 0;
            while (size_t n = window->read(chunk, sizeof chunk)) got += n;
            entry->close();
            if (got != entry->length) __builtin_trap();  // load checked the bounds
        }
        try {
            archive->get(entry->path);
        } catch (const Error&) {
            // paths the children rule does not reach (no directory record)
        }
    }
}

}  // namespace quorvex::fuzz
