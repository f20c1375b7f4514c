// The sample game: a synthetic English Orrathel image with everything the
// translation jobs read, laid out as the released disc, together with its
// sample translation (the files the jobs read from the patch archive) and
// the two movie packs.
//
// A `SampleGame` is assembled in memory by content providers, one per area
// of the game (executable and overlays; scripts, skits, zone animations and
// world map; battle data, enemies, miscellaneous root files, pictures and
// movies), and then written out by `writeSampleGame`: the disc image with
// its nine CVM containers, the translation folder, the packs and the digest
// list. Large files (movies, music at full scale) are described by a size
// and a seed instead of bytes, so the image is streamed, never held whole.
//
// Everything is deterministic: the same options give the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvex::mkgame {

enum class Scale { Tiny, Full };

struct Options {
    uint32_t seed = 1;
    Scale scale = Scale::Tiny;
    bool undub = false;     // TO7EV.CVM above 800,000,000 bytes, the undub pictures and pack
    bool japanese = false;  // "SLPS_255.86" in place of "SLUS_213.86" (the rejection path)
    // What another English image may differ in (for the dump's tests):
    // the names of the final battle's files ("btl/" + prefix + "00.DAT"),
    // and skits stored without room to spare, some of them with a string
    // that shares the tail of another (a rebuilt script gives it its own
    // copy, so the rebuilt skit can be larger than the one on the disc).
    std::string finalBattlePrefix = "EP039_";
    bool tightSkits = false;
};

// The bytes of one file: `bytes` as they are, followed by `randomSize`
// pseudo-random bytes made from `randomSeed` (movies, music, filler).
struct FileData {
    std::vector<uint8_t> bytes;
    uint64_t randomSize = 0;
    uint32_t randomSeed = 0;

    uint64_t size() const { return bytes.size() + randomSize; }
};

// One file of the image set. `path` is an image-set path: a file of the
// disc's root ("SLUS_213.86") or, behind a mount name of the mount table, a
// file inside that container ("root/OV_PDVD_BTL_US.OVL", "btl/BTL_USU.BIN",
// "map/DIR/NAME.PKG"); directories are made as the path needs them. Files
// of one container are laid out in the order they were added. `roomAfter`
// is the free space (in bytes, rounded up to whole sectors) left between
// the end of the file's data and the next extent, for the unbounded writes
// of files that grow.
struct ImageFile {
    std::string path;
    FileData data;
    uint64_t roomAfter = 0;
};

struct SampleGame {
    Options options;
    std::vector<ImageFile> image;
    // The sample translation: path inside the translation folder (as the
    // jobs open it in the patch archive, "exe/font.width") → bytes.
    std::map<std::string, std::vector<uint8_t>> translation;
    // Entries of "quorvex-movies.pak" and "quorvex-movies-undub.pak".
    std::map<std::string, FileData> movies;
    std::map<std::string, FileData> moviesUndub;
    // The cases made on purpose for the jobs' warnings and errors (a map
    // without a line file, a skit file shorter than its script, ...), one
    // line each, for the generator's README.
    std::vector<std::string> deliberateGaps;

    ImageFile& add(std::string path, std::vector<uint8_t> bytes, uint64_t roomAfter = 0);
    ImageFile& add(std::string path, FileData data, uint64_t roomAfter = 0);
    void addTranslation(const std::string& path, std::vector<uint8_t> bytes);
    void addTranslation(const std::string& path, const std::string& text);
    // The file of that image-set path; an error when there is none.
    ImageFile& file(const std::string& path);
    const ImageFile* find(const std::string& path) const;
};

// Content providers, each adding the files its jobs read and the sample
// translation they need. The executable and the four checked overlays are
// the same at every scale and seed.
void addExecutableContent(SampleGame& game);  // SLUS_213.86, the four overlays, "exe/..." translation
void addScriptContent(SampleGame& game);      // maps, skits, zone animations, world map
void addBattleContent(SampleGame& game);      // battle data, enemies, misc root files, pictures, movies

// The mount name of an image-set path ("root" for "root/X"), empty for a
// file of the disc's root; an error for a path behind no mount.
std::string mountOf(const std::string& path);
// The files of one container (empty mount: the disc's root), and the bytes
// they take in it (whole sectors, with the room after each).
size_t containerFileCount(const SampleGame& game, const std::string& mount);
uint64_t containerContentSize(const SampleGame& game, const std::string& mount);

// The files the input check digests, in its report order.
const std::vector<std::string>& checkedFiles();
// "digests.txt": one line per checked file, its container path, white
// space and its MD5 digest in hex; "#" starts a comment.
std::string digestList(const SampleGame& game);

// Every provider, then what no job reads (music, filler of the root
// container up to its 209 files, the boot file; at the full scale the data
// that brings the image to about 4.5 GB) so that the containers look like
// the released ones. With `japanese` the executable is "SLPS_255.86".
SampleGame makeSampleGame(const Options& options);

// Writes into `outDir`: "english.iso", "translation/", "quorvex-movies.pak",
// "quorvex-movies-undub.pak", "digests.txt" and "README.txt".
void writeSampleGame(const SampleGame& game, const std::filesystem::path& outDir);

}  // namespace quorvex::mkgame
