// The disc image reader and writer against real peers: images made by
// xorriso and genisoimage, read back by isoinfo and osirrox, directly and
// behind a CVM header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/game_image.h"
#include "support/iso_builder.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::runOk;
using test::TempDir;
using test::writeFile;

// Bytes that show a misplaced sector. i * 7 alone repeats every 256 bytes, so the last term adds
// one per 512 bytes: with seed 1 byte 0 is 31 and byte 2048 is 35. Seeds give different contents,
// and a shorter pattern is the beginning of a longer one with the same seed.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 9));
    return bytes;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The tree every image is made from: names that need ISO level 2, nested
// directories, an empty file and a directory of several sectors.
std::map<std::string, std::vector<uint8_t>> sampleFiles() {
    std::map<std::string, std::vector<uint8_t>> files{
        {"README.TXT", bytesOf("hello world\n")},
        {"OV_PDVD_BTL_US.OVL", pattern(5000, 1)},
        {"EMPTY.BIN", {}},
        {"DATA/A.TXT", bytesOf("a")},
        {"DATA/SUB/DEEP.BIN", pattern(3000, 2)},
    };
    // A record for a name such as FILE_000.DAT;1 takes at least 48 bytes and may not cross a
    // sector's end. At most 42 fit into 2048 bytes, so 150 need four sectors or more.
    for (int i = 0; i < 150; ++i) files[strprintf("MANY/FILE_%03d.DAT", i)] = bytesOf(strprintf("file %d\n", i));
    return files;
}

void writeTree(const fs::path& root, const std::map<std::string, std::vector<uint8_t>>& files) {
    for (const auto& [path, bytes] : files) {
        // Succeeds for a directory that already exists, so files may share one. Files already
        // below `root` under other names stay there.
        fs::create_directories((root / path).parent_path());
        writeFile(root / path, bytes);
    }
}

// One program that makes images. `argv` is a plain function pointer, so the lambdas below may not
// capture anything; the arguments reach them as parameters.
struct Maker {
    const char* name;
    std::vector<std::string> (*argv)(const fs::path& out, const fs::path& source);
};

// Must outlive the tests: each Case keeps a pointer to an element, and the instantiation below
// picks them by index.
const Maker kMakers[] = {
    {"xorriso",
     [](const fs::path& out, const fs::path& source) {
         return std::vector<std::string>{"xorriso", "-as", "mkisofs", "-quiet", "-iso-level", "3", "-o", out, source};
     }},
    {"genisoimage",
     [](const fs::path& out, const fs::path& source) {
         // Names such as OV_PDVD_BTL_US.OVL are longer than the 8.3 form of ISO level 1. Level 2
         // and -l keep them whole, which the comparisons by path rely on.
         return std::vector<std::string>{"genisoimage", "-quiet", "-l", "-iso-level", "2", "-o", out, source};
     }},
};

// Cuts at the last semicolon: "A.TXT;1" becomes "A.TXT". Names without one, such as those of
// directories, come back unchanged.
std::string withoutVersion(const std::string& name) {
    size_t semicolon = name.rfind(';');
    return semicolon == std::string::npos ? name : name.substr(0, semicolon);
}

