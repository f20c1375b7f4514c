// The program's own embedded archive, unpacked during module initialisation
// of this test program exactly as in the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "app/patch_jobs.h"
#include "support/game_image.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "util/pfs.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// The source directories the build packed, in order ('|' separated).
std::vector<fs::path> sourceDirs() {
    std::vector<fs::path> dirs;
    std::stringstream list(QUORVEX_EMBEDDED_DIR_LIST);
    std::string dir;
    while (std::getline(list, dir, '|')) dirs.emplace_back(dir);
    return dirs;
}

TEST(EmbeddedArchive, UnpackedAtStartIntoThePatchArchive) {
    ASSERT_TRUE(FS::patch);
    auto archive = unpackEmbeddedArchive();  // a second call returns the same archive
    EXPECT_EQ(FS::patch, archive);
    EXPECT_EQ(archive->lock(), &FS::archiveLock);
    // The image was wiped once it had been decompressed.
    std::span<uint8_t> image = embeddedArchiveImage();
    EXPECT_GT(image.size(), 13u);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0; }));
}

TEST(EmbeddedArchive, VersionTextReadsBackAsInContent) {
    fs::path expected;
    for (const auto& dir : sourceDirs())
        if (fs::exists(dir / "version.patch")) expected = dir / "version.patch";
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(FS::readPatch("version.patch"), test::readFile(expected));
    EXPECT_EQ(test::readFile(fs::path(QUORVEX_SOURCE_DIR) / "content/version.patch").back(), '\n');
}

TEST(EmbeddedArchive, HoldsEveryFileOfItsSources) {
    std::map<std::string, fs::path> files;
    for (const auto& dir : sourceDirs())
        for (const auto& item : fs::recursive_directory_iterator(dir))
            if (item.is_regular_file()) files[fs::relative(item.path(), dir).generic_string()] = item.path();
    ASSERT_FALSE(files.empty());
    size_t archived = 0;
    for (const auto& entry : unpackEmbeddedArchive()->entries)
        if (entry->isFile()) ++archived;
    EXPECT_EQ(archived, files.size());
    for (const auto& [path, host] : files) EXPECT_EQ(FS::readPatch(path), test::readFile(host)) << path;
}

// The run reads the archive while it is unpacked, so the archive holds its
// files' bytes in the order the run reads them. A name of the order that
// the archive lacks (a job's folder misnamed) would leave its files at the
// end, and the job waiting for the whole archive.
TEST(EmbeddedArchive, ItsFilesLieInTheOrderTheWindowsAndTheJobsReadThem) {
    std::shared_ptr<PFS> archive = unpackEmbeddedArchive();
    uint64_t previousEnd = 0;
    std::string previous = "the header";
    // A file named by an earlier name of the order (the compass picture
    // before the rest of "field") lies with that one.
    std::set<std::string> placed;
    for (const std::string& name : patchArchiveReadOrder()) {
        EXPECT_TRUE(archive->exists(name)) << name;
        uint64_t first = UINT64_MAX, end = 0;
        for (const auto& entry : archive->entries) {
            const bool below = entry->path == name || entry->path.rfind(name + "/", 0) == 0;
            if (!below || entry->isDirectory || !placed.insert(entry->path).second) continue;
            first = std::min<uint64_t>(first, entry->offset);
            end = std::max<uint64_t>(end, uint64_t{entry->offset} + entry->length);
        }
        if (end == 0) continue;
        EXPECT_GE(first, previousEnd) << name << " lies before the end of " << previous;
        previousEnd = end;
        previous = name;
    }
}

TEST(EmbeddedArchive, StartUpUnpacksWithoutWritingAnything) {
    // This program starts like the program: the unpacking before the entry
    // leaves standard output to the entry (the program's `--help` prints
    // its text alone).
    auto result = test::run({test::thisProgram(), "--gtest_list_tests"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.find("Usando fichero"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("EmbeddedArchive."), std::string::npos) << result.out;
}

// The digest the build made of the image tells translations apart: the
// same sources give the same image (and digest) again, one changed line
// another.
TEST(EmbeddedArchive, ItsDigestIsTheImagesAndChangesWithTheTranslation) {
    if (!test::haveProgram("md5sum")) GTEST_SKIP() << "needs md5sum";
    EXPECT_EQ(embeddedArchiveDigest, test::md5sumOf(fs::path(QUORVEX_EMBEDDED_IMAGE_FILE)));
    test::TempDir work;
    std::vector<std::string> embed = {test::toolPath(), "embed", (work / "same.bin").string()};
    for (const fs::path& dir : sourceDirs()) embed.push_back(dir.string());
    test::runOk(embed);
    EXPECT_EQ(test::md5sumOf(work / "same.bin"), embeddedArchiveDigest);

    // A copy of the sources with one more line in one text file.
    embed[2] = (work / "changed.bin").string();
    embed.resize(3);
    bool changed = false;
    int n = 0;
    for (const fs::path& dir : sourceDirs()) {
        fs::path copy = work / ("source" + std::to_string(n++));
        fs::copy(dir, copy, fs::copy_options::recursive);
        for (const auto& item : fs::recursive_directory_iterator(copy)) {
            if (changed || !item.is_regular_file() || item.path().extension() != ".txt") continue;
            std::string text = test::readText(item.path());
            test::writeFile(item.path(), text + "Una línea más\n");
            changed = true;
        }
        embed.push_back(copy.string());
    }
    ASSERT_TRUE(changed);
    test::runOk(embed);
    EXPECT_NE(test::md5sumOf(work / "changed.bin"), embeddedArchiveDigest);
}

}  // namespace
}  // namespace quorvex
