/*
 * Builds miniature disc images on the host and then alters them in place. orrathelImage gives a
 * description held in memory, which a test may edit through container, file and removeContainer
 * before buildGameImage turns it into bytes. Building goes from the inside out: a container's
 * files are staged in a temporary directory, made into an ISO image and given a header, and the
 * result lies beside the root files when the outer image is made. The functions that change a
 * finished image first look up the file's record in the root directory, then overwrite bytes
 * without moving anything.
 */
#include "support/game_image.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/iso_builder.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "util/iso.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex::test {

namespace fs = std::filesystem;

namespace {

// Parents are created per file, since a path such as "WORLD/WMAP.BIN" needs its directory first.
// The staging directory is made even when there are no files.
void stage(const fs::path& directory, const std::vector<FakeFile>& files) {
    fs::create_directories(directory);
    for (const FakeFile& file : files) {
        fs::path target = directory / file.path;
        fs::create_directories(target.parent_path());
        writeFile(target, file.bytes);
    }
}

std::vector<uint8_t> text(const std::string& content) { return std::vector<uint8_t>(content.begin(), content.end()); }

// The top byte is made unsigned before its shift, because 128 or more shifted by 24 doesn't fit a
// signed int. Bytes 00 18 00 00 give 0x1800.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

// The reference points into `containers`, so adding or removing a container can invalidate it.
FakeContainer& FakeGameImage::container(const std::string& file) {
    for (FakeContainer& c : containers)
        if (c.file == file) return c;
    throw std::runtime_error("no container " + file + " in the fake image");
}

FakeFile& FakeGameImage::file(const std::string& path) {
    std::vector<FakeFile>* where = &files;
    std::string rest = path;
    size_t slash = path.find('/');
    // Only the first slash splits the path: "root/OV_PDVD_BTL_US.OVL" becomes "OV_PDVD_BTL_US.OVL"
    // in the container mounted as "root". When the part before the slash is no mount name, the
    // whole path is looked up among the root's files.
    if (slash != std::string::npos) {
        for (const OrrathelMount& mount : orrathelMounts) {
            if (path.compare(0, slash, mount.name) == 0) {
                where = &container(mount.file).files;
                rest = path.substr(slash + 1);
            }
        }
    }
    for (FakeFile& f : *where)
        if (f.path == rest) return f;
    throw std::runtime_error("no file " + path + " in the fake image");
}

void FakeGameImage::removeContainer(const std::string& file) {
    std::erase_if(containers, [&](const FakeContainer& c) { return c.file == file; });
}

std::vector<uint8_t> patternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    // The added 1 keeps seed 0 from starting at state 0, which the shifts and XORs below could
    // never leave. Seed 0 starts at 1, reaches 270369 after one round and gives 132 as its first
    // byte.
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state >> 11);
    }
    return bytes;
}

FakeGameImage orrathelImage() {
    FakeGameImage image;
    image.files = {
        {"SLUS_213.86", patternBytes(300 * 1024 + 17, 1)},
        {"SYSTEM.CNF", text("BOOT2 = cdrom0:\\SLUS_213.86;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n")},
    };
    uint32_t seed = 100;
    // Each call takes the next seed, and a braced list is evaluated from left to right, so
    // TOWN00.NPC gets 100 and TOWN01.NPC gets 101. A call inserted in the middle changes the
    // contents of the files after it.
    auto some = [&](size_t size) { return patternBytes(size, seed++); };
    image.containers = {
        {"TO7NPC.CVM", {{"TOWN00.NPC", some(3000)}, {"TOWN01.NPC", some(5000)}}},
        {"VI7REZ.ARO", {{"BTL_USU.BIN", some(9000)}, {"BTL_ENM.BIN", some(4100)}}},
        {"TO7EV.CVM", {{"EV0001.STR", some(2048)}, {"EV0002.STR", some(6000)}}},
        {"TO7MAP.CVM", {{"MAP0001.PKG", some(7000)}}},
        {"TO7MOV.CVM", {{"MV0001.SFD", some(12000)}}},
        {"TO7BGM.CVM", {{"BGM001.STR", some(4096)}}},
        {"TO7ROOT.CVM",
         {{"OV_PDVD_BTL_US.OVL", some(20000)},
          {"OV_PDVD_FIELD_US.OVL", some(15000)},
          {"OV_PDVD_SFD_US.OVL", some(8000)},
          {"OV_PDVD_SKIT_US.OVL", some(11000)},
          {"TOAEND_US.TXT", text("FIN\r\n")}}},
        {"TO7SE.CVM", {{"SE001.BIN", some(2500)}}},
        {"TO7FIELD.CVM", {{"FIELD.BIN", some(6500)}, {"WORLD/WMAP.BIN", some(3000)}}},
    };
    return image;
}

namespace {

// A host directory as a tree for the tests' own ISO writer, names sorted as
// ISO 9660 records are, files with their version suffix.
IsoTree treeOf(const fs::path& directory, std::string identifier) {
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) entries.push_back(entry.path());
    // Directory iteration has no fixed order, and the tree's children are written in the order
    // given here.
    std::sort(entries.begin(), entries.end());
    std::vector<IsoTree> children;
    for (const fs::path& entry : entries) {
        std::string name = entry.filename().string();
        children.push_back(fs::is_directory(entry) ? treeOf(entry, name) : IsoTree::file(name + ";1", readFile(entry)));
    }
    return IsoTree::dir(std::move(identifier), std::move(children));
}

}  // namespace