// isoinfo -l, turned into the `iso ls` form: per directory the entries in
// record order, then depth first from the root.
std::string lsFromIsoinfo(const fs::path& image) {
    std::istringstream in(runOk({"isoinfo", "-l", "-i", image}));
    // The group is lazy and the final slash optional, so "/DATA/" gives "/DATA" while the root's
    // "/" stays "/".
    static const std::regex heading(R"(^Directory listing of (/.*?)/?\s*$)");
    // The groups are the kind (d or -), the size, the first sector from inside the brackets, and
    // the name. The size comes before the sector here, the other way round from the `iso ls` form.
    static const std::regex entry(
        R"(^([-d])[-rwxsStT]{9}\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\S+\s+\d+\s+\d+\s+\[\s*(\d+)\s+[0-9a-fA-F]+\]\s+(.*?)\s*$)");
    std::map<std::string, std::vector<std::tuple<char, std::string, std::string, std::string>>> directories;
    std::string current;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, heading)) {
            // The root is kept as "", so joining with "/" and a name gives "/README.TXT" and not
            // "//README.TXT".
            current = m[1] == "/" ? "" : std::string(m[1]);
            // Makes the entry even when no file line follows, so an empty directory is known too.
            directories[current];
        } else if (std::regex_match(line, m, entry)) {
            std::string name = m[4];
            // Every directory records itself and its parent; `iso ls` does not list them.
            if (name == "." || name == "..") continue;
            // Stored in the order the line is printed in: kind, sector, size, name.
            directories[current].emplace_back(m[1] == "d" ? 'D' : 'F', m[3], m[2], withoutVersion(name));
        }
    }
    std::string out;
    // A lambda cannot name itself, so it gets itself as its first parameter.
    auto walk = [&](auto& self, const std::string& directory) -> void {
        // The recursion may look up other directories while this loop runs. That is allowed
        // because a std::map does not move its values when an entry is added.
        for (const auto& [kind, extent, size, name] : directories[directory]) {
            out += std::string(1, kind) + "\t" + extent + "\t" + size + "\t" + directory + "/" + name + "\n";
            // A directory's contents follow its own line at once: /DATA, /DATA/A.TXT, /DATA/SUB,
            // /DATA/SUB/DEEP.BIN.
            if (kind == 'D') self(self, directory + "/" + name);
        }
    };
    walk(walk, "");
    return out;
}

std::vector<uint8_t> asBytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string tool() { return test::toolPath(); }

// Every file below `root`, relative path -> bytes.
std::map<std::string, std::vector<uint8_t>> filesBelow(const fs::path& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    // Only regular files are collected, so directories without files make no difference when two
    // trees are compared.
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = readFile(item.path());
    return files;
}

// `out` should be a fresh directory: whatever already lies in it would be returned as if it came
// from the image.
std::map<std::string, std::vector<uint8_t>> extractWithOsirrox(const fs::path& image, const fs::path& out) {
    runOk({"osirrox", "-indev", image, "-extract", "/", out});
    return filesBelow(out);
}

void writeCvm(const fs::path& cvm, const fs::path& image) { writeFile(cvm, test::withCvmHeader(readFile(image))); }

// The plain image inside a CVM container.
void stripCvm(const fs::path& cvm, const fs::path& image) {
    std::vector<uint8_t> bytes = readFile(cvm);
    // An ASSERT returns from this helper only, which is why it has to be void. The test goes on,
    // and no image is written in that case.
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "CVMH");
    // 0x1800 is 6144 bytes, three sectors of 2048, the length of the header in front of the image.
    writeFile(image, std::vector<uint8_t>(bytes.begin() + 0x1800, bytes.end()));
}

// One combination to test: which program makes the image, and whether the tool sees it bare or
// inside a container.
struct Case {
    const Maker* maker;
    bool cvm;
};

// GoogleTest finds this by its name in the namespace of Case and uses it in failure messages,
// where it would otherwise print raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.maker->name << (c.cvm ? " behind a CVM header" : ""); }

// GoogleTest allows only letters, digits and underscores here and wants each name once, giving
// xorrisoPlain, xorrisoCvm and so on.
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.maker->name) + (info.param.cvm ? "Cvm" : "Plain");
}

// The tool works on the path make() returns, while the peers can read only a plain image. In the
// plain cases both are the same file. With a container, `plain_` keeps the state it was made in,
// so after a change the peers must be given current(target).
class IsoPeers : public testing::TestWithParam<Case> {
protected:
    // Makes the image from `files`; returns the path the tool works on (the
    // image itself or a CVM container holding it).
    fs::path make(const std::map<std::string, std::vector<uint8_t>>& files) {
        writeTree(dir_ / "src", files);
        plain_ = dir_ / "made.iso";
        runOk(GetParam().maker->argv(plain_, dir_ / "src"));
        if (!GetParam().cvm) return plain_;
        writeCvm(dir_ / "made.cvm", plain_);
        return dir_ / "made.cvm";
    }
    // The plain image as it now is, for the peers.
    fs::path current(const fs::path& target) {
        // A container is unwrapped anew on each call and current.iso written again, so the peers
        // see the last change the tool made.
        if (!GetParam().cvm) return target;
        fs::path image = dir_ / "current.iso";
        stripCvm(target, image);
        return image;
    }
    std::map<std::string, std::vector<uint8_t>> extract(const fs::path& target) {
        // A new directory for each extraction (out0, out1, ...), so files of an earlier one cannot
        // be taken for part of the image.
        fs::path out = dir_ / strprintf("out%d", extractions_++);
        return extractWithOsirrox(current(target), out);
    }

