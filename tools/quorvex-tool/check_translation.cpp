// The translation check (see check.h). Each area of the game is checked the
// way its job reads it: the same readers, the same encoder, the same
// rebuilding where a rebuilt file must fit its room; only nothing is
// written. A fault that stops the job's run is an error; what the run
// passes over (a map it leaves in English, a picture it can't place) is a
// warning.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "app/platform/console.h"
#include "check.h"
#include "dump.h"
#include "jobs/btl_common.h"
#include "jobs/btl_enm.h"
#include "jobs/exe.h"
#include "jobs/exe/image.h"
#include "jobs/exe/pointers.h"
#include "jobs/exe/tables.h"
#include "jobs/exe/text_lines.h"
#include "jobs/field.h"
#include "jobs/misc.h"
#include "jobs/script.h"
#include "jobs/skits.h"
#include "util/error.h"
#include "util/fps2.h"
#include "util/fps3.h"
#include "util/sb7.h"
#include "util/strings.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/formats/text.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocommon/run/workers.h"
#include "util/tocomp.h"
#include "util/vfs/directory.h"
#include "util/vfs/memory_stream.h"
#include "util/vfs/window_stream.h"

namespace quorvex::tool {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string faultLine(const CheckFault& fault) {
    std::string place = fault.file;
    if (fault.line > 0) place += strprintf(":%d", fault.line);
    return strprintf("%s: %s: %s", fault.error ? "error" : "warning", place.c_str(), fault.message.c_str());
}

namespace {

// The result is a view into the caller's bytes, not a copy: the bytes must outlive it. Passing a
// temporary is fine only where the view is used up within the same statement, as where
// checkExecutableFiles hands one to linesOf, which copies the text.
std::string_view textOf(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The lines of a text as the jobs' line readers cut them: at CR, LF or CR
// LF, a final line end starting no further line.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    MemoryStream stream(Bytes(text.begin(), text.end()));
    while (!stream.eof()) lines.push_back(stream.readLine());
    return lines;
}

// Parameters for a text checked without its English original: as many as
// it may name, each standing for any code.
const std::vector<StringEncoder::PARAM>& anyParams() {
    // Built once, on the first call, and shared after that, so callers hold a reference to a list
    // that stays valid for the whole run.
    static const std::vector<StringEncoder::PARAM> params(256, StringEncoder::PARAM{kAnyParameterCode, 0});
    return params;
}

// The tags of a text that name nothing the encoder knows (which it would
// only print and read as a parameterised code 0).
std::vector<std::string> unknownTags(std::string_view text) {
    // Walks the text from one '<' to the next. In "<PAGE>a<FOO>" the first tag spans 0 to 5, so
    // its content is the 4 characters "PAGE"; the search goes on behind its '>' and finds "<FOO>"
    // at 7. The faults carry no file or line: encodes adds them.
    std::vector<std::string> faults;
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        size_t close = text.find('>', at + 1);
        std::string_view content =
            text.substr(at + 1, (close == std::string_view::npos ? text.size() : close) - at - 1);
        std::vector<std::string> pieces = splitN(content, ":", 2);
        if (pieces.empty() || pieces[0].empty()) continue;  // the encoder refuses these itself
        // The part before the colon is looked up first. Only when it gives code 0x0B is the part
        // after the colon looked up too, among the buttons; what follows the colon in other tags
        // isn't judged here and goes on to the encoder.
        std::optional<uint32_t> value = StringEncoder::findConstant(pieces[0]);
        if (!value)
            faults.push_back(
                strprintf("unknown tag '<%.*s>': a tag is a control code's name (PAGE, BUTTON:name, "
                          "SPEECH*) or bytes in hex; write a '<' as <3C>",
                          static_cast<int>(content.size()), content.data()));
        else if (*value == 0x0B && pieces.size() == 2 && !pieces[1].empty() &&
                 !StringEncoder::findConstant(pieces[1], "button"))
            faults.push_back(
                strprintf("unknown button in '<%.*s>': name a button (cross, square, r2, ...) or give "
                          "its code in hex",
                          static_cast<int>(content.size()), content.data()));
        // A tag that is never closed has been read up to the end of the text, so there is nothing
        // left to search.
        if (close == std::string_view::npos) break;
        // Going on from the '>' means that a second '<' inside a tag counts as part of that tag's
        // content, not as a tag of its own.
        at = close;
    }
    return faults;
}

// Holds the state of one check. The area methods append to faults_ and note in expected_ the paths
// a job would read; checkExecutableJob and checkUnreadFiles later work from that set. With
// withImage_ false FS::input hasn't been set up by checkTranslation, so each use of it must stay
// behind that flag. An object serves one run, since run moves the faults out.
class Checker {
public:
    Checker(fs::path folder, bool withImage) : folder_(std::move(folder)), withImage_(withImage) {}

    std::vector<CheckFault> run();

private:
    void error(const std::string& file, int line, const std::string& message) {
        faults_.push_back({true, file, line, message});
    }
    void warning(const std::string& file, int line, const std::string& message) {
        faults_.push_back({false, file, line, message});
    }
    // The job's own pass over a file repeats the line checks made before
    // it: its error is new only for a file without one.
    bool hasErrorIn(const std::string& file) const {
        // Compares the path exactly, and passes over warnings: a file that has only warnings still
        // gets the job's own error.
        for (const CheckFault& fault : faults_)
            if (fault.error && fault.file == file) return true;
        return false;
    }

    // Looks at the folder on disk directly, while read fetches the bytes through FS::readPatch;
    // both see the same files because checkTranslation sets FS::patch to this same folder. A
    // failing lookup counts as "not there" and doesn't throw.
    bool has(const std::string& path) const {
        std::error_code ec;
        return fs::is_regular_file(folder_ / path, ec);
    }
    bool hasFolder(const std::string& path) const {
        std::error_code ec;
        return fs::is_directory(folder_ / path, ec);
    }
    // A file a job reads: its bytes, or a fault when it is missing (an
    // error when the job stops without it).
    std::optional<Bytes> read(const std::string& path, bool required = true,
                              const char* missing =
                                  "a job reads this file and stops without it: add it (the dump "
                                  "of the English image has it)") {
        // Noted before the file is looked for, so that a missing file is in the set as well:
        // checkExecutableJob finds out from it whether a file under "exe/" is lacking.
        expected_.insert(path);
        if (!has(path)) {
            if (required)
                error(path, 0, std::string("missing: ") + missing);
            else
                warning(path, 0, std::string("missing: ") + missing);
            return std::nullopt;
        }
        return FS::readPatch(path);
    }
    // The files of a folder the jobs read whole, by name.
    std::vector<std::string> filesIn(const std::string& folder) {
        // Takes the files directly in the folder, not those in subfolders. A missing folder gives
        // an empty list without a fault; callers for whom the folder is required test hasFolder
        // themselves.
        std::vector<std::string> names;
        std::error_code ec;
        if (!hasFolder(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder_ / folder, ec))
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order; sorting keeps the order of the faults the same
        // from run to run.
        std::sort(names.begin(), names.end());
        // Listing a folder is enough to count its files as read, so a caller needs no further call
        // to keep them out of the warnings of checkUnreadFiles.
        for (const std::string& name : names) expected_.insert(folder + "/" + name);
        return names;
    }