void buildIso(const fs::path& directory, const fs::path& image) {
    if (!haveProgram("xorriso")) {
        writeFile(image, buildIsoImage(treeOf(directory, "")).bytes);
        return;
    }
    // Level 2 allows names longer than 8.3, such as OV_PDVD_FIELD_US.OVL.
    RunResult r = run({"xorriso", "-as", "mkisofs", "-quiet", "-iso-level", "2", "-V", "ORRATHEL", "-o", image.string(),
                       directory.string()});
    if (r.exitCode != 0) throw std::runtime_error("xorriso failed: " + r.err);
}

void buildCvm(const std::vector<FakeFile>& files, const fs::path& cvm) {
    TempDir work;
    // The files get a subdirectory of their own, so that image.iso isn't written into the tree it
    // is made from.
    stage(work / "files", files);
    buildIso(work / "files", work / "image.iso");
    std::vector<uint8_t> bytes(kCvmHeaderSize, 0);
    const char magic[] = "CVMH";
    // Copies the four letters without the string's terminating zero; the rest of the header stays
    // zero.
    std::copy(magic, magic + 4, bytes.begin());
    std::vector<uint8_t> iso = readFile(work / "image.iso");
    bytes.insert(bytes.end(), iso.begin(), iso.end());
    writeFile(cvm, bytes);
}

void buildGameImage(const FakeGameImage& image, const fs::path& out, uint64_t minimumSize) {
    TempDir work;
    fs::path root = work / "disc";
    // Staging comes first because it creates the directory that buildCvm writes the containers
    // into.
    stage(root, image.files);
    for (const FakeContainer& container : image.containers) buildCvm(container.files, root / container.file);
    buildIso(root, out);
    // The check makes this grow the image only; without it, a small `minimumSize` would cut the
    // image short.
    if (fs::file_size(out) < minimumSize) fs::resize_file(out, minimumSize);
}

namespace {

std::fstream openImage(const fs::path& image) {
    // Opened for reading and writing, the file keeps its content, and a missing file is an error
    // instead of being created.
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) throw std::runtime_error("can't open " + image.string());
    return file;
}

// The record of `name` in the image's root directory: where it lies in the
// image, and the first byte of the file's data.
struct RootRecord {
    uint64_t recordOffset = 0;
    uint64_t dataOffset = 0;
};

RootRecord findRootRecord(std::fstream& file, const fs::path& image, const std::string& name) {
    auto readAt = [&](uint64_t offset, size_t count) {
        std::vector<uint8_t> bytes(count);
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        if (!file) throw std::runtime_error("short read in " + image.string());
        return bytes;
    };
    std::vector<uint8_t> descriptor = readAt(16 * 2048, 2048);
    // The root's own record lies at byte 156 of the descriptor, with its start sector at 2 and its
    // length at 10. The sector is widened before multiplying, since sector 2097152 already starts
    // at 4 GiB.
    uint64_t start = uint64_t{le32(&descriptor[156 + 2])} * 2048;
    uint64_t length = le32(&descriptor[156 + 10]);
    std::vector<uint8_t> directory = readAt(start, static_cast<size_t>(length));
    for (size_t p = 0; p < directory.size();) {
        uint8_t recordLength = directory[p];
        if (recordLength == 0) {
            // A zero length marks the unused end of a sector, because records don't cross sector
            // borders. From p = 2010 the walk goes on at 2048.
            p = (p / 2048 + 1) * 2048;
            continue;
        }
        std::string identifier(reinterpret_cast<const char*>(&directory[p + 33]), directory[p + 32]);
        if (identifier == name || identifier == name + ";1")
            return {start + p, uint64_t{le32(&directory[p + 2])} * 2048};
        p += recordLength;
    }
    throw std::runtime_error("no " + name + " in the root of " + image.string());
}

void writeAt(std::fstream& file, const fs::path& image, uint64_t offset, const uint8_t* bytes, size_t count) {
    // The seek is also what lets a stream that has just been read be written. Flushing here makes
    // a failed write show up now and not unnoticed at closing.
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (!file.flush()) throw std::runtime_error("can't write " + image.string());
}

// Writes a both-endian 32-bit field at `field` bytes into the record of
// `name` in the image's root directory.
void setRecordField(const fs::path& image, const std::string& name, size_t field, uint32_t value) {
    std::fstream file = openImage(image);
    RootRecord record = findRootRecord(file, image, name);
    uint8_t both[8];
    // Fills the little-endian half from the front and the big-endian half from the back. 0x1800
    // becomes 00 18 00 00 00 00 18 00, so both halves agree whichever one a reader uses.
    for (int i = 0; i < 4; ++i) {
        both[i] = static_cast<uint8_t>(value >> (8 * i));
        both[7 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
    writeAt(file, image, record.recordOffset + field, both, sizeof both);
}

}  // namespace

void setRecordedSize(const fs::path& image, const std::string& name, uint32_t size) {
    setRecordField(image, name, 10, size);
}

void setRecordedExtent(const fs::path& image, const std::string& name, uint32_t extent) {
    setRecordField(image, name, 2, extent);
}

// The recorded size is neither consulted nor changed, so the caller must keep `offset` plus the
// byte count within the file.
void overwriteRootFile(const fs::path& image, const std::string& name, uint64_t offset,
                       const std::vector<uint8_t>& bytes) {
    std::fstream file = openImage(image);
    RootRecord record = findRootRecord(file, image, name);
    writeAt(file, image, record.dataOffset + offset, bytes.data(), bytes.size());
}

std::string md5sumOf(const std::vector<uint8_t>& bytes) {
    TempDir work;
    writeFile(work / "bytes", bytes);
    // The argument is a path, so this calls the overload for host files, not itself.
    return md5sumOf(work / "bytes");
}

}  // namespace quorvex::test