    TempDir dir_;
    fs::path plain_;
    int extractions_ = 0;
};

TEST_P(IsoPeers, ListingAgreesWithIsoinfo) {
    auto files = sampleFiles();
    fs::path target = make(files);
    std::string ours = runOk({tool(), "iso", "ls", target});
    // Nothing has been changed yet, so `plain_` still equals what the container holds. The sectors
    // must agree as well, so for a container the tool has to count them from the image inside and
    // not from the header.
    std::string theirs = lsFromIsoinfo(plain_);
    EXPECT_EQ(ours, theirs);
    EXPECT_NE(ours.find("\t/OV_PDVD_BTL_US.OVL\n"), std::string::npos);
    EXPECT_NE(ours.find("\t/MANY/FILE_149.DAT\n"), std::string::npos);
    EXPECT_NE(ours.find("\t0\t/EMPTY.BIN\n"), std::string::npos);

    // isoinfo -f names the same paths.
    std::set<std::string> ourPaths, theirPaths;
    std::istringstream ourLines(ours), theirLines(runOk({"isoinfo", "-f", "-i", plain_}));
    // The path is what follows the last tab. Sets are compared because isoinfo -f need not use the
    // order of `iso ls`.
    for (std::string line; std::getline(ourLines, line);) ourPaths.insert(line.substr(line.rfind('\t') + 1));
    for (std::string line; std::getline(theirLines, line);) theirPaths.insert(withoutVersion(line));
    EXPECT_EQ(ourPaths, theirPaths);
    // 155 files and three directories make 158 paths. A set drops repeated ones, so the count also
    // shows that no two entries have the same path.
    EXPECT_EQ(ourPaths.size(), files.size() + 3);  // and DATA, DATA/SUB, MANY
}