    // One text through the encoder: its refusal as an error, its warnings.
    bool encodes(const std::string& file, int line, const std::string& text,
                 const std::vector<StringEncoder::PARAM>& params, Bytes* bytes = nullptr) {
        // Unknown tags are looked for first and end the check of this text. The encoder would take
        // such a tag for a parameterised code, and its complaint about the number of codes would
        // hide the real cause.
        std::vector<std::string> unknown = unknownTags(text);
        for (const std::string& fault : unknown) error(file, line, fault);
        if (!unknown.empty()) return false;
        std::vector<std::string> warnings;
        try {
            Bytes encoded = StringEncoder::encode(text, params, &warnings);
            // Filled only when the text was accepted; after a false result the caller's bytes are
            // unchanged and must not be measured.
            if (bytes) *bytes = std::move(encoded);
        } catch (const std::exception& failure) {
            std::string message = failure.what();
            // A parameter mismatch is recognised by the start of the encoder's message, and its
            // last character picks the wording: '1' gives "more", anything else "other". A change
            // to that message's text has to be followed here.
            if (message.rfind("StringEncoder::parameterMismatch", 0) == 0)
                message += strprintf(
                    ": the text names %s parameterised codes (such as <SPEECH*>) than the English "
                    "text holds (%zu); keep the English text's codes, in its order",
                    message.back() == '1' ? "more" : "other", params.size());
            error(file, line, message);
            return false;
        }
        // The loop variable hides the method of the same name, hence the explicit "this->".
        // Warnings don't make the text fail: the result is still true.
        for (const std::string& warning : warnings) this->warning(file, line, warning);
        return true;
    }
    // A text the job copies as bytes, without the encoder.
    bool plainBytes(const std::string& file, int line, std::string_view text) {
        // textBytesFault returns an empty string when it has nothing to report. A fault skips the
        // UTF-8 test, so a text gives either one error or at most one warning here.
        std::string fault = textBytesFault(text);
        if (!fault.empty()) {
            error(file, line, fault);
            return false;
        }
        if (std::string warning = utf8Warning(text); !warning.empty()) this->warning(file, line, warning);
        return true;
    }

    void checkSkits();
    void checkZoneAnimations();
    void checkMapScripts();
    void checkWorldMap();
    void checkDictionary();
    void checkBattle();
    void checkRecordFile(const std::string& path, const Bytes& text, const Bytes* target, const char* targetName,
                         bool fixedSize);
    void checkEnemies();
    void checkMisc();
    void checkExecutableFiles();
    void checkExecutableJob();
    void checkUnreadFiles();

    // The line files of scripts: the table strings take the lines, and
    // each is encoded with the English string's parameters.
    void checkScriptLines(const std::string& path, SB7& script, const std::vector<std::string>& lines, bool skit,
                          bool fewerIsError);

