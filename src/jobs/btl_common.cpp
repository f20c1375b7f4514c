/*
 * Parses "##" text-record files, turns each record into a block of fixed size and writes it at its
 * offset, for battle scripts and final-battle files alike. The script and picture stages change
 * pieces in the work area, which the battle job packs again later; the final-battle stage writes
 * straight into files of the output image. The script pieces are opened for update, so
 * extractBattleFile has to run before translateBattleScripts. Both of the job's rebuilt containers
 * also go through the work-file helpers here.
 */
#include "jobs/btl_common.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "util/error.h"
#include "util/strings.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/formats/text.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {

namespace {

// The encoded text in a field of `size` bytes: cut, or padded with zeros.
void putField(uint8_t* field, size_t size, std::string_view text) {
    // The limit counts encoded bytes, not characters of the source text. An encoding of `size`
    // bytes or more fills the field and leaves no zero after it.
    std::vector<uint8_t> bytes = StringEncoder::encode(text, {});
    std::memset(field, 0, size);
    std::memcpy(field, bytes.data(), std::min(size, bytes.size()));
}

}  // namespace

TextRecords readRecordFile(std::string_view text) {
    // Dropping CR lets files with CR LF and LF line ends parse alike. The pieces below are views
    // into this string, so it has to outlive them.
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r') clean += c;

    std::vector<std::string_view> pieces;
    std::string_view rest = clean;
    // Any "##" splits, wherever it stands in a line. "##0x10\nA\nB" gives an empty piece and
    // "0x10\nA\nB".
    for (size_t cut; (cut = rest.find("##")) != std::string_view::npos;) {
        pieces.push_back(rest.substr(0, cut));
        rest.remove_prefix(cut + 2);
    }
    // What follows the last "##" is a piece too. An empty file gives one empty piece, which has no
    // line break, and so an empty map.
    pieces.push_back(rest);

    TextRecords records;
    for (std::string_view piece : pieces) {
        size_t lineEnd = piece.find('\n');
        if (lineEnd == std::string_view::npos) continue;
        std::string_view header = piece.substr(0, lineEnd);
        if (header.size() < 2)
            throw Error(strprintf("Text record '##%s': the header is shorter than two characters",
                                  std::string(header).c_str()));
        // For "##0x0120" the header is "0x0120"; without its first two characters "0120" is read
        // as hex, giving offset 288. The two characters themselves are not checked.
        uint32_t offset = static_cast<uint32_t>(parseDigits(trimmed(header.substr(2)), 16, true));
        // The body is trimmed as a whole before the split, so blank lines around a record do not
        // count as its name or description. The limit of two keeps the line breaks inside a longer
        // description.
        std::vector<std::string> lines = splitN(trimmed(piece.substr(lineEnd + 1)), "\n", 2);
        if (lines.size() < 2)
            throw Error(
                strprintf("Text record '##%s': it has a name but no description line", std::string(header).c_str()));
        records[offset] = TextRecord{std::move(lines[0]), std::move(lines[1])};
    }
    return records;
}

TextRecordBytes encodeTextRecord(const TextRecord& record) {
    // The array starts uninitialized; the two fields, 32 and 256 bytes, cover all 288 bytes and
    // putField sets each of them.
    TextRecordBytes bytes;
    putField(bytes.data(), kTextRecordNameSize, record.first);
    putField(bytes.data() + kTextRecordNameSize, kTextRecordDescriptionSize, record.second);
    return bytes;
}

void writeTextRecords(Stream& target, const TextRecords& records) {
    const int64_t count = static_cast<int64_t>(records.size());
    int64_t c = 0;
    // The map yields ascending offsets, so where two records overlap the one with the higher
    // offset wins: records at 0x100 and 0x180 overlap, as the first reaches to 0x220.
    for (const auto& [offset, record] : records) {
        Progress::update(c++, count);
        // The records' headers name them in the translation file.
        TextRecordBytes bytes =
            withPlace(strprintf("record ##0x%X", offset), [&record = record] { return encodeTextRecord(record); });
        // Encoding is done by now, so a text that cannot be encoded leaves its own place
        // untouched, though records at lower offsets are already written.
        target.setPosition(offset);
        target.writeExact(bytes.data(), bytes.size());
    }
}

StreamPtr openWorkFile(std::string_view path, FileMode mode) {
    if (!FS::temp) throw Error("The work directory 'temp' is not set up");
    std::error_code ignored;  // a real failure shows at the open
    // Only the parent is created: for "btl/BTL_USU.BIN" that is "btl" under the work directory.
    std::filesystem::create_directories(
        std::filesystem::path(FS::temp->path) / std::filesystem::path(path).parent_path(), ignored);
    return FS::temp->get(path)->realopen(mode);
}