TEST_P(IsoPeers, CatGivesTheFilesBytes) {
    auto files = sampleFiles();
    fs::path target = make(files);
    for (const char* path : {"README.TXT", "OV_PDVD_BTL_US.OVL", "EMPTY.BIN", "DATA/SUB/DEEP.BIN", "MANY/FILE_077.DAT"})
        EXPECT_EQ(asBytes(runOk({tool(), "iso", "cat", target, std::string("/") + path})), files[path]) << path;
    // The path may be given without its leading slash.
    EXPECT_EQ(asBytes(runOk({tool(), "iso", "cat", target, "DATA/A.TXT"})), files["DATA/A.TXT"]);
    test::RunResult missing = test::run({tool(), "iso", "cat", target, "NOPE.BIN"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "File 'NOPE.BIN' doesn't exists in '/'\n");
    test::RunResult directory = test::run({tool(), "iso", "cat", target, "DATA"});
    EXPECT_EQ(directory.exitCode, 1);
    EXPECT_EQ(directory.err, "'DATA' is not a file of the image\n");
    // "." and ".." resolve like the directories they name.
    EXPECT_EQ(asBytes(runOk({tool(), "iso", "cat", target, "/DATA/SUB/../A.TXT"})), files["DATA/A.TXT"]);
    EXPECT_EQ(asBytes(runOk({tool(), "iso", "cat", target, "/./DATA/SUB/./DEEP.BIN"})), files["DATA/SUB/DEEP.BIN"]);
    // All three lead back to the root, which is not an entry of any directory and so is reported
    // as missing. The message drops the leading slash, hence path + 1: "/DATA/.." is reported as
    // 'DATA/..'.
    for (const char* path : {"/DATA/..", "/..", "/DATA/SUB/../../."}) {
        test::RunResult root = test::run({tool(), "iso", "cat", target, path});
        EXPECT_EQ(root.exitCode, 1) << path;
        EXPECT_EQ(root.err, strprintf("File '%s' doesn't exists in '/'\n", path + 1)) << path;
    }
}

// The named file with the highest extent: the one with free sectors after it.
std::pair<std::string, uint64_t> lastFile(const std::string& listing) {
    std::istringstream lines(listing);
    std::string best;
    uint64_t bestExtent = 0, bestSize = 0;
    for (std::string line; std::getline(lines, line);) {
        char kind;
        uint64_t extent, size;
        char path[256];
        // %255s leaves room for the closing zero in path[256]. Lines without all four fields and
        // directories are passed over. On equal sectors the later line wins, and a listing without
        // files gives an empty name.
        if (std::sscanf(line.c_str(), "%c\t%lu\t%lu\t%255s", &kind, &extent, &size, path) == 4 && kind == 'F' &&
            extent >= bestExtent) {
            best = path;
            bestExtent = extent;
            bestSize = size;
        }
    }
    return {best, bestSize};
}

TEST_P(IsoPeers, PutReplacesInPlace) {
    auto files = sampleFiles();
    fs::path target = make(files);
    // The two makers may lay the files out differently, so the last one is looked up instead of
    // assumed.
    auto [last, lastSize] = lastFile(runOk({tool(), "iso", "ls", target}));
    ASSERT_FALSE(last.empty());
    // The listing's paths start with a slash, the keys of `files` do not.
    std::string lastRelative = last.substr(1);

    // The last file runs on into three more sectors; two others are
    // replaced within their size, one by as many bytes, one by fewer.
    std::map<std::string, std::vector<uint8_t>> changes{{lastRelative, pattern(lastSize + 3 * 2048, 8)}};
    // README.TXT, or another file when README.TXT is itself the last one, as emplace would ignore
    // a key already there. Both texts are as long as what they replace: 12 bytes for README.TXT, 8
    // for FILE_010.DAT.
    changes.emplace(lastRelative == "README.TXT" ? "MANY/FILE_010.DAT" : "README.TXT",
                    lastRelative == "README.TXT" ? bytesOf("FILE 10\n") : bytesOf("HELLO WORLD\n"));
    // 1000 bytes in place of 3000 (or of 5000), so the recorded size has to shrink; otherwise old
    // bytes would follow the new ones.
    changes.emplace(lastRelative == "DATA/SUB/DEEP.BIN" ? "OV_PDVD_BTL_US.OVL" : "DATA/SUB/DEEP.BIN", pattern(1000, 9));
    ASSERT_EQ(changes.size(), 3u);
    int count = 0;
    for (const auto& [path, bytes] : changes) {
        fs::path file = dir_ / strprintf("new_%d", count++);
        writeFile(file, bytes);
        std::vector<std::string> argv{tool(), "iso", "put", target, path, file};
        // Only the file that grows needs the limit lifted; the other two must succeed without it.
        if (path == lastRelative) argv.push_back("--unbounded");
        runOk(argv);
    }
    auto extracted = extract(target);
    // Goes through all the files, not just the replaced ones, so a write that ran into a neighbour
    // would show.
    for (const auto& [path, bytes] : files) {
        auto found = extracted.find(path);
        ASSERT_NE(found, extracted.end()) << path;
        auto changed = changes.find(path);
        EXPECT_EQ(found->second, changed == changes.end() ? bytes : changed->second) << path;
    }
    EXPECT_EQ(extracted.size(), files.size());
    // isoinfo finds a file by its recorded name, which includes the version ";1".
    EXPECT_EQ(asBytes(runOk({"isoinfo", "-i", current(target), "-x", "/" + lastRelative + ";1"})),
              changes[lastRelative]);
    EXPECT_EQ(runOk({tool(), "iso", "ls", target}), lsFromIsoinfo(current(target)));
}

TEST_P(IsoPeers, PutThatDoesNotFitChangesNothing) {
    auto files = sampleFiles();
    fs::path target = make(files);
    std::vector<uint8_t> before = readFile(target);
    // One byte more than the 12 of README.TXT, the smallest excess there is: the message gives 13
    // -> 12.
    writeFile(dir_ / "long", pattern(files["README.TXT"].size() + 1, 3));
    test::RunResult bounded = test::run({tool(), "iso", "put", target, "README.TXT", dir_ / "long"});
    EXPECT_EQ(bounded.exitCode, 1);
    EXPECT_EQ(bounded.err, "'README.TXT': Can't write (13 -> 12) without removing limits (1)\n");
    // More than the whole image: no file has that much room.
    writeFile(dir_ / "huge", pattern(1 << 20, 4));
    test::RunResult unbounded =
        test::run({tool(), "iso", "put", target, "DATA/SUB/DEEP.BIN", dir_ / "huge", "--unbounded"});
    EXPECT_EQ(unbounded.exitCode, 1);
    EXPECT_NE(unbounded.err.find("'DEEP.BIN': Can't write (1048576 -> "), std::string::npos) << unbounded.err;
    // The whole file is compared, container header included, so the size has to be checked before
    // the first byte is written.
    EXPECT_EQ(readFile(target), before);
}

// A container's worth of top-level files.
std::map<std::string, std::vector<uint8_t>> flatFiles() {
    return {{"BIG.BIN", pattern(8000, 1)},
            {"EMPTY.BIN", {}},
            {"OV_PDVD_BTL_US.OVL", pattern(5000, 2)},
            {"README.TXT", bytesOf("hello\n")},
            {"SMALL.BIN", bytesOf("s\n")}};
}

TEST_P(IsoPeers, RegenRepacksFromADirectory) {
    auto files = flatFiles();
    fs::path target = make(files);
    // Some files shrink, others grow. In sectors BIG.BIN goes from 4 to 1, the overlay from 3 to 5
    // and SMALL.BIN from 1 to 3: ten in all against nine before, so the files have to move and
    // take a sector more.
    std::map<std::string, std::vector<uint8_t>> repacked{{"BIG.BIN", pattern(100, 5)},
                                                         {"EMPTY.BIN", {}},
                                                         {"OV_PDVD_BTL_US.OVL", pattern(9000, 6)},
                                                         {"README.TXT", bytesOf("HELLO, WORLD\n")},
                                                         {"SMALL.BIN", pattern(4097, 7)}};
    writeTree(dir_ / "repack", repacked);
    uint64_t sizeBefore = fs::file_size(target);
    runOk({tool(), "iso", "regen", target, dir_ / "repack"});
    // Repacking stays within the image and neither extends nor cuts it.
    EXPECT_EQ(fs::file_size(target), sizeBefore);
    EXPECT_EQ(extract(target), repacked);
    std::string listing = runOk({tool(), "iso", "ls", target});
    EXPECT_EQ(listing, lsFromIsoinfo(current(target)));

    // One after another from sector boundaries, in directory order.
    std::istringstream lines(listing);
    // The sector where the next file must start. The first line only sets it, as the start depends
    // on the maker.
    uint64_t expected = 0;
    bool first = true;
    for (std::string line; std::getline(lines, line);) {
        char kind;
        uint64_t extent, size;
        ASSERT_EQ(std::sscanf(line.c_str(), "%c\t%lu\t%lu", &kind, &extent, &size), 3);
        if (!first) {
            EXPECT_EQ(extent, expected) << line;
        }
        first = false;
        // Rounds up to whole sectors: 9000 bytes take (9000 + 2047) / 2048 = 5. An empty file
        // takes none, so the next file starts at the same sector.
        expected = extent + (size + 2047) / 2048;
    }
}

TEST_P(IsoPeers, RegenReportsAFileItCouldNotCopy) {
    fs::path target = make(flatFiles());
    // The same contents as in the image, so only SMALL.BIN, the last by name, can go wrong.
    auto repacked = flatFiles();
    // Past the image's end: its copy fails once the files before it are in place.
    repacked["SMALL.BIN"] = pattern(fs::file_size(target) + 1, 3);
    writeTree(dir_ / "repack", repacked);
    test::RunResult result = test::run({tool(), "iso", "regen", target, dir_ / "repack"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "'SMALL.BIN' could not be copied from '" + (dir_ / "repack").string() +
                              "'; its size is now 0 ('SMALL.BIN' does not fit the image)\n");
    // What is expected after the failure: the file that did not fit is left empty, and the others
    // are complete.
    repacked["SMALL.BIN"] = {};
    EXPECT_EQ(extract(target), repacked);
}

TEST_P(IsoPeers, RegenNeverOverwritesTheImagesOwnStructures) {
    fs::path target = make(flatFiles());
    // Sectors 0-17: the system area, the primary descriptor and (from both
    // makers) the next descriptor; the rest of the structures follow.
    const uint64_t header = GetParam().cvm ? 0x1800 : 0;
    // Changes made to `plain_` by hand reach a container only when it is written again. In the
    // plain cases `target` is `plain_` itself and nothing is needed.
    auto rewrap = [&] {
        if (GetParam().cvm) writeCvm(target, plain_);
    };
    // An empty file recorded at sector 0 does not set the start.
    test::setRecordedExtent(plain_, "EMPTY.BIN", 0);
    rewrap();
    std::vector<uint8_t> before = readFile(target);
    auto repacked = flatFiles();
    // Grows from 6 to 3000 bytes, so the file after it has to move.
    repacked["README.TXT"] = pattern(3000, 9);
    writeTree(dir_ / "repack", repacked);
    runOk({tool(), "iso", "regen", target, dir_ / "repack"});
    std::vector<uint8_t> after = readFile(target);
    // 36,864 bytes, or 43,008 with the container's header in front.
    const uint64_t structures = header + 18 * 2048;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(structures), after.begin()));
    EXPECT_EQ(extract(target), repacked);
    EXPECT_EQ(runOk({tool(), "iso", "ls", target}), lsFromIsoinfo(current(target)));
}