    fs::path folder_;
    bool withImage_;
    std::vector<CheckFault> faults_;
    std::set<std::string> expected_;
};

void Checker::checkScriptLines(const std::string& path, SB7& script, const std::vector<std::string>& lines, bool skit,
                               bool fewerIsError) {
    const size_t strings = script.tableStrings.size();
    if (lines.size() > strings)
        warning(path, static_cast<int>(strings) + 1,
                strprintf("%zu lines for %zu strings of the script: the lines from here on are not used; remove them "
                          "or check that no line was split in two",
                          lines.size(), strings));
    if (lines.size() < strings && !skit) {
        const std::string message = strprintf(
            "%zu lines for %zu strings of the script: a line is missing (or two were joined); the job "
            "needs one line per string",
            lines.size(), strings);
        if (fewerIsError)
            error(path, static_cast<int>(lines.size()), message);
        else
            warning(path, static_cast<int>(lines.size()), message + "; until then the map stays in English");
    }
    // The shorter of the two counts is the limit, so surplus lines aren't encoded: they have no
    // English string whose parameters they could be held to.
    for (size_t i = 0; i < strings && i < lines.size(); ++i)
        encodes(path, static_cast<int>(i) + 1, lines[i], script.tableStrings[i].params);
}

// Works in two steps. The loop reads, checks and rebuilds each skit on this thread and hands the
// compression to the workers; the sizes are compared once the workers are done. Without an image
// just the lines are encoded, and no skit reaches the second step.
void Checker::checkSkits() {
    // Each skit rebuilt and compressed as the job does it, the compression
    // (most of the time) on the workers.
    struct Rebuilt {
        std::string path;
        // The size of the compressed English file, which the rebuilt one may not exceed. 0 marks a
        // skit that has nothing to compare: its line file is missing, there is no image, or its
        // lines had an error.
        uint64_t room = 0;
        Bytes packed;
    };
    // Given its full size before any work starts, because each worker keeps a pointer to its
    // element; growing the vector later would leave those pointers dangling.
    std::vector<Rebuilt> rebuilt(kSkitCount);
    std::mutex failuresLock;
    std::vector<std::pair<std::string, std::string>> failures;
    {
        // The block exists to end the life of the workers before the results are used: after it,
        // failures and rebuilt are read without the lock, which relies on all the work being
        // finished by then. Both are declared outside so that they outlive the workers.
        BackgroundWork workers;
        for (int n = 0; n < kSkitCount; ++n) {
            const std::string name = skitName(n) + ".SKT";
            const std::string path = "skits2/" + name + ".txt";
            std::optional<Bytes> file = read(path, false, "the skit job leaves this skit in English without it");
            if (!file) continue;
            if (!withImage_) {
                MemoryStream stream(*file);
                std::vector<std::string> lines = readSkitLines(stream);
                for (size_t i = 0; i < lines.size(); ++i) encodes(path, static_cast<int>(i) + 1, lines[i], anyParams());
                continue;
            }
            MemoryStream stream(*file);
            std::vector<std::string> lines = readSkitLines(stream);
            ContainerPtr input = FS::input->get("se/" + name);
            rebuilt[n].path = path;
            rebuilt[n].room = input->size();
            auto archive = std::make_shared<Fps3Archive>(tocomp::decompressToMemory(*input->open(FileMode::Read)));
            input->close();
            ContainerPtr member = archive->get("CHTSC.SB7");
            SB7 script(member->toMemory());
            // Remembers how many faults there were, so that the loop below looks just at those of
            // this skit. Warnings, such as surplus lines, don't keep a skit from being rebuilt.
            const size_t before = faults_.size();
            checkScriptLines(path, script, lines, true, false);
            bool failed = false;
            for (size_t i = before; i < faults_.size(); ++i) failed |= faults_[i].error;
            if (failed) {
                // Takes the skit out of the size comparison: its texts can't be encoded, so there
                // is no rebuilt file to measure.
                rebuilt[n].room = 0;
                continue;
            }
            // Strings beyond the last line keep their English text, and so count with their
            // English length in the rebuilt size.
            for (size_t i = 0; i < script.tableStrings.size() && i < lines.size(); ++i)
                script.tableStrings[i].text = lines[i];
            // The new script has to be put into the member before the archive is read out on the
            // next line; that read gives the package that is compressed.
            member->setStream(script.toStream());
            // Shared ownership, since the work may start after this pass of the loop has ended:
            // the copy of the pointer in the lambda keeps the bytes alive until then.
            auto bytes = std::make_shared<Bytes>(archive->readAll());
            Rebuilt* target = &rebuilt[n];
            // A worker writes to its own element of rebuilt, which needs no lock, and to the
            // shared failures list, which does. It must not touch faults_ or call error, as this
            // thread goes on adding faults meanwhile.
            workers.run([bytes, target, &failures, &failuresLock] {
                try {
                    target->packed = tocomp::compress(*bytes, 3);
                } catch (const std::exception& failure) {
                    std::lock_guard<std::mutex> hold(failuresLock);
                    failures.emplace_back(target->path, failure.what());
                }
            });
        }
    }
    // Only now, back on one thread, do the workers' failures become faults. A skit whose
    // compression failed has empty packed bytes and is passed over by the loop below.
    for (const auto& [path, message] : failures) error(path, 0, message);
    for (const Rebuilt& skit : rebuilt) {
        if (skit.room == 0 || skit.packed.empty()) continue;
        // A file that fills its room exactly still fits. With a room of 10240 bytes, a skit of
        // 10300 bytes is reported as 60 too many; these are compressed bytes, so the texts may
        // have to lose more than that.
        if (skit.packed.size() > skit.room)
            error(
                skit.path, 0,
                strprintf("the rebuilt skit takes %zu bytes, its room on the disc is %llu bytes: shorten its texts by "
                          "%llu bytes",
                          skit.packed.size(), static_cast<unsigned long long>(skit.room),
                          static_cast<unsigned long long>(skit.packed.size() - skit.room)));
    }
}

// Tries the job's own replacement for each animation and throws the result away: what counts is
// whether patchZoneAnimation refuses the parts.
void Checker::checkZoneAnimations() {
    for (const char* name : zoneAnimationNames) {
        const std::string picturePath = strprintf("tv/%s/tm2", name);
        const std::string animationPath = strprintf("tv/%s/animation", name);
        std::optional<Bytes> picture = read(picturePath);
        std::optional<Bytes> animation = read(animationPath);
        // Tested after both reads, so that a name lacking both parts gets both reported. Without
        // an image the presence of the two files is all that is checked.
        if (!picture || !animation || !withImage_) continue;
        const std::string path = strprintf("npc/%s.npc", name);
        try {
            patchZoneAnimation(FS::input->get(path)->readAll(), *picture, *animation, path);
        } catch (const std::exception& failure) {
            // The fault names the folder of the two parts, because the failure doesn't tell which
            // of them is at fault.
            error(strprintf("tv/%s", name), 0, std::string(failure.what()) + ": make the part smaller");
        }
    }
}

// The image decides where the work starts. Without one, the files in "script2" are listed and
// their lines encoded with any parameters. With one, the maps of the image are gone through and
// each looks for its line file; a line file that belongs to no map then never enters expected_,
// and checkUnreadFiles reports it.
void Checker::checkMapScripts() {
    if (!withImage_) {
        for (const std::string& name : filesIn("script2")) {
            const std::string path = "script2/" + name;
            Bytes bytes = FS::readPatch(path);
            MemoryStream stream(bytes);
            std::vector<std::string> lines = readMapLines(stream);
            for (size_t i = 0; i < lines.size(); ++i) encodes(path, static_cast<int>(i) + 1, lines[i], anyParams());
        }
        return;
    }
    for (const ContainerPtr& file : FS::input->get("map")->children()) {
        const std::string& fileName = file->name;
        // The length test must come before the extension is cut off: for a shorter name the
        // subtraction below would wrap around. "FOR_D01.PKB" becomes "FOR_D01" and its line file
        // "script2/FOR_D01.txt".
        if (fileName.empty() || isExcludedMapFile(fileName) || fileName.size() < 4) continue;
        const std::string name = fileName.substr(0, fileName.size() - 4);
        const std::string path = "script2/" + name + ".txt";
        std::optional<Bytes> bytes = read(path, false, "the map job leaves this map in English without it");
        if (!bytes) continue;
        MemoryStream stream(*bytes);
        std::vector<std::string> lines = readMapLines(stream);
        try {
            auto archive = std::make_shared<Fps2Archive>(tocomp::decompressToMemory(*file->open(FileMode::Read)));
            file->close();
            SB7 script(archive->get("sb7")->toMemory());
            checkScriptLines(path, script, lines, false, false);
            // With too few lines checkScriptLines has already given its warning, and the map stays
            // in English, so its dictionary texts aren't tried.
            if (lines.size() >= script.tableStrings.size()) {
                translateScriptTexts(script, lines, path);
                // These strings get their texts from the dictionary, not from the map's line file.
                // Here the parameters of the English string are known, which checkDictionary
                // doesn't have, so a mismatch of codes shows up at this point; it is reported
                // against "system.out" without a line.
                for (const PatchString& string : script.instructionStrings)
                    encodes("system.out", 0, string.text, string.params);
            }
        } catch (const std::exception& failure) {
            // A warning, not an error: the run goes on without this map. Whatever fails in
            // unpacking, reading or translating it ends up here, and the loop continues with the
            // next one.
            warning(path, 0,
                    std::string("the map job can't translate this map and leaves it in English: ") + failure.what());
        }
    }
}

// Covers three kinds of data: the two files of record names, the scripts FIELD00 to FIELD03, and
// the compass picture. Unlike the maps of checkMapScripts, a missing file or a script with too few
// lines is an error here.
void Checker::checkWorldMap() {
    for (const WorldMapRecordFile& file : {kWorldMapItems, kWorldMapLocations}) {
        std::optional<Bytes> bytes = read(file.translation);
        if (!bytes) continue;
        std::optional<Bytes> records;
        if (withImage_) records = FS::input->get(file.path)->readAll();
        const std::vector<std::string> lines = linesOf(textOf(*bytes));
        // Feeding the writer one line at a time ties a failure to its line and lets the lines
        // after it be checked as well. Each line gets a fresh copy of the records, so no line sees
        // what another has written.
        for (size_t i = 0; i < lines.size(); ++i) {
            const int line = static_cast<int>(i) + 1;
            // The job's own writer, on this one line, over a copy of the
            // English records (or a file large enough when there is none).
            MemoryStream copy(records ? *records : Bytes(size_t{file.recordSize} * 0x10000, 0));
            MemoryStream one(Bytes(lines[i].begin(), lines[i].end()));
            try {
                writeRecordNames(file, copy, one);
            } catch (const std::exception& failure) {
                error(file.translation, line,
                      std::string(failure.what()) + ": write the line as INDEX:'TEXT', the text within " +
                          strprintf("%u bytes", file.nameSize));
                continue;
            }
            // Takes the text between the first quote and the last character, which is taken to be
            // the closing quote. In "5:'Apple'", 9 characters long, the quote is at 2, so 9 - 2 -
            // 2 = 5 characters from 3 on are kept: "Apple".
            std::string_view trimmedLine = trimmed(lines[i]);
            if (size_t quote = trimmedLine.find('\''); quote != std::string_view::npos && trimmedLine.size() >= 2)
                plainBytes(file.translation, line,
                           unescapeLineBreaks(trimmedLine.substr(quote + 1, trimmedLine.size() - quote - 2)));
        }
    }
    for (int n = 0; n < 4; ++n) {
        const std::string name = strprintf("FIELD%02d.SB7", n);
        const std::string path = "field/script/" + name + ".txt";
        std::optional<Bytes> bytes = read(path);
        if (!bytes) continue;
        MemoryStream stream(*bytes);
        std::vector<std::string> lines = readMapLines(stream);
        if (!withImage_) {
            for (size_t i = 0; i < lines.size(); ++i) encodes(path, static_cast<int>(i) + 1, lines[i], anyParams());
            continue;
        }
        SB7 script(FS::input->get("root/" + name)->toMemory());
        // The last two arguments make a script with too few lines an error. It isn't translated
        // further in that case, as the condition below asks for a line for each string.
        checkScriptLines(path, script, lines, false, true);
        if (lines.size() >= script.tableStrings.size()) {
            try {
                translateScriptTexts(script, lines, path);
                for (const PatchString& string : script.instructionStrings)
                    encodes("system.out", 0, string.text, string.params);
            } catch (const std::exception& failure) {
                if (!hasErrorIn(path)) error(path, 0, failure.what());
            }
        }
    }
    std::optional<Bytes> picture = read("field/images/F1_0027.tm2");
    if (picture && withImage_) {
        // The world-map data with the picture put in, packed again as the
        // job packs it: it must fit the file it replaces.
        const Bytes packed = FS::input->get("field/F1.SLZ")->readAll();
        Bytes data = tocomp::decompress(packed);
        // The first comparison protects the second: if the unpacked data ended before the
        // picture's place, the subtraction would wrap around to a huge room. The message repeats
        // the test and gives a room of 0 then.
        if (data.size() < kCompassPictureOffset || picture->size() > data.size() - kCompassPictureOffset) {
            error("field/images/F1_0027.tm2", 0,
                  strprintf("the picture takes %zu bytes, its room in the world-map data is %llu bytes: make it "
                            "smaller",
                            picture->size(),
                            static_cast<unsigned long long>(
                                data.size() < kCompassPictureOffset ? 0 : data.size() - kCompassPictureOffset)));
        } else {
            // Overwrites the English picture in place. The data keeps its length, and if the new
            // picture is shorter, the English bytes behind it remain.
            std::copy(picture->begin(), picture->end(),
                      data.begin() + static_cast<std::ptrdiff_t>(kCompassPictureOffset));
            // Two limits apply to the picture: its plain size, tested above, and the packed size
            // of the whole data tested here. A picture of the same size but with more detail can
            // pass the first and fail the second.
            const size_t size = tocomp::compress(data, 3).size();
            if (size > packed.size())
                error("field/images/F1_0027.tm2", 0,
                      strprintf("with this picture the world-map data packs into %zu bytes, its room on the disc is "
                                "%zu bytes: make the picture simpler or smaller",
                                size, packed.size()));
        }
    }
}

// Hands each line to the job's reader as if it were a whole file. That gives a faulty line its
// number and lets the lines after it be read, where a single pass over the file would end at the
// first failure.
void Checker::checkDictionary() {
    for (const char* path : {"system.in", "system.out"}) {
        std::optional<Bytes> bytes = read(path);
        if (!bytes) continue;
        const std::vector<std::string> lines = linesOf(textOf(*bytes));
        for (size_t i = 0; i < lines.size(); ++i) {
            const int line = static_cast<int>(i) + 1;
            MemoryStream one(Bytes(lines[i].begin(), lines[i].end()));
            std::map<std::string, std::string> entry;
            try {
                entry = readSystemFile(one);
            } catch (const std::exception& failure) {
                error(path, line, std::string(failure.what()) + ": write the line as ID:TEXT");
                continue;
            }
            for (const auto& [id, text] : entry) {
                // The parameters come with the script string the text
                // replaces; the bytes are checked here, the codes where a
                // script uses the text.
                encodes(path, line, text, anyParams());
            }
        }
    }
}

// With a target, each record must also start where the target has a text record; with null, as in
// a check without an image, just the form of the records, their encoding and the lengths of their
// texts are looked at.
void Checker::checkRecordFile(const std::string& path, const Bytes& text, const Bytes* target, const char* targetName,
                              bool fixedSize) {
    // Each record by itself, through the job's reader, at the line of its
    // "##" header.
    std::string_view all = textOf(text);
    // Each "##" starts a piece, wherever it stands in a line, and the piece runs to the next one
    // or to the end of the text. Continuing 2 characters on keeps "###" from being counted twice.
    // What stands before the first "##" belongs to no piece.
    std::vector<size_t> starts;
    for (size_t at = all.find("##"); at != std::string_view::npos; at = all.find("##", at + 2)) starts.push_back(at);
    std::set<size_t> known;
    if (target)
        for (size_t offset : textRecordOffsets(*target)) known.insert(offset);
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : all.size();
        const std::string_view piece = all.substr(starts[k], end - starts[k]);
        const int line =
            static_cast<int>(std::count(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(starts[k]), '\n')) + 1;
        TextRecords records;
        try {
            records = readRecordFile(piece);
        } catch (const std::exception& failure) {
            error(path, line,
                  std::string(failure.what()) +
                      ": a record is \"##\" and its offset in hex, its name on "
                      "the next line and its description after it");
            continue;
        }
        for (const auto& [offset, record] : records) {
            Bytes name, description;
            // Encoded with an empty parameter list, so parameterised codes have nothing to refer
            // to in these texts. If the name is refused, the description isn't tried, and its own
            // faults show up once the name is right.
            if (!encodes(path, line, record.first, {}, &name) || !encodes(path, line, record.second, {}, &description))
                continue;
            // The encoded bytes are measured, not the text as written, in which a tag takes more
            // characters than the code it stands for. A name that fills its field exactly gives no
            // warning.
            if (name.size() > kTextRecordNameSize)
                warning(path, line,
                        strprintf("the name takes %zu bytes, its field %zu: the game cuts it; shorten it", name.size(),
                                  kTextRecordNameSize));
            if (description.size() > kTextRecordDescriptionSize)
                warning(path, line,
                        strprintf("the description takes %zu bytes, its field %zu: the game cuts it; shorten it",
                                  description.size(), kTextRecordDescriptionSize));
            if (!target) continue;
            // Added up in 64 bits, so that an offset near the top of the 32-bit range can't wrap
            // around and pass. With records of 288 bytes, one at 0x100 needs 256 + 288 = 544 bytes
            // and is refused in a target of 500.
            if (fixedSize && uint64_t{offset} + kTextRecordSize > target->size())
                error(path, line,
                      strprintf("the record at 0x%X ends past the end of %s (%zu bytes): check its offset", offset,
                                targetName, target->size()));
            else if (!known.count(offset))
                error(path, line,
                      strprintf("no text record of %s starts at 0x%X: the job would write over other data; check "
                                "the offset (the dump of the English image has every record's)",
                                targetName, offset));
        }
    }
}

