// Reading the script content of an image set back with the system's own
// readers (game compression, FPS2, FPS3, SB7), and reading the sample
// translation as a translator writes it, so that tests can compare what a
// run left in the image with what the translation asks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/sample_game.h"
#include "util/vfs/file_container.h"

namespace quorvex::test {

// The texts of a script as the script reader decodes them.
struct ScriptTexts {
    std::vector<std::string> table;         // flattened table strings
    std::vector<std::string> instructions;  // string pushes, in order
};

// The strings are read up to the end of the file (a rewritten script keeps
// its old string-block size in the header).
ScriptTexts scriptTextsOf(std::vector<uint8_t> sb7);
// "map/" + fileName of the image set: unpacked, its member "sb7".
ScriptTexts mapScriptTexts(FileContainer& imageSet, const std::string& fileName);
// "se/CHT_%03d.SKT": unpacked, its member "CHTSC.SB7".
ScriptTexts skitScriptTexts(FileContainer& imageSet, int n);

// A file's bytes in any container tree.
std::vector<uint8_t> bytesAt(FileContainer& tree, const std::string& path);

// Translation files of the patch archive (FS.patch), read independently of
// the jobs: map and world-map line files (blanks trimmed, backslash-n a
// line break), skit line files (lines as they are), the dictionary
// (English text -> Spanish text, IDs in both files) and record-name files
// (record index -> name bytes; a later line wins).
std::vector<std::string> mapLineFile(const std::string& path);
std::vector<std::string> skitLineFile(const std::string& path);
std::map<std::string, std::string> dictionary();
std::map<int, std::string> recordNames(const std::string& path);
bool patchHas(const std::string& path);

// FS.patch on a copy of the run's translation in its working directory
// ("patch"), with these files replaced or added.
void useTranslationWith(const SampleRun& run, const std::map<std::string, std::vector<uint8_t>>& changes);
// The md5sum digest of the run's output image, closed for the digest and
// opened again afterwards.
std::string outputDigest(SampleRun& run);

// The names of the files of a container of the image set, in order.
std::vector<std::string> containerFiles(FileContainer& imageSet, const std::string& mount);

}  // namespace quorvex::test
