/*
 * Puts the sample game together in memory and writes it out as a folder. The content steps fill
 * one SampleGame with image files, translation files and movies; filler then brings the file
 * counts and sizes up to the chosen scale. A path's first component decides where an image file
 * goes: without a slash it lies on the disc itself, otherwise in the container of that mount.
 * Writing turns each mount into an ISO image nested in the disc image, then adds the translation
 * folder, two movie packs, the digest list and a readme. Filler must come last, because it
 * measures what is already there.
 */
#include "mkgame/sample_game.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "mkgame/file_data.h"
#include "mkgame/iso_writer.h"
#include "util/iso.h"
#include "util/pfs.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/file_stream.h"

namespace quorvex::mkgame {

// Wraps literal bytes in a FileData and leaves the check for duplicates to the other overload.
ImageFile& SampleGame::add(std::string path, std::vector<uint8_t> bytes, uint64_t roomAfter) {
    FileData data;
    data.bytes = std::move(bytes);
    return add(std::move(path), std::move(data), roomAfter);
}

ImageFile& SampleGame::add(std::string path, FileData data, uint64_t roomAfter) {
    // Tested before `path` is moved from. A second file of the same path is an error and never
    // replaces the first.
    if (find(path)) throw std::invalid_argument("sample game: '" + path + "' added twice");
    image.push_back(ImageFile{std::move(path), std::move(data), roomAfter});
    return image.back();
}

void SampleGame::addTranslation(const std::string& path, std::vector<uint8_t> bytes) {
    // emplace leaves an existing entry alone and reports false, so a duplicate is noticed and not
    // overwritten.
    if (!translation.emplace(path, std::move(bytes)).second)
        throw std::invalid_argument("sample translation: '" + path + "' added twice");
}

// Takes the characters as they are: no terminator is added and line ends are not converted.
void SampleGame::addTranslation(const std::string& path, const std::string& text) {
    addTranslation(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// For files that must be there: a missing one throws, where find returns a null pointer.
ImageFile& SampleGame::file(const std::string& path) {
    for (ImageFile& f : image)
        if (f.path == path) return f;
    throw std::out_of_range("sample game: no file '" + path + "'");
}

const ImageFile* SampleGame::find(const std::string& path) const {
    for (const ImageFile& f : image)
        if (f.path == path) return &f;
    return nullptr;
}

// "bgm/BGM_000.STR" gives "bgm" and "SYSTEM.CNF" gives an empty string. An unknown first component
// throws, so a mistyped mount can't silently drop a file from the image.
std::string mountOf(const std::string& path) {
    size_t slash = path.find('/');
    if (slash == std::string::npos) return {};
    std::string mount = path.substr(0, slash);
    for (const OrrathelMount& m : orrathelMounts)
        if (mount == m.name) return mount;
    throw std::invalid_argument("sample game: '" + path + "' is neither a file of the disc nor behind a mount");
}

// Rounds data and room up to sectors separately, as IsoWriter lays them out: with 2,048-byte
// sectors, 3,000 bytes with 1 byte of room count as 4,096 + 2,048. Descriptors, path tables and
// directories are not included. An empty mount selects the files that lie on the disc itself.
uint64_t containerContentSize(const SampleGame& game, const std::string& mount) {
    uint64_t total = 0;
    for (const ImageFile& f : game.image) {
        if (mountOf(f.path) != mount) continue;
        total += (f.data.size() + kIsoSectorSize - 1) / kIsoSectorSize * kIsoSectorSize;
        total += (f.roomAfter + kIsoSectorSize - 1) / kIsoSectorSize * kIsoSectorSize;
    }
    return total;
}

size_t containerFileCount(const SampleGame& game, const std::string& mount) {
    return static_cast<size_t>(std::count_if(game.image.begin(), game.image.end(),
                                             [&](const ImageFile& f) { return mountOf(f.path) == mount; }));
}

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// The image the full scale aims at: about a DVD's worth of data.
constexpr uint64_t kFullImageSize = 4'500'000'000ull;
// No container of the full image grows beyond this, far enough from the
// 4 GiB a directory record can describe.
constexpr uint64_t kFullContainerLimit = 1'900'000'000ull;
// The event container of an image that is not UNDUB stays below this, well
// under the size that tells an UNDUB image.
constexpr uint64_t kReleasedEventLimit = 760'000'000ull;
// The root container holds this many files, as the released one does.
constexpr size_t kRootFileCount = 209;

// A seed of its own for every filler file, varying with the game's seed.
uint32_t fillerSeed(const Options& options, uint32_t salt) {
    // Unsigned arithmetic wraps on purpose. The factor of `salt` is odd, so within one game two
    // different salts never give the same seed.
    return options.seed * 0x9E3779B1u + salt * 0x85EBCA77u + 0x27D4EB2Fu;
}

// Records just a size and a seed and leaves `bytes` empty, so gigabytes of filler take no memory
// here.
FileData randomData(uint32_t seed, uint64_t size) {
    FileData data;
    data.randomSize = size;
    data.randomSeed = seed;
    return data;
}

// SYSTEM.CNF names this file, so it must agree with the renaming in makeSampleGame.
const char* executableName(const Options& options) { return options.japanese ? "SLPS_255.86" : "SLUS_213.86"; }

// Tops up what the content steps left: the boot file, the root container's file count and, at the
// full scale, the total size. Names already in use are kept and skipped over. Salts start at 1000
// for root data, 2000 for short music and 3000 for the large tracks, which keeps their contents
// apart.
void addFiller(SampleGame& game) {
    const Options& options = game.options;
    const bool full = options.scale == Scale::Full;

    // The boot file of the disc, naming the executable.
    if (!game.find("SYSTEM.CNF")) {
        std::string cnf =
            std::string("BOOT2 = cdrom0:\\") + executableName(options) + ";1\r\nVER = 1.00\r\nVMODE = NTSC\r\n";
        game.add("SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end()));
    }

    // Root files no job reads, up to the released count.
    size_t rootFiles = containerFileCount(game, "root");
    // `n` moves on for each name tried but rootFiles only for files added, so a name already taken
    // doesn't reduce the final count.
    for (uint32_t n = 0; rootFiles < kRootFileCount; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "root/SYS%03u.DAT", n);
        if (game.find(name)) continue;
        // Sizes vary in eight steps: 1,024 to 4,608 bytes at the tiny scale, 96 to 544 KiB at the
        // full one.
        const uint64_t size = (full ? 96 * 1024 : 1024) + (fillerSeed(options, n) % 8) * (full ? 64 * 1024 : 512);
        game.add(name, randomData(fillerSeed(options, 1000 + n), size));
        ++rootFiles;
    }

    // Music: a few short tracks at the tiny scale; at the full scale music
    // (then voice and movie data no job reads) fills the image to about a
    // DVD's size, no container beyond kFullContainerLimit.
    if (!full) {
        for (uint32_t n = 0; n < 8; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "bgm/BGM_%03u.STR", n);
            game.add(name, randomData(fillerSeed(options, 2000 + n), 16 * 1024 + n * 2048));
        }
        return;
    }
    uint64_t total = 0;
    for (const OrrathelMount& m : orrathelMounts) total += containerContentSize(game, m.name);
    total += containerContentSize(game, "");
    // The comparison avoids an unsigned wrap when the content alone already exceeds the target.
    uint64_t missing = total < kFullImageSize ? kFullImageSize - total : 0;
    // The order is a priority: each container takes as much of the missing size as its limit
    // allows, and the next gets what is left.
    const struct {
        const char* mount;
        const char* pattern;
        uint64_t track;
    } fills[] = {{"bgm", "bgm/BGM_%03u.STR", 24 * kMiB},
                 {"ev", "ev/VOICE_%03u.STR", 32 * kMiB},
                 {"mov", "mov/EXTRA_%03u.PSS", 64 * kMiB}};
    uint32_t salt = 3000;
    for (const auto& fill : fills) {
        const uint64_t limit =
            std::string(fill.mount) == "ev" && !options.undub ? kReleasedEventLimit : kFullContainerLimit;
        uint64_t used = containerContentSize(game, fill.mount);
        // A container already at its limit gets nothing; subtracting without the test would wrap
        // around.
        uint64_t budget = used < limit ? std::min(missing, limit - used) : 0;
        // Stopping below one sector keeps the rounded size from becoming 0, which would loop
        // forever. A music budget of 1,900,000,000 bytes gives 75 tracks of 24 MiB, one of
        // 12,562,432 bytes, and 768 bytes left over.
        for (uint32_t n = 0; budget >= kIsoSectorSize; ++n) {
            char name[48];
            std::snprintf(name, sizeof name, fill.pattern, n);
            if (game.find(name)) continue;
            // Rounded down to whole sectors, so that `budget` and `missing` fall by exactly the
            // space the file takes.
            uint64_t size = std::min(budget, fill.track) / kIsoSectorSize * kIsoSectorSize;
            game.add(name, randomData(fillerSeed(options, salt++), size));
            budget -= size;
            missing -= size;
        }
    }
}

// The free space a container keeps after its last file: the two containers
// that are repacked whole (root and map) get room for their translations
// to grow; TO7EV.CVM of an undub image is made larger than the released one
// (the Japanese voices), with zero sectors.
uint64_t roomAtEnd(const std::string& mount, uint64_t contentSize) {
    // 10 MiB of content gets 5 + 1 = 6 MiB of room; the other containers get a fixed 64 KiB.
    if (mount == "root" || mount == "map") return contentSize / 2 + kMiB;
    return 64 * 1024;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered data may reach the disk only on closing, so the stream is checked after that and
    // not before.
    out.close();
    if (!out) throw std::runtime_error("can't write '" + path.string() + "'");
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("can't write '" + path.string() + "'");
}

// Describes all containers first and produces their bytes in the single disc.write below, so no
// container is ever held whole in memory or in a file of its own.
void writeImage(const SampleGame& game, const std::filesystem::path& path) {
    IsoWriter disc("ORRATHEL");
    // The disc's sources refer to these writers until disc.write returns. Holding them by pointer
    // keeps their addresses fixed while the vector grows.
    std::vector<std::unique_ptr<IsoWriter>> containers;
    for (const ImageFile& f : game.image)
        if (mountOf(f.path).empty()) disc.add(f.path, sourceOf(f.data), f.roomAfter);
    for (const OrrathelMount& m : orrathelMounts) {
        // The volume is named after the container's file, without the extension.
        std::string volume(m.file);
        volume = volume.substr(0, volume.find('.'));
        auto container = std::make_unique<IsoWriter>(volume);
        // The slash belongs to the prefix, so that a mount can't match another one whose name
        // merely begins the same way.
        const std::string prefix = std::string(m.name) + "/";
        for (const ImageFile& f : game.image)
            if (f.path.compare(0, prefix.size(), prefix) == 0)
                container->add(f.path.substr(prefix.size()), sourceOf(f.data), f.roomAfter);
        container->setRoomAtEnd(roomAtEnd(m.name, containerContentSize(game, m.name)));
        if (std::string(m.name) == "ev" && game.options.undub) {
            // Asking for the size fixes the container's layout; the room at its end may still
            // change, as that moves no extent.
            const uint64_t size = kCvmHeaderSize + container->size();
            const uint64_t wanted = static_cast<uint64_t>(kUndubEventSize) + kMiB;
            // setRoomAtEnd replaces the room and doesn't add to it. `size` already includes 64 KiB
            // of room, so those are added back: the container ends up `wanted` bytes long, rounded
            // up to a sector, which is 1 MiB over kUndubEventSize.
            if (size < wanted) container->setRoomAtEnd(wanted - size + roomAtEnd(m.name, 0));
        }
        // Must follow the last setRoomAtEnd, because the source announces the size it finds here.
        disc.add(m.file, cvmSource(*container));
        containers.push_back(std::move(container));
    }
    // Written under a temporary name and renamed when finished, so a failed run leaves no partial
    // image under the final name.
    const std::filesystem::path staged = path.string() + ".part";
    FileSink sink(staged);
    disc.write(sink);
    sink.finish();
    std::filesystem::rename(staged, path);
}

void writeTranslation(const SampleGame& game, const std::filesystem::path& dir) {
    // Deletes the whole folder, whatever it holds, so that files of an earlier run with other
    // options don't remain among the new ones.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& [path, bytes] : game.translation) {
        // Refuses a leading slash and two dots anywhere in the path, so a harmless name such as
        // "A..B" is refused too.
        if (path.empty() || path.front() == '/' || path.find("..") != std::string::npos)
            throw std::invalid_argument("sample translation: bad path '" + path + "'");
        const std::filesystem::path target = dir / path;
        std::filesystem::create_directories(target.parent_path());
        writeBytes(target, bytes);
    }
}

// A movie pack: every entry with its parent directories before it,
// scrambled as the movie job descrambles it.
void writeMoviePack(const std::map<std::string, FileData>& movies, const std::filesystem::path& path) {
    std::vector<PfsInput> inputs;
    std::vector<std::string> directories;
    for (const auto& [name, data] : movies) {
        // For "a/b/c.pss" this adds "a", then "a/b", and leaves the file itself to the code below.
        // Directories that an earlier movie brought in are skipped.
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            std::string directory = name.substr(0, slash);
            if (std::find(directories.begin(), directories.end(), directory) != directories.end()) continue;
            directories.push_back(directory);
            inputs.push_back(PfsInput{directory, true, 0, {}});
        }
        // A pointer to the map's element, since a lambda can't capture a structured binding in
        // C++17. The movies must stay unchanged until writePFS has opened and read them.
        const FileData* content = &data;
        inputs.push_back(
            PfsInput{name, false, data.size(), [content] { return std::make_shared<FileDataStream>(*content); }});
    }
    StreamPtr file = FileStream::createStaged(path);
    // Sits between the pack writer and the file, so writePFS handles plain data and the scrambling
    // happens on the way out.
    auto target = std::make_shared<MovieEnCrypt>(file);
    writePFS(*target, inputs);
    target->flush();
    target->close();
}