// Collects the English battle scripts, then holds three groups of files against the game: the
// scripts in "btl/usu/14", the files of "btl/ep039", each against the battle file it is named
// after, and the enemy data in checkEnemies.
void Checker::checkBattle() {
    std::vector<Bytes> scripts;
    if (withImage_) {
        std::vector<PTRSIZE> usu = readPointerTable(std::make_shared<MemoryStream>(gameBytes("btl/BTL_USU.BIN")));
        // Entry 14 of the outer table is itself a pointer table, whose entries are the scripts;
        // hence the second readPointerTable. If the outer table is too short, scripts stays empty
        // and the record files are checked without a target.
        if (usu.size() > 14) {
            Bytes entry(usu[14].size);
            usu[14].stream->setPosition(0);
            usu[14].stream->readExact(entry.data(), entry.size());
            for (const PTRSIZE& script : readPointerTable(std::make_shared<MemoryStream>(std::move(entry)))) {
                Bytes bytes(script.size);
                script.stream->setPosition(0);
                script.stream->readExact(bytes.data(), bytes.size());
                scripts.push_back(std::move(bytes));
            }
        }
    }
    for (int n : {2, 3, 5}) {
        const std::string path = strprintf("btl/usu/14/%d.es", n);
        std::optional<Bytes> text = read(path);
        if (!text) continue;
        // The file's number is the index of its script. Without an image, or with fewer scripts
        // than that, the target is null and the offsets go unchecked.
        const std::string name = strprintf("battle script %04d", n);
        checkRecordFile(path, *text, static_cast<size_t>(n) < scripts.size() ? &scripts[n] : nullptr, name.c_str(),
                        true);
    }
    // The result isn't used: the call reports the file if it is missing and marks it as read.
    read("btl/usu/2.tm2.es");

    if (!hasFolder("btl/ep039"))
        error("btl/ep039", 0,
              "missing: the battle job reads this folder (the final battle's texts) and stops without it; add it, "
              "even empty");
    for (const std::string& name : filesIn("btl/ep039")) {
        const std::string path = "btl/ep039/" + name;
        Bytes text = FS::readPatch(path);
        // Four characters are cut off as the extension below, so a shorter name has to be refused
        // first. "ABC.BIN.txt" is held against "btl/ABC.BIN".
        if (name.size() < 4) {
            error(path, 0, "the name has no extension: name it after its battle file, followed by \".txt\"");
            continue;
        }
        const std::string target = "btl/" + name.substr(0, name.size() - 4);
        std::optional<Bytes> bytes;
        if (withImage_) {
            try {
                bytes = FS::input->get(target)->readAll();
            } catch (const std::exception&) {
                error(path, 0,
                      strprintf("the battle container has no file '%s': name the file after its battle file, "
                                "followed by \".txt\"",
                                target.substr(4).c_str()));
                continue;
            }
        }
        checkRecordFile(path, text, bytes ? &*bytes : nullptr, target.c_str(), true);
    }
    checkEnemies();
}

