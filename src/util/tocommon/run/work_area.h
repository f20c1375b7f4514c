// The process-wide registry of the file trees every job works on: the input
// and output image sets, the work directory "temp" and the patch archive.
//
// An image set is the disc image (an Iso over the image file) with the
// game's nine containers mounted inside it, so that "SLUS_213.86" names a
// file of the disc and "root/OV_PDVD_BTL_US.OVL" a file inside TO7ROOT.CVM.
//
// Threads: input, output and temp belong to the thread that runs the jobs
// (the patch thread, or the user-interface thread in command-line mode).
// The patch archive is shared by three threads; see archiveLock.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/vfs/directory.h"

namespace quorvex {

class BackgroundCopy;
class CopyPace;
class Iso;

class FS {
public:
    static ContainerPtr input;
    static ContainerPtr output;
    static std::shared_ptr<Directory> temp;
    static ContainerPtr patch;

    // Prepares the work area at program start, once the patch archive has
    // been unpacked (the embedded archive's module initialiser sets
    // FS::patch before the program entry runs) and the working directory
    // has been settled, because everything here is relative to it: creates
    // "temp", "logs", "temp/map", "temp/se", "temp/btl" and "temp/root", in
    // this order, ignoring any failure (typically: it exists), and installs
    // the work directory and empty image-set placeholders. FS::patch stays
    // as start-up left it.
    static void initialise();
    // The same, with `patchRoot` as the patch archive (the toolbox, tests).
    static void initialise(ContainerPtr patchRoot);
    // The work area's folders, made again at the start of every run (a
    // window stays open across runs, and the folders may have been deleted
    // since): "temp", "logs", "temp/map", "temp/se", "temp/btl" and
    // "temp/root", failures ignored; `temp` becomes a fresh node over
    // "temp", so nothing listed before is taken as still there.
    static void makeWorkFolders();

    // Opens the disc image at `path` and mounts its nine containers in the
    // order of orrathelMounts. A container that can't be mounted is left out
    // with a line "FS.setOrrathelIsos::error(...)" on standard output, and
    // the others are mounted all the same; a path through the missing mount
    // fails with that reason, which names the container and the image.
    // readOnly: read through an 8,192-byte buffer; otherwise read-write and
    // unbuffered, and an open failure gets " (for write)" appended.
    static ContainerPtr setOrrathelIsos(const std::string& path, bool readOnly);
    // Releases the previous input set, then opens `path` read-only.
    static void openInput(const std::string& path);
    // Refuses a destination that names the source (checkDistinct) before
    // anything else. Releases the previous output set; duplicates `source` into
    // `destination` when the destination is missing, has another size or
    // holds an unfinished copy; then opens the destination read-write.
    // Where the file system shares extents the whole file is cloned at once
    // (progress stage "Duplicando iso"); otherwise the destination is made
    // at its full size and a background copy fills it while the jobs edit
    // it through the output set (see background_copy.h), resuming an
    // unfinished copy of the same source.
    static void openOutput(const std::string& source, const std::string& destination);
    // Waits until the output set's background copy, if it has one, is
    // complete, with the progress stage "Duplicando iso" going to 100 and
    // a cancel check after every piece; the copy's failure is this
    // function's error. Also waits until the patch archive is unpacked
    // whole, its error being this function's. A run is not done before this.
    static void finishOutput();
    // The copy alone: `source` into `destination` (created or truncated)
    // as openOutput makes it, and the wait for it (the benchmark's copy).
    static void duplicate(const std::string& source, const std::string& destination);
    // Paces the background copies started from now on (tests); null: as
    // fast as the host copies.
    static std::shared_ptr<CopyPace> copyPace;

private:
    // Starts the copy of `source` into `destination`, fresh or resumed
    // from its record; null when the whole file was cloned.
    static std::shared_ptr<BackgroundCopy> startCopy(const std::string& source, const std::string& destination,
                                                     bool resume);
    static void waitForCopy(BackgroundCopy& copy);

public:
    // Fails with "El archivo de origen y de destino no debe coincidir." when
    // both paths name one file: equal once made absolute, or one file to the
    // file system (links, and letter case where names ignore it).
    static void checkDistinct(const std::string& source, const std::string& destination);

    // The length of the disc image file behind an image set.
    static uint64_t imageSize(const ContainerPtr& imageSet);
    // Closes the disc image file behind an image set, if it is one.
    static void closeImage(const ContainerPtr& imageSet);

    // Appends "tag(number):detail" and CR LF to "logs/action.log", which the
    // first call of the process creates (truncates). One thread at a time.
    static void actionLog(std::string_view tag, int number, std::string_view detail);

    static std::FILE* actionLogFile;

    // The patch archive is read by the user-interface, version-check and
    // patch threads, and every entry reads the one shared archive stream:
    // each open-and-read of an archive entry holds this lock.
    static std::recursive_mutex archiveLock;
    // The archive lock for reading `member`, taken once the member's bytes
    // are unpacked (waitForEntryBytes): a thread waiting for bytes further
    // on holds no lock, and the others go on reading what is there.
    static std::unique_lock<std::recursive_mutex> lockPatchFor(const FileContainer& member);
    // An archive entry's bytes, read under the archive lock.
    static std::vector<uint8_t> readPatch(std::string_view path);
};

// One mount of an image set: the name it is reached by and the container
// file in the disc image's root.
struct OrrathelMount {
    const char* name;
    const char* file;
};
// In mounting order.
inline constexpr std::array<OrrathelMount, 9> orrathelMounts{{
    {"npc", "TO7NPC.CVM"},
    {"btl", "VI7REZ.ARO"},
    {"ev", "TO7EV.CVM"},
    {"map", "TO7MAP.CVM"},
    {"mov", "TO7MOV.CVM"},
    {"bgm", "TO7BGM.CVM"},
    {"root", "TO7ROOT.CVM"},
    {"se", "TO7SE.CVM"},
    {"field", "TO7FIELD.CVM"},
}};

// Where a thread puts files made ahead of their job's turn: beside the
// directory of the staged ones, under its name with ".ahead" ("temp/map",
// "temp/map.ahead"), so that nothing half made or never taken is ever
// staged. The job gives a file it takes its staged name by a rename.
class AheadDirectory {
public:
    // Beside `staged`; what a killed run left there is removed.
    void reset(const std::filesystem::path& staged);
    // Removes the directory and what was not taken.
    void remove();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path fileFor(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// The disc image at `path`, read-only, with the one container of the mount
// `name` mounted as the run's input set has it: an image set of its own for
// a thread that reads the input ahead of the jobs.
ContainerPtr openImageSetWith(const std::string& path, std::string_view name);

// The modified ("UNDUB") image carries the Japanese voices, which make its
// TO7EV.CVM larger than this many bytes; the released one is smaller.
inline constexpr int64_t kUndubEventSize = 800'000'000;
// FS.input is an UNDUB image: its TO7EV.CVM is larger than kUndubEventSize.
bool isUndub();

// The movie packs beside the program (in the working directory of a run):
// one for the released image, one for an UNDUB image.
inline constexpr const char* kMoviePack = "quorvex-movies.pak";
inline constexpr const char* kMoviePackUndub = "quorvex-movies-undub.pak";

}  // namespace quorvex