// Two makers, each bare and in a container. A test's full name is then, for example,
// Makers/IsoPeers.PutReplacesInPlace/xorrisoCvm.
INSTANTIATE_TEST_SUITE_P(Makers, IsoPeers,
                         testing::Values(Case{&kMakers[0], false}, Case{&kMakers[0], true}, Case{&kMakers[1], false},
                                         Case{&kMakers[1], true}),
                         caseName);

// ls and cat open the image for reading only: they work on an image the
// user may not write, where put fails at opening. Root writes anything, so
// as root the tool runs as "nobody".
TEST(IsoPeersReadOnly, LsAndCatNeverOpenForWriting) {
    TempDir dir;
    writeTree(dir / "src", flatFiles());
    fs::path image = dir / "ro.iso";
    runOk({"xorriso", "-as", "mkisofs", "-quiet", "-o", image, dir / "src"});
    writeFile(dir / "new", bytesOf("S\n"));
    struct Writable {  // so that the directory can be removed again
        fs::path path;
        // Runs before the destructor of `dir`, which was declared earlier, and so gives the owner
        // write permission back in time. The error_code form keeps a failure from throwing out of
        // a destructor.
        ~Writable() {
            std::error_code ignored;
            fs::permissions(path, fs::perms::owner_all, ignored);
        }
    } writable{dir.path()};
    const auto readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(image, readable);
    fs::permissions(dir / "new", readable);
    // The directory needs its execute bits, or the files in it could not be reached at all;
    // without write permission nothing new can be made there.
    fs::permissions(dir.path(), readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        // Without it the tool would run as root, which the permissions do not hold back, and put
        // would succeed.
        if (!test::haveProgram("setpriv")) GTEST_SKIP() << "needs setpriv to drop root";
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    // For an ordinary user the prefix is empty and the command runs as given.
    auto as = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), prefix.begin(), prefix.end());
        return test::run(argv);
    };
    test::RunResult ls = as({tool(), "iso", "ls", image});
    ASSERT_EQ(ls.exitCode, 0) << ls.err;
    EXPECT_NE(ls.out.find("/SMALL.BIN\n"), std::string::npos);
    test::RunResult cat = as({tool(), "iso", "cat", image, "SMALL.BIN"});
    EXPECT_EQ(cat.exitCode, 0) << cat.err;
    EXPECT_EQ(cat.out, "s\n");
    test::RunResult put = as({tool(), "iso", "put", image, "SMALL.BIN", dir / "new"});
    EXPECT_EQ(put.exitCode, 1);
    // The ending shows that put failed when opening the image, not later at a check of the size.
    EXPECT_TRUE(put.err.ends_with(" (for write)\n")) << put.err;
}