// Unpacks the English enemy records first, then checks the list of names, the skill names and the
// event texts against them. A record's index in the list is the enemy's number, so the order of
// the table must be kept.
void Checker::checkEnemies() {
    std::vector<Bytes> records;
    if (withImage_) {
        std::vector<PTRSIZE> usu = readPointerTable(std::make_shared<MemoryStream>(gameBytes("btl/BTL_USU.BIN")));
        const Bytes file = gameBytes("btl/BTL_ENM.BIN");
        if (usu.size() > 10) {
            Bytes table(usu[10].size);
            usu[10].stream->setPosition(0);
            usu[10].stream->readExact(table.data(), table.size());
            // The table is a row of offsets into BTL_ENM.BIN, where the end of one record is the
            // start of the next: 0, 100, 250 gives the records 0 to 100 and 100 to 250. So the
            // step is 4 bytes while 8 are read, and n offsets give at most n - 1 records.
            for (size_t i = 0; i + 8 <= table.size(); i += 4) {
                const uint32_t start = loadU32(table.data() + i);
                const uint32_t end = loadU32(table.data() + i + 4);
                // The first pair that runs backwards or past the end of the file ends the list. It
                // also protects the copy below, which would otherwise read outside the file.
                if (start > end || end > file.size()) break;
                records.push_back(tocomp::decompress(Bytes(file.begin() + start, file.begin() + end)));
            }
        }
    }
    size_t enemies = 0;
    if (std::optional<Bytes> list = read("btl/enemies.es")) {
        const std::string path = "btl/enemies.es";
        const std::vector<std::string> lines = linesOf(textOf(*list));
        // Cleared by a line the reader can't take. The list as a whole is then not parsed, because
        // it would fail again over a line that has already been reported.
        bool readable = true;
        for (size_t i = 0; i < lines.size(); ++i) {
            const int line = static_cast<int>(i) + 1;
            if (trimmed(lines[i]).empty()) continue;
            MemoryStream one(Bytes(lines[i].begin(), lines[i].end()));
            EnemyNames name;
            try {
                name = parseEnemyNames(one);
            } catch (const std::exception& failure) {
                // One line alone is enemy 0 for the reader: a number other
                // than 0 is not the line's fault.
                if (std::string(failure.what()).find("is not among them") != std::string::npos) {
                    // Takes the name out of the line by hand, since the reader gave none: the
                    // second column, up to a '('. From "12:Wolf (grey)" it keeps "Wolf". It is
                    // stored under 0 merely to reach the loop below, which looks at the text and
                    // not at the number.
                    std::vector<std::string> columns = splitN(trimmed(lines[i]), ":", 3);
                    if (columns.size() >= 2) {
                        std::string_view column = columns[1];
                        if (size_t note = column.find('('); note != std::string_view::npos)
                            column = column.substr(0, note);
                        name[0] = std::string(trimmed(column));
                    }
                } else {
                    error(path, line, std::string(failure.what()) + ": write the line as NUMBER:NAME");
                    readable = false;
                    continue;
                }
            }
            for (const auto& [number, text] : name) {
                // The longest name that passes is 2 bytes shorter than the field: for a field of
                // 32 bytes, 30 fit and 31 are refused. Skill names, further down, may use one byte
                // more of theirs.
                if (text.size() >= kEnemyNameFieldSize - 1)
                    error(path, line,
                          strprintf("Too long enemy name: '%s' takes %zu bytes, at most %zu fit: shorten it",
                                    text.c_str(), text.size(), kEnemyNameFieldSize - 2));
                plainBytes(path, line, text);
            }
        }
        if (readable) {
            // The whole list goes through the reader once more, now for what single lines can't
            // show: the numbering and the number of enemies.
            MemoryStream whole(*list);
            try {
                enemies = parseEnemyNames(whole).size();
            } catch (const std::exception& failure) {
                error(path, 0, std::string(failure.what()) + ": list every enemy, numbered from 0");
            }
            // A count of 0 is left out, as that is also what remains when the parse above failed
            // and has been reported.
            if (withImage_ && enemies != records.size() && enemies != 0)
                error(path, 0,
                      strprintf("%zu enemies are listed, the game has %zu: list every enemy of the game, numbered "
                                "from 0",
                                enemies, records.size()));
        }
    }
    if (std::optional<Bytes> skills = read("btl/enemies/skills.es")) {
        const std::string path = "btl/enemies/skills.es";
        const std::vector<std::string> lines = linesOf(textOf(*skills));
        for (size_t i = 0; i < lines.size(); ++i) {
            const int line = static_cast<int>(i) + 1;
            std::string_view kept = trimmed(lines[i]);
            if (kept.empty()) continue;
            std::vector<std::string> parts = splitN(kept, ":", 3);
            if (parts.size() < 3) {
                error(path, line, "the line needs an enemy, an offset and a name: write it as ENEMY:OFFSET:NAME");
                continue;
            }
            int32_t enemy = 0;
            uint32_t offset = 0;
            try {
                // The enemy is read in base 10 and the offset in base 16: "12:1A0:Bite" means
                // enemy 12 and offset 0x1A0, which is 416.
                enemy = parseDigits(parts[0], 10, true);
                offset = static_cast<uint32_t>(parseDigits(parts[1], 16, true));
            } catch (const std::exception& failure) {
                error(path, line,
                      std::string(failure.what()) + ": the enemy is a decimal number, the offset a hex number");
                continue;
            }
            const std::string_view name = trimmed(parts[2]);
            // No continue follows: a name that is too long still has its bytes, its enemy and its
            // offset checked, so one line can give several faults in one run.
            if (name.size() > kEnemySkillFieldSize - 1)
                error(path, line,
                      strprintf("Too long enemy skill: the name takes %zu bytes, at most %zu fit: shorten it",
                                name.size(), kEnemySkillFieldSize - 1));
            plainBytes(path, line, name);
            if (!withImage_) continue;
            // The number is signed, so the test for less than 0 comes before the cast, and both
            // come before the number is used as an index.
            if (enemy < 0 || static_cast<size_t>(enemy) >= records.size()) {
                error(path, line, strprintf("the game has no enemy %d: check the enemy number", enemy));
                continue;
            }
            const Bytes& record = records[static_cast<size_t>(enemy)];
            // The field and the 4 bytes counted before it must lie within the unpacked record. The
            // sum is made in 64 bits, so a very large offset is refused and doesn't wrap around to
            // a small one.
            if (uint64_t{offset} + 4 + kEnemySkillFieldSize > record.size())
                error(path, line,
                      strprintf("the skill field at 0x%X lies past the end of enemy %d's record (%zu bytes): check the "
                                "offset",
                                offset, enemy, record.size()));
        }
    }
    // The file carries the enemy's number in four digits, and its record texts are held against
    // that same enemy's unpacked record. If there is no such record, the target is null and the
    // offsets aren't checked.
    const std::string events = strprintf("btl/enemies/%04d.es", kEnemyWithEvents);
    if (std::optional<Bytes> text = read(events)) {
        const Bytes* record =
            static_cast<size_t>(kEnemyWithEvents) < records.size() ? &records[kEnemyWithEvents] : nullptr;
        const std::string name = strprintf("enemy %d's record", kEnemyWithEvents);
        checkRecordFile(events, *text, record, name.c_str(), true);
    }
}

