/*
 * Unpacks the enemy records into one piece each, writes names, event texts and skill names into
 * the pieces, and compresses them into a new enemy file with a matching offset table. patchEnemies
 * runs the stages in the order they need: the name list, extraction, the two translation stages,
 * repacking. The stages hand their results on through the pieces in the work area, not in memory.
 * Pieces and a rebuilt file that exist already are kept, so an interrupted run can go on.
 * Extraction reads the input image's table, while repacking writes the work-area one.
 */
#include "jobs/btl_enm.h"

#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "jobs/btl_common.h"
#include "util/error.h"
#include "util/strings.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/memory_stream.h"
#include "util/vfs/window_stream.h"

namespace quorvex {

namespace {

// A signed decimal number, white space around it allowed.
int32_t enemyNumber(std::string_view text, std::string_view line) {
    std::optional<int32_t> value = parseSignedDecimal(text);
    if (!value)
        throw Error(strprintf("Enemy list: '%s' in the line '%s' is not an enemy number", std::string(text).c_str(),
                              std::string(line).c_str()));
    return *value;
}

std::string enemyPiece(int number) { return piecePath("btl/enm/", number); }

constexpr const char* kEnemyFile = "btl/BTL_ENM.BIN";

// Lines of a text ended by CR, LF or CR LF, trimmed, empty ones left out.
std::vector<std::string> skillLines(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> lines;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (std::string_view kept = trimmed(line); !kept.empty()) lines.emplace_back(kept);
        if (end == std::string_view::npos) break;
        // CR LF counts as one break: in "a\r\nb" the break is at 1, three characters go and "b" is
        // left. A lone CR or LF takes one character.
        text.remove_prefix(end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1));
    }
    return lines;
}

void writeWholePiece(const std::string& path, const std::vector<uint8_t>& bytes) {
    StreamPtr piece = openTempFile(path, FileMode::Create);
    piece->writeExact(bytes);
    piece->close();
}

void appendZeros(Stream& out, uint64_t count) {
    static const uint8_t zeros[kEnemyRecordAlignment] = {};
    while (count > 0) {
        // Each pass writes at most one block of 2,048 zeros, so any count works; a count of 0
        // writes nothing.
        const size_t step = static_cast<size_t>(std::min<uint64_t>(count, sizeof zeros));
        out.writeExact(zeros, step);
        count -= step;
    }
}

}  // namespace

EnemyNames parseEnemyNames(Stream& list) {
    EnemyNames names;
    for (const std::string& line : readLines(list)) {
        // Only the first two columns are used: "12: Lobo (jefe): x" gives enemy 12 the name
        // "Lobo". The part from "(" on is a note and is cut before trimming.
        std::vector<std::string> columns = splitN(line, ":", 3);
        if (columns.size() < 2) throw Error(strprintf("Enemy list: the line '%s' has no ':'", line.c_str()));
        const int32_t number = enemyNumber(columns[0], line);
        std::string_view name = columns[1];
        if (size_t note = name.find('('); note != std::string_view::npos) name = name.substr(0, note);
        // A number listed twice keeps its later name and counts once in the size checked below.
        names[number] = std::string(trimmed(name));
    }
    // The map holds N distinct keys, so finding all of 0 to N - 1 rules out gaps, negative and
    // larger numbers at once. With 0, 1 and 3 the count is 3 and enemy 2 is reported. An empty
    // list passes with N = 0.
    const int32_t count = static_cast<int32_t>(names.size());
    for (int32_t i = 0; i < count; ++i)
        if (!names.count(i))
            throw Error(strprintf("Enemy list: %d enemies are listed, but enemy %d is not among them", count, i));
    return names;
}

EnemyNames readEnemyNames() {
    ProgressScope stage("Obteniendo lista de enemigos", 0);
    StreamPtr list = openPatchFile("btl/enemies");
    return parseEnemyNames(*list);
}

