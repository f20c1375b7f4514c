/*
 * Brings the world map's files up to date in four steps run by `updateWorldMap`. The two record
 * files are first copied back from the input and then get their names written in place; scripts
 * are rebuilt in memory and staged in the work area; the compass picture is laid into unpacked
 * data that is packed again into the output. Packing may already have been done by a background
 * thread, whose result waits in `compassAhead` until the compass step compares its source bytes
 * with its own.
 */
#include "jobs/field.h"

#include <future>
#include <vector>

#include "jobs/script.h"
#include "util/error.h"
#include "util/platform/process.h"
#include "util/sb7.h"
#include "util/strings.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {

namespace {

// The output's file takes the input's bytes again (same length: the record
// files never change size).
void restoreFromInput(const std::string& path) {
    // Without this, records that the translation does not mention would keep names left by an
    // earlier run.
    ContainerPtr input = FS::input->get(path);
    StreamPtr original = input->open(FileMode::Read);
    FS::output->get(path)->overwrite(*original, true);
    input->close();
}

void updateRecordFile(const WorldMapRecordFile& file) {
    ProgressScope stage(file.stage, file.records);
    withPlace(file.path, [&] {
        // Opened for reading and writing, since only the name fields are replaced and the rest of
        // each record must survive.
        ContainerPtr records = FS::output->get(file.path);
        MemoryStream translation(FS::readPatch(file.translation));
        writeRecordNames(file, *records->open(FileMode::ReadWrite), translation);
        records->close();
    });
}

// Closing the scratch file never hides the error that is on its way.
void closeQuietly(const StreamPtr& stream) {
    // Null when creating the scratch file was itself what failed.
    if (!stream) return;
    try {
        stream->close();
    } catch (const std::exception&) {
    }
}

// The compass data: an image set's "field/F1.SLZ" unpacked, the patch
// archive's picture laid over it at its place.
std::vector<uint8_t> compassData(FileContainer& imageSet) {
    ContainerPtr packed = imageSet.get("field/F1.SLZ");
    std::vector<uint8_t> data = tocomp::decompressStream(*packed->open(FileMode::Read));
    packed->close();
    const std::vector<uint8_t> picture = FS::readPatch(kCompassPicture);
    // The data keeps its length: the game finds what follows the picture at
    // fixed offsets.
    if (data.size() < kCompassPictureOffset || picture.size() > data.size() - kCompassPictureOffset)
        throw Error(strprintf("The compass picture (%zu bytes at %llX) runs past the end of F1.DAT (%zu bytes)",
                              picture.size(), static_cast<unsigned long long>(kCompassPictureOffset), data.size()));
    // Cannot overrun thanks to the check above, whose first half keeps the subtraction from
    // wrapping on short data. With 0x117100 bytes of data, a picture of up to 256 bytes fits.
    std::copy(picture.begin(), picture.end(), data.begin() + static_cast<ptrdiff_t>(kCompassPictureOffset));
    return data;
}

// The compass data packed ahead of the job's turn (see startCompassAhead),
// with the bytes it was packed from: the job takes it only for the same
// bytes, so the image is the same whether it was made ahead or not.
struct PackedAhead {
    std::vector<uint8_t> data;
    std::vector<uint8_t> packed;
};
std::future<PackedAhead> compassAhead;  // the patch thread's
bool takenAhead = false;                // by the last packing of the compass

}  // namespace

void startCompassAhead(const std::string& inputPath) {
    // Ends an earlier packing first, so two never run at once and an old result cannot be taken
    // for the new one.
    stopCompassAhead();
    // The path is captured by value because the thread may still need it after the caller's string
    // is gone. An error thrown inside is kept in the future and surfaces only if the job calls
    // `get`.
    compassAhead = std::async(std::launch::async, [inputPath] {
        // Below the jobs' threads: this only fills processors they leave.
        platform::lowerThisThreadsPriority();
        PackedAhead made;
        // Opens its own image set instead of using `FS::input`, which the patch thread may be
        // reading at the same time.
        made.data = compassData(*openImageSetWith(inputPath, "field"));
        // The level must equal the one in `translateWorldMapCompass`, or the output would depend
        // on which of the two did the packing.
        made.packed = tocomp::compress(made.data, 3);
        return made;
    });
}

void stopCompassAhead() {
    if (!compassAhead.valid()) return;
    // Waits without calling `get`, so an error from the thread is dropped along with its result.
    compassAhead.wait();
    compassAhead = {};
}

void waitForCompassAhead() {
    // Leaves the result in place for the job to take.
    if (compassAhead.valid()) compassAhead.wait();
}

bool compassTakenAhead() { return takenAhead; }