// Looks at names and sizes, not at contents: a file has to be called like the one it replaces, and
// an event picture may not be larger than it. Without an image, what remains is whether the
// folders and the end text are there.
void Checker::checkMisc() {
    for (const char* folder : {"dat", "images/root", "images/ev"})
        if (!hasFolder(folder))
            error(folder, 0, "missing: the miscellaneous-files job reads this folder and stops without it");
    for (const std::string& name : filesIn("dat"))
        if (withImage_ && !FS::input->get("root")->exists(name))
            warning("dat/" + name, 0, "the root container has no file of this name; check the name");
    for (const std::string& name : filesIn("images/root"))
        if (withImage_ && !FS::input->get("root")->exists(name))
            warning("images/root/" + name, 0, "the root container has no file of this name; check the name");
    // An image whose PK_ETC.TM2 differs in size from the released one counts as modified. In that
    // case the PK_ETC.TM2 of "images/ev" isn't compared, and the pictures of "images/ev.undub"
    // are. Without an image it is false.
    const bool modified = withImage_ && FS::input->get("ev/PK_ETC.TM2")->size() != kReleasedPkEtcSize;
    auto picture = [&](const std::string& folder, const std::string& name) {
        if (!withImage_) return;
        const std::string path = folder + "/" + name;
        if (!FS::input->get("ev")->exists(name)) {
            warning(path, 0, "the event container has no picture of this name; check the name");
            return;
        }
        const uint64_t room = FS::input->get("ev/" + name)->size();
        const uint64_t size = fs::file_size(folder_ / path);
        if (size > room)
            warning(path, 0,
                    strprintf("the picture takes %llu bytes, the one it replaces %llu: the game keeps its English "
                              "picture; make it smaller",
                              static_cast<unsigned long long>(size), static_cast<unsigned long long>(room)));
    };
    for (const std::string& name : filesIn("images/ev"))
        if (!(modified && name == "PK_ETC.TM2")) picture("images/ev", name);
    // The folder is listed even when the image isn't modified, so that its files count as read and
    // aren't reported by checkUnreadFiles.
    for (const std::string& name : filesIn("images/ev.undub"))
        if (modified) picture("images/ev.undub", name);
    read("end/TOAEND_ES.TXT");
}