void extractEnemies(const EnemyNames& names) {
    ProgressScope stage("Extrayendo y traduciendo enemigos", 0);
    const int count = static_cast<int>(names.size());
    StreamPtr enemies = openGameFile(kEnemyFile);
    std::vector<PTRSIZE> usu =
        withPlace("btl/BTL_USU.BIN", [] { return readPointerTable(openGameFile("btl/BTL_USU.BIN")); });
    if (usu.size() <= 10) throw Error("'btl/BTL_USU.BIN' has no enemy table (entry 0010)");
    // A reference into `usu`, which therefore has to live as long as the loop.
    const StreamPtr& table = usu[10].stream;
    const uint64_t enemiesSize = enemies->size();
    Progress::update(0, count);
    for (int i = 0; i < count; ++i) {
        checkCancel();
        Progress::update(i);
        const std::string path = enemyPiece(i);
        // An existing piece is left as it is, name included, so translations that later stages
        // wrote into it survive another run.
        if (tempExists(path)) continue;

        // An enemy needs two table values, its own start and the next one's, which serves as its
        // end. Enemy 2 reads bytes 8 to 15, so a table for three enemies has 16 bytes.
        if (uint64_t{4} * i + 8 > table->size())
            throw Error(strprintf("The enemy table has no entry for enemy %d (%llu bytes)", i,
                                  static_cast<unsigned long long>(table->size())));
        table->setPosition(uint64_t{4} * i);
        const uint32_t start = table->readU32();
        const uint32_t end = table->readU32();
        if (start > end || end > enemiesSize)
            throw Error(strprintf("Enemy %d: its record [%u, %u) lies outside 'btl/BTL_ENM.BIN' (%llu bytes)", i, start,
                                  end, static_cast<unsigned long long>(enemiesSize)));
        SliceStreamNoClose compressed(enemies, start, end);
        std::vector<uint8_t> record = tocomp::decompressStream(compressed);

        if (record.size() < kEnemyNameOffsetField + 4)
            throw Error(
                strprintf("Enemy %d: its record (%zu bytes) is too short for the name offset", i, record.size()));
        const uint32_t nameAt = loadU32(record.data() + kEnemyNameOffsetField);
        // The offset comes from the record itself, so it is checked before the field is touched;
        // the 64-bit sum cannot wrap.
        if (uint64_t{nameAt} + kEnemyNameFieldSize > record.size())
            throw Error(strprintf("Enemy %d: its name field at 0x%X lies past the end of its record (%zu bytes)", i,
                                  nameAt, record.size()));
        // Clearing the whole field first removes the rest of a longer old name and supplies the
        // zeros after the new one.
        std::memset(record.data() + nameAt, 0, kEnemyNameFieldSize);
        const std::string& name = names.at(i);
        // Names of 31 bytes or more are refused, so the longest accepted one has 30 bytes and at
        // least two zeros follow it.
        if (name.size() >= kEnemyNameFieldSize - 1) {
            // The piece stays with an empty name field, as a run that stops
            // here leaves it.
            writeWholePiece(path, record);
            throw Error(placedMessage(strprintf("btl/enemies.es, enemy %d", i), "Too long enemy name"));
        }
        // The name goes in as the list's own bytes; unlike the text records it does not pass
        // through StringEncoder.
        std::memcpy(record.data() + nameAt, name.data(), name.size());
        writeWholePiece(path, record);
    }
}

void translateEnemyEvents() {
    ProgressScope stage("Traduciendo eventos de enemigos", 0);
    // Opens the piece that extractEnemies made, so the record offsets in the patch count from the
    // start of the decompressed enemy record, not within the game file.
    StreamPtr piece = openTempFile(enemyPiece(kEnemyWithEvents), FileMode::ReadWrite);
    StreamPtr patch = openPatchFile(piecePath("btl/enemies/", kEnemyWithEvents));
    std::vector<uint8_t> text = patch->readBytes(static_cast<size_t>(patch->size()));
    writeTextRecords(*piece, readRecordFile(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())));
    piece->close();
}

