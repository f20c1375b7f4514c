/*
 * Checks that FS::readPatch gives each thread the right bytes when several read one archive at
 * once, and that it throws without an archive or for an unknown entry. The tests build a small
 * archive in memory and install it in the shared FS::patch.
 */
#include "util/tocommon/run/work_area.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/game_image.h"
#include "util/error.h"
#include "util/pfs.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

// An archive of `count` files of distinct content over one memory stream,
// guarded by the archive lock as the embedded archive is.
std::shared_ptr<PFS> archiveOf(int count, std::vector<std::vector<uint8_t>>& contents) {
    std::vector<PfsInput> inputs;
    for (int i = 0; i < count; ++i) {
        contents.push_back(test::patternBytes(3000 + 517 * i, static_cast<uint32_t>(i)));
        const std::vector<uint8_t>& bytes = contents.back();
        inputs.push_back({strprintf("F%02d.BIN", i), false, bytes.size(),
                          [&bytes] { return std::make_shared<MemoryStream>(bytes); }});
    }
    auto stream = std::make_shared<MemoryStream>();
    writePFS(*stream, inputs);
    return std::make_shared<PFS>(stream, &FS::archiveLock);
}

TEST(ArchiveLock, ThreadsReadingEntriesAtOnceEachGetTheirOwnBytes) {
    std::vector<std::vector<uint8_t>> contents;
    // The archive's inputs hold references to elements of this vector, so it must not reallocate
    // while archiveOf fills it.
    contents.reserve(8);
    FS::patch = archiveOf(8, contents);
    std::vector<std::thread> readers;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([t, &contents, &wrong] {
            for (int round = 0; round < 200; ++round) {
                // The readers start at entries 0, 3, 6 and 1, so different entries are read at the
                // same time.
                int i = (t * 3 + round) % 8;
                // Each thread counts in its own element, so the counters need no lock.
                if (FS::readPatch(strprintf("F%02d.BIN", i)) != contents[static_cast<size_t>(i)]) ++wrong[t];
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    // Clears the shared pointer so that later tests don't find this archive.
    FS::patch.reset();
}

TEST(ArchiveLock, ReadingWithoutAnArchiveOrAMissingEntryFails) {
    FS::patch.reset();
    EXPECT_THROW(FS::readPatch("F00.BIN"), Error);
    std::vector<std::vector<uint8_t>> contents;
    contents.reserve(1);
    FS::patch = archiveOf(1, contents);
    EXPECT_THROW(FS::readPatch("NONE.BIN"), Error);
    EXPECT_EQ(FS::readPatch("F00.BIN"), contents[0]);
    FS::patch.reset();
}

}  // namespace
}  // namespace quorvex