// An image whose directory's recorded size counts empty sectors, in the
// middle and at the end, listed as isoinfo lists it.
TEST(IsoPeersHandMade, DirectoryWithEmptySectors) {
    TempDir dir;
    test::IsoTree padded = test::IsoTree::dir("PADDED", {});
    // With "." and ".." taking 34 bytes each and 48 for each of these, 41 records fit into the
    // first sector and 19 go into the second.
    for (int i = 0; i < 60; ++i)
        padded.children.push_back(test::IsoTree::file(strprintf("ENTRY_%02d.BIN;1", i), pattern(10 + i, 1)));
    // Room for the change below: the directory ends up as records, empty, records, empty.
    padded.emptySectors = 2;
    test::IsoImage image =
        test::buildIsoImage(test::IsoTree::dir("", {padded, test::IsoTree::file("LAST.BIN;1", bytesOf("last\n"))}));
    // A record starts with its length, so a zero first byte marks a sector without records. This
    // makes sure that the copy below overwrites nothing.
    ASSERT_EQ(image.bytes[(size_t{image.extentOf("/PADDED")} + 2) * 2048], 0);
    // Move the second sector's records of PADDED one sector on, leaving an
    // empty sector between them.
    uint32_t extent = image.extentOf("/PADDED");
    size_t second = (size_t{extent} + 1) * 2048;
    std::copy_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(second), 2048,
                image.bytes.begin() + static_cast<std::ptrdiff_t>(second + 2048));
    // Only after the copy, as this clears the sector the records came from. A reader that took the
    // first empty sector for the directory's end would lose the last 19 entries.
    std::fill_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(second), 2048, 0);
    writeFile(dir / "hand.iso", image.bytes);

    std::string ours = runOk({tool(), "iso", "ls", dir / "hand.iso"});
    EXPECT_EQ(ours, lsFromIsoinfo(dir / "hand.iso"));
    EXPECT_NE(ours.find("/PADDED/ENTRY_59.BIN\n"), std::string::npos);
    // Entry 59 was made with 10 + 59 = 69 bytes. It lies behind the empty sector, so finding it
    // proves that the search goes past that as well.
    EXPECT_EQ(asBytes(runOk({tool(), "iso", "cat", dir / "hand.iso", "PADDED/ENTRY_59.BIN"})), pattern(69, 1));
}