// Checks the texts of the executable one by one, with no need of an image. It has to run before
// checkExecutableJob, which tells from the paths noted here whether the job can be tried.
void Checker::checkExecutableFiles() {
    using namespace exe;
    read("exe/font.width");
    read("distributed.to");
    if (std::optional<Bytes> titles = read("exe/skit.titles")) {
        MemoryStream stream(*titles);
        std::vector<std::string> lines = readSkitTitles(stream);
        for (size_t i = 0; i < lines.size(); ++i) plainBytes("exe/skit.titles", static_cast<int>(i) + 1, lines[i]);
    }
    for (const char* path : {"exe/titles.txt", "exe/places.txt"}) {
        std::optional<Bytes> bytes = read(path);
        if (!bytes) continue;
        MemoryStream stream(*bytes);
        try {
            // Run over the whole file for its structure, with the result dropped. The loop below
            // then goes through the single lines, so that a fault of encoding gets its line
            // number, which this pass can't give.
            readDtexts(stream);
        } catch (const std::exception& failure) {
            error(path, 0, failure.what());
        }
        const std::vector<std::string> lines = linesOf(textOf(*bytes));
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string_view line = trimmed(lines[i]);
            if (line.empty() || line.starts_with("*")) continue;
            encodes(path, static_cast<int>(i) + 1, std::string(line), {});
        }
    }
    for (int i = 0; i < kJournalCount; ++i) {
        const std::string path = strprintf("exe/journal/%04d.txt", i);
        std::optional<Bytes> bytes = read(path);
        if (!bytes) continue;
        std::map<int32_t, std::string> entries;
        try {
            entries = parsePointerTexts(textOf(*bytes));
        } catch (const std::exception& failure) {
            error(path, 0, std::string(failure.what()) + ": an entry starts with \"## POINTER\" and its number");
            continue;
        }
        // Reported without leaving the file: the entries that are there are still encoded below.
        if (!entries.count(0)) error(path, 0, "the synopsis (entry 0) is missing: add \"## POINTER 0\" and its text");
        std::string_view all = textOf(*bytes);
        for (const auto& [number, text] : entries) {
            // The line of the entry's header, for the message.
            size_t at = all.find(strprintf("## POINTER %d", number));
            int line =
                at == std::string_view::npos
                    ? 0
                    : static_cast<int>(std::count(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
                          1;
            Bytes encoded;
            // The length matters for entry 0 alone and is measured on the encoded bytes, so the
            // text has to be accepted first. 255 bytes give no warning, 256 do.
            if (encodes(path, line, text, {}, &encoded) && number == 0 && encoded.size() > 255)
                warning(path, line,
                        strprintf("the synopsis takes %zu bytes; the game shows 255: the rest is cut", encoded.size()));
        }
    }

    // The start addresses of the text areas, by part. All three pointer files have to be read
    // before the first text file, because the texts of an overlay may also name areas of "main".
    std::map<std::string, std::set<uint32_t>> starts;
    for (const char* part : {"main", "btl", "field"}) {
        const std::string path = std::string("exe/pointers/") + part + ".txt";
        std::optional<Bytes> bytes = read(path);
        if (!bytes) continue;
        const std::vector<std::string> lines = linesOf(textOf(*bytes));
        for (size_t i = 0; i < lines.size(); ++i) {
            try {
                for (const PointerLine& line : parsePointerFile(lines[i])) starts[part].insert(line.start);
            } catch (const std::exception& failure) {
                error(path, static_cast<int>(i) + 1,
                      std::string(failure.what()) + ": write the line as START-LENGTH:REFERENCE,... in hex");
            }
        }
    }
    for (const char* part : {"main", "btl", "field"}) {
        const std::string folder = std::string("exe/ttexts/") + part;
        if (!hasFolder(folder)) error(folder, 0, "missing: the executable job reads this folder and stops without it");
        for (const std::string& name : filesIn(folder)) {
            const std::string path = folder + "/" + name;
            const std::vector<std::string> lines = linesOf(textOf(FS::readPatch(path)));
            bool comment = false;
            for (size_t i = 0; i < lines.size(); ++i) {
                const int number = static_cast<int>(i) + 1;
                std::string_view line = trimmed(lines[i]);
                if (line.empty()) continue;
                if (line.starts_with("@@")) break;
                if (line.starts_with("/*")) {
                    comment = true;
                    continue;
                }
                if (line.starts_with("*/")) {
                    comment = false;
                    continue;
                }
                if (comment || line.starts_with("#") || line.starts_with("//")) continue;
                std::vector<TextFileItem> items;
                try {
                    items = parseTextFile(line);
                } catch (const std::exception& failure) {
                    error(path, number,
                          std::string(failure.what()) +
                              ": a text line is ADDRESS:'TEXT', a data patch "
                              "$$ADDRESS:TYPE:VALUES");
                    continue;
                }
                for (const TextFileItem& item : items) {
                    // Data patches have been read for their form by now; the encoder and the
                    // address test apply to text lines alone.
                    const auto* text = std::get_if<TextLine>(&item);
                    if (!text) continue;
                    encodes(path, number, text->text, {});
                    // An address must be the exact start of an area, not a place within one. Below
                    // kOverlayBase the areas of "main" count too, so a text file of "btl" or
                    // "field" may hold texts of the main executable.
                    const bool known = starts[part].count(text->address) ||
                                       (text->address < kOverlayBase && starts["main"].count(text->address));
                    if (!known)
                        error(path, number,
                              strprintf("no text area of exe/pointers/%s.txt starts at %08X: the job stops "
                                        "(\"pointer without length\"); check the address",
                                        part, text->address));
                }
            }
        }
    }
}

void Checker::checkExecutableJob() {
    using namespace exe;
    // A missing file is reported already; the job would only stop at it.
    for (const std::string& path : expected_)
        if (path.rfind("exe/", 0) == 0 && !has(path)) return;
    // Tested apart from the loop, since this file lies outside "exe/" and the last step of the job
    // reads it.
    if (!has("distributed.to")) return;
    // The job's steps, in its order, on copies in memory: the free space
    // they leave and take is the run's.
    std::FILE* nowhere = std::fopen(platform::nullDevice(), "w");
    // The steps write their log through this process-wide file, so it is sent to the null device
    // for as long as they run. It has to be put back whether they succeed or fail; the catch below
    // makes both ways lead to the lines that do so.
    std::FILE* actionLog = FS::actionLogFile;
    FS::actionLogFile = nowhere;
    ContainerPtr source = FS::input->get(kExecutable);
    try {
        ExeImage image(std::make_shared<MemoryStream>(source->readAll()), source->open(FileMode::Read));
        // The order of the steps matters, because they draw on the same free space: what one of
        // them takes is lacking for those after it. Swapping two could report a shortage the real
        // run doesn't have, or miss one it does.
        patchTextRoutine(image);
        translateSkitTitles(image);
        patchTitles(image);
        patchPlaces(image);
        {
            PointerPatcher patcher(image);
            patcher.pass("main", nullptr);
            for (const auto& [name, path] :
                 {std::pair{"btl", "root/OV_PDVD_BTL_US.OVL"}, std::pair{"field", "root/OV_PDVD_FIELD_US.OVL"}}) {
                // The overlay is read into memory and patched there, so the image on disk stays as
                // it is.
                auto copy = std::make_shared<MemoryStream>(FS::input->get(path)->readAll());
                StreamPtr overlay = std::make_shared<SliceStreamNoClose>(copy, 0, copy->size());
                patcher.pass(name, overlay);
                image.loadOverlay(nullptr);
            }
        }
        translateJournal(image);
        image.exeRanges.writeBytes(distributionMark(FS::readPatch("distributed.to")));
    } catch (const std::exception& failure) {
        std::string message = failure.what();
        if (message.find("Not enough space") != std::string::npos)
            message += ": the executable's free space runs out; shorten the executable's texts";
        // The steps end at the first failure, so this method adds at most one fault per check;
        // another may show up once the texts are shortened. The fault stands for the whole folder,
        // as the space is shared by its files.
        error("exe", 0, "the executable job stops: " + message);
    }
    source->close();
    FS::actionLogFile = actionLog;
    if (nowhere) std::fclose(nowhere);
}

// Compares every regular file under the folder with expected_. It must run after all other checks,
// as those fill the set; any file they haven't asked for yet would be reported as misnamed.
void Checker::checkUnreadFiles() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        // The path is made relative and given "/" separators, the form in which the other methods
        // enter their paths; with the separators of Windows no file in a subfolder would be found
        // in the set.
        const std::string path = fs::relative(it->path(), folder_).generic_string();
        if (!expected_.count(path))
            warning(path, 0, "no job reads this file: most likely it is misnamed or in the wrong folder");
    }
}

