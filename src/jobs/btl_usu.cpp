/*
 * Unpacks the battle container and two containers nested in it into work-area pieces, has the
 * translation stages change them, and packs everything again from the inside out. patchBattleData
 * fixes the order: extraction, common battle files, enemies, repacking. The enemy step has to come
 * before the last one because it rewrites the piece "btl/usu/0010", which is packed as an entry of
 * the battle file.
 */
#include "jobs/btl_usu.h"

#include <vector>

#include "jobs/btl_common.h"
#include "jobs/btl_enm.h"
#include "util/error.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {

namespace {

constexpr const char* kBattleFile = "btl/BTL_USU.BIN";

// Copies every entry of an offset-table container to "<prefix>%04d" of the
// work area, leaving pieces that are there already.
void unpackEntries(const StreamPtr& container, std::string_view prefix) {
    std::vector<PTRSIZE> entries = readPointerTable(container);
    const int64_t count = static_cast<int64_t>(entries.size());
    for (int64_t n = 0; n < count; ++n) {
        Progress::update(n, count);
        const std::string path = piecePath(prefix, static_cast<int>(n));
        // Keeps the translated pieces of an earlier run from being replaced by the originals.
        if (tempExists(path)) continue;
        StreamPtr piece = openTempFile(path, FileMode::Create);
        copyStream(*piece, *entries[static_cast<size_t>(n)].stream, true);
        piece->close();
    }
}

// Opens pieces 0 to count - 1 in entry order, which becomes the order of the rebuilt table. All
// streams stay open together, as the table writer takes them as one list.
std::vector<StreamPtr> openPieces(std::string_view prefix, int count, bool report) {
    std::vector<StreamPtr> pieces;
    for (int n = 0; n < count; ++n) {
        if (report) Progress::update(n);
        pieces.push_back(openTempFile(piecePath(prefix, n), FileMode::Read));
    }
    return pieces;
}

}  // namespace

void extractBattleFile() {
    ProgressScope stage("Extrayendo BTL_USU", 0);
    withPlace(kBattleFile, [] {
        unpackEntries(openGameFile(kBattleFile), "btl/usu/");

        // The nested containers are read from their pieces, not from the game file, so on a later
        // run this is the container packed last time. Entry 0 is decompressed first; entry 14 is
        // used as it is.
        StreamPtr packed = openTempFile("btl/usu/0000", FileMode::Read);
        StreamPtr pictures = tocomp::decompressToMemory(*packed);
        packed->close();
        unpackEntries(pictures, "btl/usu/0000/");

        StreamPtr scripts = openTempFile("btl/usu/0014", FileMode::Read);
        unpackEntries(scripts, "btl/usu/0014/");
        scripts->close();
    });
}

void repackBattleScripts() {
    ProgressScope stage("Reempaquetando BTSC", 12);
    // Opening the ten pieces reports steps 0 to 9; writing and closing follow as 10 and 11 of 12.
    std::vector<StreamPtr> pieces = openPieces("btl/usu/0014/", kBattleScriptEntries, true);
    Progress::update(10);
    StreamPtr out = openTempFile("btl/usu/0014", FileMode::Create);
    writePointerTable(pieces, *out);
    Progress::update(11);
    out->close();
}

void repackBattleFile() {
    ProgressScope stage("Reempaquetando fichero de batalla", 3);

    Progress::update(0);
    // The nested containers come first: their results, the pieces 0014 and 0000, are themselves
    // entries of the outer file.
    repackBattleScripts();

    Progress::update(1);
    {
        // The uncompressed container exists only in memory; the piece receives its compressed
        // form, as extractBattleFile expects it.
        MemoryStream table;
        writePointerTable(openPieces("btl/usu/0000/", kBattlePictureEntries, false), table);
        std::vector<uint8_t> packed = tocomp::compressStream(table, 3);
        StreamPtr out = openTempFile("btl/usu/0000", FileMode::Create);
        out->writeExact(packed);
        out->close();
    }

    Progress::update(2);
    {
        StreamPtr out = openWorkFile("btl/BTL_USU.BIN", FileMode::Create);
        // Collects all 21 pieces, among them the repacked 0000 and 0014 and the enemy table 0010.
        writePointerTable(openPieces("btl/usu/", kBattleFileEntries, false), *out);
        out->close();
    }

    Progress::update(3);
    // Unbounded: the file may grow into the free space after it, up to the
    // next file of the container; a larger one is refused before any byte
    // is written.
    StreamPtr rebuilt = openWorkFile("btl/BTL_USU.BIN", FileMode::Read);
    FS::output->get("btl/BTL_USU.BIN")->overwrite(*rebuilt, false);
    rebuilt->close();
}

void patchBattleData() {
    ProgressScope stage("Parcheando datos de batalla", 0);
    extractBattleFile();
    translateCommonBattleFiles();
    patchEnemies();
    withPlace(kBattleFile, repackBattleFile);
}

}  // namespace quorvex