std::string readme(const SampleGame& game) {
    const Options& o = game.options;
    std::string text =
        "Orrathel sample game\n"
        "====================\n\n"
        "A synthetic English image of the game, made by quorvex-mkgame for tests, the demo and the\n"
        "benchmarks. It holds every file the translation jobs read, laid out as on the released disc,\n"
        "but none of the game itself.\n\n";
    text += "Made with: --seed " + std::to_string(o.seed) + " --scale " + (o.scale == Scale::Full ? "full" : "tiny") +
            (o.undub ? " --undub" : "") + (o.japanese ? " --japanese" : "") + "\n\n";
    text +=
        "  english.iso               the disc image: the executable and the nine CVM containers\n"
        "  translation/              the sample translation, laid out as the patch archive holds it\n"
        "  quorvex-movies.pak        the movie pack for the released image\n"
        "  quorvex-movies-undub.pak  the movie pack for an UNDUB image\n"
        "  digests.txt               the accepted MD5 digests of the checked files\n\n";
    text += "Made on purpose (the cases the jobs warn about or refuse):\n";
    // Keeps the section from standing empty under its heading.
    if (game.deliberateGaps.empty()) text += "  (none)\n";
    for (const std::string& gap : game.deliberateGaps) text += "  - " + gap + "\n";
    return text;
}

}  // namespace

