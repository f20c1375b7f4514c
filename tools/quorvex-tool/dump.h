// The translator's dump: the whole translation layout, the files the jobs
// read from the patch archive, filled with the English image's own texts
// and pictures, so that translators start from a complete folder and a
// folder embedded unchanged gives back the English game.
//
// Every area of the game has its own writer (dump_*.cpp); each reads the
// input image set (FS::input) and writes its files into a `DumpFolder`.
// Where a text can't be written in a form that the job's reader turns back
// into the same bytes, the writer says so with `DumpFolder::warn` and
// leaves the text out (the job then keeps the English bytes) or writes the
// nearest form, as the writer's comments tell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/vfs/stream.h"

namespace quorvex::tool {

// The folder being dumped. Files are written into a staging folder beside
// the final one, which takes the final name in `commit`; a dump that fails
// or is interrupted leaves nothing under the final name.
class DumpFolder {
public:
    // Refuses a final folder that exists and is not an empty directory.
    explicit DumpFolder(std::filesystem::path finalPath);
    ~DumpFolder();
    DumpFolder(const DumpFolder&) = delete;
    DumpFolder& operator=(const DumpFolder&) = delete;

    // `path` is relative, with "/" separators; names that come from the
    // image are checked to stay inside the folder. A file written twice is
    // an error (two areas claiming one file).
    void write(std::string_view path, std::span<const uint8_t> bytes);
    void write(std::string_view path, std::string_view text);
    // The whole stream, from its first byte, in blocks.
    void write(std::string_view path, Stream& source);
    // A folder, written even when nothing is written into it (a job reads
    // every file of it, none included).
    void folder(std::string_view path);

    // A text that can't round-trip: one line on standard output.
    void warn(const std::string& message);
    size_t warnings() const { return warnings_; }

    void commit();

    const std::filesystem::path& finalPath() const { return final_; }

private:
    // The host path of a relative path, checked; `claim`: as a file
    // written now (its folders made, a second claim refused).
    std::filesystem::path hostPath(std::string_view path, bool claim = true);

    std::filesystem::path final_;
    std::filesystem::path staging_;
    std::vector<std::string> written_;
    size_t warnings_ = 0;
    bool committed_ = false;
};

// Readers of the input image set shared by the areas.
std::vector<uint8_t> gameBytes(const std::string& path);
// A game-compressed file of the input image, decompressed.
std::vector<uint8_t> gameDecompressed(const std::string& path);
bool gameExists(const std::string& path);

// The areas, in the order of the jobs of a patch run.
void dumpExecutable(DumpFolder& out);
void dumpBattle(DumpFolder& out);
void dumpSkits(DumpFolder& out);
void dumpMisc(DumpFolder& out);
void dumpMapScripts(DumpFolder& out);
void dumpWorldMap(DumpFolder& out);
// The dictionary of instruction texts met by the map and world-map areas.
void dumpSystemTexts(DumpFolder& out);

}  // namespace quorvex::tool