void writeRecordNames(const WorldMapRecordFile& file, Stream& records, Stream& translation) {
    const uint64_t fileSize = records.size();
    int k = 0;
    while (!translation.eof()) {
        std::string raw = translation.readLine();
        // Progress gets the count before this line; afterwards k is the line's number from 1, as
        // error messages need it. Blank lines count as well.
        Progress::update(k++, file.records);
        std::string_view line = trimmed(raw);
        if (line.empty()) continue;
        withPlace(linePlace(file.translation, k), [&] {
            std::vector<std::string> pieces = splitN(line, ":", 2);
            if (pieces.size() < 2 || pieces[0].empty())
                throw Error(strprintf("the line is not INDEX:'TEXT': '%s'", std::string(line).c_str()));
            const int32_t index = parseDigits(pieces[0], 10, true);
            const std::string& value = pieces[1];
            if (value.empty() || value.front() != '\'') throw Error(file.errorText);
            if (value.size() < 2)
                throw Error(strprintf("the line has no closing quote: '%s'", std::string(line).c_str()));
            // Drops the first and last character, the quotes. Escapes are resolved before the
            // length is measured, so a "\n" in the file takes one byte of the field.
            std::string text = unescapeLineBreaks(std::string_view(value).substr(1, value.size() - 2));
            // A text of exactly `nameSize` bytes is accepted and fills the field with no zero
            // after it.
            if (text.size() > file.nameSize)
                throw Error(strprintf("the name has %zu bytes, its field %u", text.size(), file.nameSize));
            // For the items, index 5 gives offset 200, and the record must end by 240. A negative
            // index makes this product meaningless, but the sign is tested first and the offset is
            // then not used.
            const uint64_t offset = static_cast<uint64_t>(index) * file.recordSize;
            if (index < 0 || offset + file.recordSize > fileSize)
                throw Error(strprintf("record %d lies past the end of '%s' (%llu bytes)", index, file.path,
                                      static_cast<unsigned long long>(fileSize)));
            // The full field is written, zeros included, so nothing of a longer old name remains
            // behind a shorter new one. The bytes after the field are not touched.
            std::vector<uint8_t> field(file.nameSize, 0);
            std::copy(text.begin(), text.end(), field.begin());
            records.setPosition(offset);
            records.writeExact(field);
        });
    }
}

void updateWorldMapItems() { updateRecordFile(kWorldMapItems); }

void updateWorldMapLocations() { updateRecordFile(kWorldMapLocations); }

void translateWorldMapScript(const std::string& name) {
    withPlace("root/" + name, [&] {
        const std::string linePath = "field/script/" + name + ".txt";
        MemoryStream lineFile(FS::readPatch(linePath));
        std::vector<std::string> lines = readMapLines(lineFile);
        ContainerPtr input = FS::input->get("root/" + name);
        // The script is held in memory, so the input can be closed before the translation begins.
        SB7 script(input->toMemory());
        input->close();
        translateScriptTexts(script, lines, linePath);
        StreamPtr rebuilt = script.toStream();
        // The work file is created only after translating and rebuilding have succeeded, so an
        // error in either does not leave a half-written script here.
        StreamPtr staged = createWorkAreaFile("root/" + name);
        copyStream(*staged, *rebuilt);
        staged->close();
    });
}

void translateWorldMapScripts() {
    ProgressScope stage("Traduciendo script del mapa mundi", 4);
    for (int n = 0; n < 4; ++n) {
        Progress::update(n, 4);
        translateWorldMapScript(strprintf("FIELD%02d.SB7", n));
    }
}

void translateWorldMapCompass() {
    ProgressScope stage("Traduciendo punto cardinal del mapa mundi", 0);
    StreamPtr data;
    std::vector<uint8_t> made;  // what `data` holds
    try {
        data = createWorkAreaFile("F1.DAT");
        made = compassData(*FS::input);
        data->writeExact(made);
        // Writing left the position at the end, and packing has to read from the start.
        data->setPosition(0);
    } catch (const std::exception&) {
        logLine("block1  ");
        closeQuietly(data);
        throw;
    }

    try {
        std::vector<uint8_t> compressed;
        try {
            // Packed ahead from the same bytes, or packed now.
            takenAhead = false;
            if (compassAhead.valid()) {
                try {
                    // Waits if the thread is still busy, and rethrows its error if it failed. That
                    // error is swallowed here: `takenAhead` is then still false and the data is
                    // packed below.
                    PackedAhead ahead = compassAhead.get();
                    // Compares all unpacked bytes, picture included, so a change of input or
                    // picture since the start makes the result unusable.
                    takenAhead = ahead.data == made;
                    if (takenAhead) compressed = std::move(ahead.packed);
                } catch (const std::exception&) {
                }
                compassAhead = {};
            }
            if (!takenAhead) compressed = tocomp::compressStream(*data, 3);
        } catch (const std::exception&) {
            logLine("");
            logLine("Can't encode F1.DAT from temp.");
            throw;
        }
        try {
            MemoryStream source(std::move(compressed));
            FS::output->get("field/F1.SLZ")->overwrite(source, true);
            source.close();
        } catch (const std::exception&) {
            logLine("");
            logLine("Can't replace field/F1.SLZ");
            throw;
        }
    } catch (const std::exception&) {
        // The inner handlers log which step failed; this one adds the phase and closes the scratch
        // file before the error goes on.
        logLine("");
        logLine("block2  ");
        closeQuietly(data);
        throw;
    }
    // Outside the handlers on purpose of order: after a successful run, an error from closing is
    // reported, not swallowed.
    data->close();
}

void updateWorldMap() {
    ProgressScope stage("Actualizando archivos de mapa mundi", 4);
    Progress::update(0, 4);
    // Restoring must come before the names are written, as it overwrites the whole file. The same
    // order holds for the locations.
    restoreFromInput(kWorldMapItems.path);
    updateWorldMapItems();
    Progress::update(1, 4);
    restoreFromInput(kWorldMapLocations.path);
    updateWorldMapLocations();
    Progress::update(2, 4);
    translateWorldMapScripts();
    Progress::update(3, 4);
    withPlace("field/F1.SLZ", translateWorldMapCompass);
}

}  // namespace quorvex