// A sparse image of more than 4 GiB whose file lies beyond 4 GiB. The file's
// record is moved there by hand in an image made by xorriso.
class IsoBeyond4GiB : public testing::TestWithParam<bool> {};

TEST_P(IsoBeyond4GiB, ReadAndReplaced) {
    const bool cvm = GetParam();
    const uint64_t base = cvm ? 0x1800 : 0;
    const uint32_t farExtent = 2'200'000;  // byte 4,505,600,000
    TempDir dir;
    writeTree(dir / "src", {{"FAR.BIN", pattern(5000, 1)}, {"NEAR.BIN", bytesOf("near\n")}});
    runOk({"xorriso", "-as", "mkisofs", "-quiet", "-o", dir / "small.iso", dir / "src"});
    std::vector<uint8_t> bytes = readFile(dir / "small.iso");
    std::string text(bytes.begin(), bytes.end());
    size_t identifier = text.find("FAR.BIN;1");
    ASSERT_NE(identifier, std::string::npos);
    // In a directory record the name starts at byte 33 and its length stands at byte 32.
    // "FAR.BIN;1" has nine characters, which the next line checks before anything is changed.
    size_t record = identifier - 33;
    ASSERT_EQ(bytes[record + 32], 9);
    // The first sector stands at byte 2 of the record, in both byte orders. The number itself fits
    // into 32 bits; only the byte offset made from it, 2,200,000 * 2048, does not.
    test::putBothEndian(bytes, record + 2, farExtent);
    // Added after the record was changed, since `record` is an offset in the plain image.
    if (cvm) bytes = test::withCvmHeader(bytes);
    fs::path image = dir / (cvm ? "far.cvm" : "far.iso");
    writeFile(image, bytes);
    const uint64_t farOffset = base + uint64_t{farExtent} * 2048;
    // Eight sectors after the file's start, just enough for the 7 * 2048 + 5 bytes put there
    // later.
    fs::resize_file(image, farOffset + 8 * 2048);  // sparse: nothing between is written
    {
        // Opened for reading as well, because a stream opened only for writing would cut the file
        // to nothing.
        std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(farOffset));
        std::vector<uint8_t> content = pattern(5000, 1);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    ASSERT_GT(fs::file_size(image), uint64_t{1} << 32);

    std::string listing = runOk({tool(), "iso", "ls", image});
    EXPECT_NE(listing.find("F\t2200000\t5000\t/FAR.BIN\n"), std::string::npos) << listing;
    EXPECT_EQ(asBytes(runOk({tool(), "iso", "cat", image, "FAR.BIN"})), pattern(5000, 1));
    // isoinfo reads plain images only, so with a container the tool's own cat has to do.
    if (!cvm) {
        EXPECT_EQ(asBytes(runOk({"isoinfo", "-i", image, "-x", "/FAR.BIN;1"})), pattern(5000, 1));
    }

    writeFile(dir / "bounded", pattern(4000, 2));
    runOk({tool(), "iso", "put", image, "FAR.BIN", dir / "bounded"});
    EXPECT_EQ(asBytes(runOk({tool(), "iso", "cat", image, "FAR.BIN"})), pattern(4000, 2));
    // 14,341 bytes, while the put before this one left a recorded size of 4000. So the limit has
    // to be lifted, and the data fills all eight sectors up to the image's end.
    writeFile(dir / "unbounded", pattern(7 * 2048 + 5, 3));
    runOk({tool(), "iso", "put", image, "FAR.BIN", dir / "unbounded", "--unbounded"});
    EXPECT_EQ(asBytes(runOk({tool(), "iso", "cat", image, "FAR.BIN"})), pattern(7 * 2048 + 5, 3));
    // The near file shows that nothing was written to a low offset by an address cut to 32 bits.
    EXPECT_EQ(asBytes(runOk({tool(), "iso", "cat", image, "NEAR.BIN"})), bytesOf("near\n"));
    EXPECT_EQ(fs::file_size(image), farOffset + 8 * 2048);
    if (!cvm) {
        EXPECT_EQ(asBytes(runOk({"isoinfo", "-i", image, "-x", "/FAR.BIN;1"})), pattern(7 * 2048 + 5, 3));
        EXPECT_EQ(asBytes(runOk({"isoinfo", "-i", image, "-x", "/NEAR.BIN;1"})), bytesOf("near\n"));
    }
    // The bytes sit at the far offset of the host file itself.
    std::ifstream in(image, std::ios::binary);
    // Reads past the tool altogether: had put and cat both used the same wrong offset, their
    // results would still agree with each other.
    in.seekg(static_cast<std::streamoff>(farOffset));
    std::vector<uint8_t> raw(7 * 2048 + 5);
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    EXPECT_EQ(raw, pattern(7 * 2048 + 5, 3));
}

INSTANTIATE_TEST_SUITE_P(Image, IsoBeyond4GiB, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Cvm" : "Plain"; });

}  // namespace
}  // namespace quorvex
