// Small fake game images for tests: a disc image with the executable and the
// nine containers of the released game, each container a CVM (a 6,144-byte
// header starting with "CVMH", then an ISO 9660 image). Images are made by
// xorriso from files staged on the host, so our reader is tested against a
// real writer; on a host without xorriso (Windows) by the tests' own writer
// of support/iso_builder.h. Contents are deterministic pseudo-random bytes
// unless a test puts its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::test {

// A file of an image: its path inside the image ("OV_PDVD_BTL_US.OVL",
// "DIR/FILE.BIN"; upper-case names as the disc records them) and its bytes.
struct FakeFile {
    std::string path;
    std::vector<uint8_t> bytes;
};

// A container file of the disc's root and the files inside it.
struct FakeContainer {
    std::string file;  // "TO7ROOT.CVM"
    std::vector<FakeFile> files;
};

struct FakeGameImage {
    std::vector<FakeFile> files;            // files of the disc's root
    std::vector<FakeContainer> containers;  // each written as a CVM in the disc's root

    // The container of that file name; a test failure when there is none.
    FakeContainer& container(const std::string& file);
    // The file of that path in the disc's root, or in a container when the
    // path starts with its mount name ("root/OV_PDVD_BTL_US.OVL"); a test
    // failure when there is none.
    FakeFile& file(const std::string& path);
    void removeContainer(const std::string& file);
};

// The released North American layout in miniature: "SLUS_213.86" in the
// root, the nine containers with a few files each, among them the four
// overlays the input check digests ("root/OV_PDVD_*_US.OVL") and
// "btl/BTL_USU.BIN".
FakeGameImage orrathelImage();

// Deterministic pseudo-random bytes.
std::vector<uint8_t> patternBytes(size_t size, uint32_t seed);

// An ISO 9660 image of a host directory, made by xorriso (or the tests' own
// writer where there is no xorriso).
void buildIso(const std::filesystem::path& directory, const std::filesystem::path& image);
// A CVM container of the given files.
void buildCvm(const std::vector<FakeFile>& files, const std::filesystem::path& cvm);
// The whole disc image. Optionally padded with a sparse tail to
// `minimumSize` bytes (a large image that costs no disc space or time).
void buildGameImage(const FakeGameImage& image, const std::filesystem::path& out, uint64_t minimumSize = 0);

// Rewrites the recorded size of the file `name` of the image's root
// directory (both byte orders) without touching its data: a file can claim
// any size without the bytes being there. Parses the image independently of
// the system's reader.
void setRecordedSize(const std::filesystem::path& image, const std::string& name, uint32_t size);
// The same for the recorded start sector.
void setRecordedExtent(const std::filesystem::path& image, const std::string& name, uint32_t extent);

// Writes `bytes` over the data of the file `name` of the image's root
// directory, `offset` bytes into it (a damaged container header, say).
void overwriteRootFile(const std::filesystem::path& image, const std::string& name, uint64_t offset,
                       const std::vector<uint8_t>& bytes);

// The digest md5sum gives for a host file, as 32 lower-case hex digits (on
// Windows the system's own MD5, CNG's).
std::string md5sumOf(const std::filesystem::path& file);
// The same for bytes (written to a temporary file first).
std::string md5sumOf(const std::vector<uint8_t>& bytes);

}  // namespace quorvex::test
