// The sample game's script content (maps, skits, zone animations, world
// map) as a disc image of its own, made once per test process: the nine
// containers as CVM files (those without script content empty), each
// container's free room at its end, and the sample translation as a
// folder. `ScriptSampleRun` gives a test a fresh working directory with
// FS.patch on that folder, FS.input on the image and FS.output on a
// duplicate of it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mkgame/sample_game.h"
#include "support/temp_dir.h"

namespace quorvex::test {

struct ScriptSample {
    mkgame::SampleGame game;
    std::filesystem::path image;        // the English image
    std::filesystem::path translation;  // the translation folder
};

// Made on first use; lives until the process ends.
const ScriptSample& scriptSample();

class ScriptSampleRun {
public:
    ScriptSampleRun();
    ~ScriptSampleRun();
    ScriptSampleRun(const ScriptSampleRun&) = delete;
    ScriptSampleRun& operator=(const ScriptSampleRun&) = delete;

    // Opens FS.input on the sample image and FS.output on `output` (relative
    // to the working directory; duplicated when missing).
    void open(const std::string& output = "out.iso");
    // Closes both images.
    void close();
    // FS.patch on a copy of the sample translation in the working directory
    // ("patch"), with these files replaced or added.
    void usePatch(const std::map<std::string, std::vector<uint8_t>>& changes);

    const ScriptSample& sample;
    TempDir dir;  // the working directory for the test's duration
};

}  // namespace quorvex::test