bool workFileExists(std::string_view path) {
    if (!FS::temp) throw Error("The work directory 'temp' is not set up");
    std::error_code ignored;
    // A directory of that name, a missing file and a failed query all count as "not there". Since
    // a created file gets its final name at close, repackEnemies can take a hit as a finished
    // file.
    return std::filesystem::is_regular_file(std::filesystem::path(FS::temp->path) / std::filesystem::path(path),
                                            ignored);
}

// Four digits is a minimum width: 2 becomes "0002", while 12345 would keep its five digits.
std::string piecePath(std::string_view prefix, int number) { return std::string(prefix) + strprintf("%04d", number); }

void translateBattleScripts() {
    ProgressScope stage("Traduciendo scripts de batalla", 0);
    static constexpr int kScriptEntries[] = {2, 3, 5};
    for (int k = 0; k < 3; ++k) {
        // The same number picks both files: for 2, "btl/usu/14/2" of the patch goes into the piece
        // "btl/usu/0014/0002".
        const int n = kScriptEntries[k];
        Progress::update(k, 3);
        const std::string translation = strprintf("btl/usu/14/%d", n);
        // A piece of the battle file, from a translation file.
        withPlace("btl/BTL_USU.BIN", [&] {
            withPlace(translation + ".es", [&] {
                StreamPtr piece = openTempFile(piecePath("btl/usu/0014/", n), FileMode::ReadWrite);
                StreamPtr patch = openPatchFile(translation);
                std::vector<uint8_t> text = patch->readBytes(static_cast<size_t>(patch->size()));
                writeTextRecords(
                    *piece, readRecordFile(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())));
                piece->close();
            });
        });
    }
}

void translateBattleImages() {
    ProgressScope stage("Traduciendo imágenes de batalla batalla", 0);
    withPlace("btl/BTL_USU.BIN", [] {
        StreamPtr picture = openPatchFile("btl/usu/2.tm2");
        // The picture replaces the whole piece, so its length may change; repackBattleFile builds
        // the offset table of the pictures anew from the pieces.
        StreamPtr piece = openTempFile("btl/usu/0000/0002", FileMode::Create);
        copyStream(*piece, *picture, true);
        piece->close();
    });
}

void translateFinalBattle() {
    ProgressScope stage("Traduciendo batalla final", 0);
    std::vector<std::string> names;
    {
        // The lock covers just the listing. The names are copied out so that the loop below runs
        // after its release.
        std::lock_guard<std::recursive_mutex> hold(FS::archiveLock);
        for (const ContainerPtr& member : FS::patch->get("btl/ep039")->children())
            if (member->isFile()) names.push_back(member->name);
    }
    for (const std::string& name : names) {
        // Keeps the subtraction below from wrapping around. The last four characters are cut
        // whatever they are: "x.bin.txt" gives the target "x.bin".
        if (name.size() < 4) throw Error(strprintf("Final battle text '%s': the name has no extension", name.c_str()));
        const std::string target = name.substr(0, name.size() - 4);
        // Errors name the game file, then the translation file.
        withPlace("btl/" + target, [&] {
            withPlace("btl/ep039/" + name, [&] {
                std::vector<uint8_t> text = FS::readPatch("btl/ep039/" + name);
                TextRecords records =
                    readRecordFile(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
                ContainerPtr file = FS::output->get("btl/" + target);
                // The sum in the check is made in 64 bits, so an offset near 4 GiB cannot wrap. In
                // a file of 1,000 bytes the last accepted offset is 712, as 712 + 288 = 1,000.
                StreamPtr stream = file->open(FileMode::ReadWrite);
                // The file keeps its length: a record past its end is
                // refused before anything of it is written.
                for (const auto& [offset, record] : records)
                    if (uint64_t{offset} + kTextRecordSize > stream->size())
                        throw Error(strprintf("the text record at 0x%X ends past the end of the file (%llu bytes)",
                                              offset, static_cast<unsigned long long>(stream->size())));
                writeTextRecords(*stream, records);
                file->close();
            });
        });
    }
}

void translateCommonBattleFiles() {
    ProgressScope stage("Traduciendo archivos comunes de batalla", 0);
    translateBattleScripts();
    translateBattleImages();
    translateFinalBattle();
}

}  // namespace quorvex