void translateEnemySkills() {
    ProgressScope stage("Traduciendo habilidades de enemigos", 0);
    StreamPtr patch = openPatchFile("btl/enemies/skills");
    std::vector<std::string> lines = skillLines(patch->readBytes(static_cast<size_t>(patch->size())));
    const int64_t count = static_cast<int64_t>(lines.size());
    Progress::update(0, count);
    int64_t c = 0;
    for (const std::string& line : lines) {
        Progress::update(c++);
        // A line reads enemy in decimal, offset in hex, name. The limit of three leaves further
        // colons in the name.
        std::vector<std::string> parts = splitN(line, ":", 3);
        if (parts.size() < 3)
            throw Error(strprintf("Enemy skills: the line '%s' needs an enemy, an offset and a name", line.c_str()));
        const int32_t enemy = parseDigits(parts[0], 10, true);
        const uint32_t offset = static_cast<uint32_t>(parseDigits(parts[1], 16, true));
        const std::string_view name = trimmed(parts[2]);
        // Up to 31 bytes fit here, one more than for an enemy name, which leaves one terminating
        // zero.
        if (name.size() > kEnemySkillFieldSize - 1) throw Error("Too long enemy skill");
        uint8_t field[kEnemySkillFieldSize] = {};
        std::memcpy(field, name.data(), name.size());
        // The piece is opened and closed for each line, so lines may come in any order and several
        // may change the same enemy.
        StreamPtr piece = openTempFile(enemyPiece(enemy), FileMode::ReadWrite);
        // The field starts 4 bytes after the listed offset: "12:1A0:Zarpazo" fills 0x1A4 to 0x1C3
        // of enemy 12's piece. All 32 bytes are written, so nothing of the old name stays.
        piece->setPosition(uint64_t{offset} + 4);
        piece->writeExact(field, sizeof field);
        piece->close();
    }
}

void repackEnemies(const EnemyNames& names, Stream& table) {
    const int count = static_cast<int>(names.size());
    ProgressScope stage("Reempaquetando enemigos", count);
    // A finished file from an earlier run is taken over with the table written beside it, and
    // changes made to the pieces since then do not enter it. Delete the file to have it built
    // again. The copy into the output image below happens either way.
    if (!workFileExists("btl/BTL_ENM.BIN")) {
        StreamPtr out = openWorkFile("btl/BTL_ENM.BIN", FileMode::Create);
        table.setPosition(0);
        for (int i = 0; i < count; ++i) {
            checkCancel();
            // The start is noted before the record is added. The padding after the previous record
            // has already brought the size to a multiple of 2,048.
            table.writeU32(static_cast<uint32_t>(out->size()));
            Progress::update(i, count);
            StreamPtr piece = openTempFile(enemyPiece(i), FileMode::Read);
            std::vector<uint8_t> packed = tocomp::compressStream(*piece, 3);
            piece->close();
            out->setPosition(out->size());
            out->writeExact(packed);
            // At a size of 5,000 the remainder is 904, so 1,144 zeros bring it to 6,144. The outer
            // remainder turns a padding of 2,048 into 0 when the size is aligned already.
            appendZeros(*out, (kEnemyRecordAlignment - out->size() % kEnemyRecordAlignment) % kEnemyRecordAlignment);
        }
        // The starts were cut to 32 bits in the loop. The size only grows, so testing the last one
        // covers them all.
        if (out->size() > UINT32_MAX) throw Error("The rebuilt 'btl/BTL_ENM.BIN' exceeds 4 GiB");
        // The extra value after the N starts is the end of the last record, which extraction needs
        // as that record's upper bound.
        table.writeU32(static_cast<uint32_t>(out->size()));
        // The table is flushed before the file gets its final name at close. The next run takes
        // that name as proof that both are done, so keep this order.
        table.flush();
        out->close();
    }
    // Unbounded: the file may grow into the free space after it, up to the
    // next file of the container; a larger one is refused before any byte
    // is written.
    StreamPtr rebuilt = openWorkFile("btl/BTL_ENM.BIN", FileMode::Read);
    FS::output->get("btl/BTL_ENM.BIN")->overwrite(*rebuilt, false);
    rebuilt->close();
}

void patchEnemies() {
    ProgressScope stage("Parcheando nombres de enemigos", 0);
    // Opened before any enemy work, so a missing table piece stops the job early. It stays open
    // until repackEnemies has filled it, and is closed before the battle job packs it as entry 10.
    StreamPtr table = withPlace("btl/BTL_USU.BIN", [] { return openTempFile("btl/usu/0010", FileMode::ReadWrite); });
    EnemyNames names = withPlace("btl/enemies.es", readEnemyNames);
    // Errors name the enemy file and, for a translation file, that file.
    withPlace(kEnemyFile, [&] {
        extractEnemies(names);
        withPlace(piecePath("btl/enemies/", kEnemyWithEvents) + ".es", translateEnemyEvents);
        withPlace("btl/enemies/skills.es", translateEnemySkills);
        repackEnemies(names, *table);
    });
    table->close();
}

}  // namespace quorvex
