/*
 * Builds one disc image and one translation folder from generated content on first request, then
 * lends both to tests. The in-memory files become one container image per mount, each wrapped and
 * placed in an outer disc, and the result is kept for the process. A ScriptSampleRun points the
 * shared FS state at that data and closes the images before its own directory goes. The sample
 * folder is common to all runs, so changed files go into a copy.
 */
#include "support/script_sample.h"

#include <fstream>
#include <stdexcept>

#include "support/game_image.h"
#include "support/iso_builder.h"
#include "util/tocommon/work_area.h"
#include "util/vfs/directory.h"

namespace quorvex::test {

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytesOf(const mkgame::FileData& data) {
    std::vector<uint8_t> bytes = data.bytes;
    std::vector<uint8_t> random = patternBytes(static_cast<size_t>(data.randomSize), data.randomSeed);
    bytes.insert(bytes.end(), random.begin(), random.end());
    return bytes;
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("can't write " + path.string());
}

ScriptSample make() {
    ScriptSample sample;
    mkgame::Options options;
    sample.game.options = options;
    mkgame::addScriptContent(sample.game);

    // Static because the returned paths point into it: a local directory would be deleted on
    // return.
    static TempDir home;
    sample.image = home / "english.iso";
    sample.translation = home / "translation";

    IsoTree disc = IsoTree::dir("", {});
    for (const OrrathelMount& mount : orrathelMounts) {
        IsoTree container = IsoTree::dir("", {});
        uint64_t room = 0;
        // The slash keeps a mount from also taking files of another mount whose name merely starts
        // the same.
        const std::string prefix = std::string(mount.name) + "/";
        for (const mkgame::ImageFile& file : sample.game.image) {
            if (file.path.compare(0, prefix.size(), prefix) != 0) continue;
            std::string name = file.path.substr(prefix.size());
            if (name.find('/') != std::string::npos) throw std::runtime_error("nested sample file " + file.path);
            container.children.push_back(IsoTree::file(name + ";1", bytesOf(file.data)));
            room += file.roomAfter;
        }
        // Rounds the free room up to whole 2048-byte sectors: 2049 bytes give 2, and 0 stays 0.
        IsoImage image = buildIsoImage(container, 0, static_cast<uint32_t>((room + 2047) / 2048));
        disc.children.push_back(IsoTree::file(std::string(mount.file) + ";1", withCvmHeader(image.bytes)));
    }
    for (const mkgame::ImageFile& file : sample.game.image)
        if (file.path.find('/') == std::string::npos)
            disc.children.push_back(IsoTree::file(file.path + ";1", bytesOf(file.data)));
    writeBytes(sample.image, buildIsoImage(disc).bytes);
    for (const auto& [path, bytes] : sample.game.translation) writeBytes(sample.translation / path, bytes);
    return sample;
}

}  // namespace

const ScriptSample& scriptSample() {
    static const ScriptSample sample = make();
    return sample;
}

ScriptSampleRun::ScriptSampleRun() : sample(scriptSample()), dir(true) {
    FS::initialise(std::make_shared<Directory>(sample.translation.string()));
}

// The body runs before `dir` is destroyed, so the images are closed before their directory is
// deleted.
ScriptSampleRun::~ScriptSampleRun() { close(); }

void ScriptSampleRun::open(const std::string& output) {
    FS::openInput(sample.image.string());
    FS::openOutput(sample.image.string(), output);
}

void ScriptSampleRun::close() {
    if (FS::input) FS::closeImage(FS::input);
    if (FS::output) FS::closeImage(FS::output);
}

void ScriptSampleRun::usePatch(const std::map<std::string, std::vector<uint8_t>>& changes) {
    const fs::path copy = dir / "patch";
    // A second call starts from the sample again, without the files an earlier call changed.
    fs::remove_all(copy);
    fs::copy(sample.translation, copy, fs::copy_options::recursive);
    for (const auto& [path, bytes] : changes) writeBytes(copy / path, bytes);
    FS::patch = std::make_shared<Directory>(copy.string());
}

}  // namespace quorvex::test