// Runs the areas in an order that two of them depend on: checkExecutableJob follows
// checkExecutableFiles, and checkUnreadFiles follows everything that reads. forgetSystemTexts
// stands at both ends so that nothing kept from another folder enters this check and nothing from
// this one stays behind.
std::vector<CheckFault> Checker::run() {
    forgetSystemTexts();
    checkExecutableFiles();
    if (withImage_) checkExecutableJob();
    checkBattle();
    checkZoneAnimations();
    checkSkits();
    checkMisc();
    checkDictionary();
    checkMapScripts();
    checkWorldMap();
    checkUnreadFiles();
    forgetSystemTexts();
    // A member isn't moved by a plain return, so the move is written out. It leaves the checker
    // without its faults.
    return std::move(faults_);
}

}  // namespace

// Sets up the process for the check and runs it. FS::patch must be set before the run, as the
// checker reads its files through it; FS::input is set only when an image is given. Both stay set
// afterwards, so later code in the same process sees this folder. A path that isn't a folder
// throws and gives no fault list.
std::vector<CheckFault> checkTranslation(const fs::path& folder, const std::string& image) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw Error(strprintf("'%s' is not a folder", folder.string().c_str()));
    FS::patch = std::make_shared<Directory>(folder.string());
    if (!image.empty()) FS::input = FS::setOrrathelIsos(image, true);
    Checker checker(folder, !image.empty());
    return checker.run();
}

}  // namespace quorvex::tool