// The files the input check digests, in its report order.
const std::vector<std::string>& checkedFiles() {
    // Built on the first call and shared afterwards, so the returned reference stays valid.
    static const std::vector<std::string> files = {"SLUS_213.86", "root/OV_PDVD_BTL_US.OVL",
                                                   "root/OV_PDVD_FIELD_US.OVL", "root/OV_PDVD_SFD_US.OVL",
                                                   "root/OV_PDVD_SKIT_US.OVL"};
    return files;
}

std::string digestList(const SampleGame& game) {
    std::string text =
        "# The accepted MD5 digests of the sample game's checked files: container path,\n"
        "# white space, one or more digests (the first is the one a failure names).\n";
    for (const std::string& path : checkedFiles()) {
        const ImageFile* f = game.find(path);
        // The Japanese executable is found under its own name, but its digest is still listed
        // under the path from checkedFiles.
        if (!f && path == "SLUS_213.86") f = game.find("SLPS_255.86");
        if (!f) {
            // A missing file becomes a comment line in the list and not an error.
            text += "# " + path + ": not in this image\n";
            continue;
        }
        text += path + " " + md5Hex(f->data) + "\n";
    }
    return text;
}

// The order matters: the executable is renamed after the content steps, which know it by its
// English name, and before the filler, which counts and measures the finished set.
SampleGame makeSampleGame(const Options& options) {
    SampleGame game;
    game.options = options;
    addExecutableContent(game);
    addScriptContent(game);
    addBattleContent(game);
    if (options.japanese) {
        for (ImageFile& f : game.image)
            if (f.path == "SLUS_213.86") f.path = "SLPS_255.86";
    }
    addFiller(game);
    return game;
}

// The steps run in this order without undoing earlier ones: if the translation fails, for example,
// the new image stays in the folder. Existing files are replaced.
void writeSampleGame(const SampleGame& game, const std::filesystem::path& outDir) {
    std::filesystem::create_directories(outDir);
    writeImage(game, outDir / "english.iso");
    writeTranslation(game, outDir / "translation");
    writeMoviePack(game.movies, outDir / kMoviePack);
    writeMoviePack(game.moviesUndub, outDir / kMoviePackUndub);
    writeText(outDir / "digests.txt", digestList(game));
    writeText(outDir / "README.txt", readme(game));
}

}  // namespace quorvex::mkgame
