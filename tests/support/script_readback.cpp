/*
 * Reads scripts back out of an image set and reads the translation's text files, giving both as
 * plain strings that a test can compare. On the image side a file is fetched whole, decompressed,
 * opened as an archive and its script member decoded. On the translation side the files come
 * through FS::readPatch, so FS::patch must be set first. The last functions swap that translation
 * for a changed copy and take a digest of the output image.
 */
#include "support/script_readback.h"

#include <fstream>

#include "support/game_image.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/fps2.h"
#include "util/fps3.h"
#include "util/sb7.h"
#include "util/strings.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/directory.h"
#include "util/vfs/memory_stream.h"

namespace quorvex::test {

namespace {

// CR, LF and CR LF each end one line, and empty lines are kept. A last line without a break counts
// only if it has text: "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = static_cast<char>(bytes[i]);
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The translation's own readers trim and unescape with these (tested on
// their own): the texts read back must be the ones the jobs were given.
std::string trim(const std::string& text) { return std::string(trimmed(text)); }
std::string lineBreaks(const std::string& text) { return unescapeLineBreaks(text); }

// Lines of the form ID:text, cut at the first colon, so the text may hold colons of its own. Empty
// lines and those starting with "#### " are skipped; of two lines with the same ID the later wins.
std::map<std::string, std::string> dictionaryFile(const std::string& path) {
    std::map<std::string, std::string> entries;
    for (const std::string& raw : splitLines(FS::readPatch(path))) {
        std::string line = trim(raw);
        if (line.empty() || line.rfind("#### ", 0) == 0) continue;
        size_t colon = line.find(':');
        entries[line.substr(0, colon)] = lineBreaks(line.substr(colon + 1));
    }
    return entries;
}

}  // namespace

ScriptTexts scriptTextsOf(std::vector<uint8_t> sb7) {
    // A rewritten script keeps the string-block size it was read with, while
    // its strings run on to the end of the file: read them all.
    if (sb7.size() >= SB7Header::kSize) {
        // The header has the text offset at 0x50 and the string-block size at 0x4C. In a file of
        // 1000 bytes with its text at 600, the size becomes 400. An offset past the end leaves the
        // header as it was.
        const uint32_t textOffset = loadU32(sb7.data() + 0x50);
        if (textOffset <= sb7.size()) storeU32(sb7.data() + 0x4C, static_cast<uint32_t>(sb7.size() - textOffset));
    }
    SB7 script(std::make_shared<MemoryStream>(std::move(sb7)));
    ScriptTexts texts;
    for (const PatchString& s : script.tableStrings) texts.table.push_back(s.text);
    for (const PatchString& s : script.instructionStrings) texts.instructions.push_back(s.text);
    return texts;
}

std::vector<uint8_t> bytesAt(FileContainer& tree, const std::string& path) {
    ContainerPtr node = tree.get(path);
    std::vector<uint8_t> bytes = node->readAll();
    node->close();
    return bytes;
}

ScriptTexts mapScriptTexts(FileContainer& imageSet, const std::string& fileName) {
    auto unpacked = std::make_shared<MemoryStream>(tocomp::decompress(bytesAt(imageSet, "map/" + fileName)));
    Fps2Archive archive(unpacked);
    return scriptTextsOf(archive.get("sb7")->readAll());
}

ScriptTexts skitScriptTexts(FileContainer& imageSet, int n) {
    auto unpacked =
        std::make_shared<MemoryStream>(tocomp::decompress(bytesAt(imageSet, strprintf("se/CHT_%03d.SKT", n))));
    Fps3Archive archive(unpacked);
    return scriptTextsOf(archive.get("CHTSC.SB7")->readAll());
}

std::vector<std::string> mapLineFile(const std::string& path) {
    std::vector<std::string> lines;
    // Trimming comes before unescaping, so it sees the line as written. Empty lines stay in the
    // list, which keeps an index equal to the line's position in the file.
    for (const std::string& line : splitLines(FS::readPatch(path))) lines.push_back(lineBreaks(trim(line)));
    return lines;
}

std::vector<std::string> skitLineFile(const std::string& path) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(FS::readPatch(path))) lines.push_back(lineBreaks(line));
    return lines;
}

std::map<std::string, std::string> dictionary() {
    std::map<std::string, std::string> english = dictionaryFile("system.in");
    std::map<std::string, std::string> spanish = dictionaryFile("system.out");
    std::map<std::string, std::string> texts;
    // Joins the two files by ID, leaving out an ID that has no Spanish text. Where IDs share an
    // English text, the last in string order decides: "9" comes after "10".
    for (const auto& [id, text] : english)
        if (spanish.count(id)) texts[text] = spanish[id];
    return texts;
}

std::map<int, std::string> recordNames(const std::string& path) {
    std::map<int, std::string> names;
    for (const std::string& raw : splitLines(FS::readPatch(path))) {
        std::string line = trim(raw);
        if (line.empty()) continue;
        size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        // Drops one character at each end of the value without checking what it is: 12:"Sword"
        // gives record 12 the name Sword. An empty value makes substr throw, as a non-numeric
        // index does stoi.
        names[std::stoi(line.substr(0, colon))] = lineBreaks(value.substr(1, value.size() - 2));
    }
    return names;
}

bool patchHas(const std::string& path) {
    try {
        FS::readPatch(path);
        return true;
    } catch (const Error&) {
        // Only Error counts as absent; another exception reaches the caller.
        return false;
    }
}

std::vector<std::string> containerFiles(FileContainer& imageSet, const std::string& mount) {
    std::vector<std::string> names;
    for (const ContainerPtr& child : imageSet.get(mount)->children())
        if (!child->name.empty()) names.push_back(child->name);
    return names;
}

void useTranslationWith(const SampleRun& run, const std::map<std::string, std::vector<uint8_t>>& changes) {
    namespace fs = std::filesystem;
    const fs::path copy = run.dir() / "patch";
    // Starts from a fresh copy, so changes from an earlier call don't carry over. The sample's own
    // translation is shared by the tests of the process and is only read here.
    removeAll(copy);
    fs::copy(run.game.translation, copy, fs::copy_options::recursive);
    for (const auto& [path, bytes] : changes) {
        fs::create_directories((copy / path).parent_path());
        std::ofstream out(copy / path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    FS::patch = std::make_shared<Directory>(copy.string());
}

std::string outputDigest(SampleRun& run) {
    // The image is finished and closed before the digest is taken from the file on disk, then
    // reopened so that the run can go on using FS::output.
    FS::finishOutput();
    FS::closeImage(FS::output);
    std::string digest = md5sumOf(run.outputImage());
    run.reopenOutput();
    return digest;
}

}  // namespace quorvex::test
