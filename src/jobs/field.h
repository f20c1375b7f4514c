// The world-map job: the names of the world map's objects and locations
// (two record files of the field container, changed in place), its four
// scripts "FIELD00.SB7" to "FIELD03.SB7" (staged under "temp/root" for the
// root container's repacking) and one picture inside the packed world-map
// data "field/F1.SLZ" (the compass).
//
// Every run starts again from the input image: the record files are
// restored first, the scripts are made afresh, and the world-map data is
// unpacked again into "temp/F1.DAT". Nothing staged is reused.
//
// Patch thread only.
#pragma once

#include <cstdint>
#include <string>

#include "util/vfs/stream.h"

namespace quorvex {

// A record file of names and its translation file.
struct WorldMapRecordFile {
    const char* path;         // in the field container
    uint32_t recordSize;      // record i starts at i * recordSize
    int records;              // the progress total
    uint32_t nameSize;        // the name field: the record's first bytes
    const char* translation;  // in the patch archive
    const char* errorText;    // a value without its opening quote
    const char* stage;        // progress title
};

inline constexpr WorldMapRecordFile kWorldMapItems{
    "field/FD_ITEM_DATA.ID7", 40, 146, 32, "field/item.txt", "Invalid item", "Actualizando objetos de mapa mundi"};
inline constexpr WorldMapRecordFile kWorldMapLocations{"field/FD_COLI_DATA.CB7",
                                                       212,
                                                       176,
                                                       128,
                                                       "field/coli.txt",
                                                       "Invalid coli",
                                                       "Actualizando localizaciones de mapa mundi"};

// Where the compass picture lies in the unpacked world-map data, and the
// picture in the patch archive.
inline constexpr uint64_t kCompassPictureOffset = 0x117000;
inline constexpr const char* kCompassPicture = "field/images/F1_0027.tm2";

// "Actualizando archivos de mapa mundi": the four items in order.
void updateWorldMap();
void updateWorldMapItems();
void updateWorldMapLocations();
// Applies a translation file (one "INDEX:'TEXT'" line each) to a record
// file: each name field is cleared and takes the text's bytes; the file's
// length never changes. Reports one progress item per line read.
void writeRecordNames(const WorldMapRecordFile& file, Stream& records, Stream& translation);

// "Traduciendo script del mapa mundi": FIELD00.SB7 to FIELD03.SB7.
void translateWorldMapScripts();
// One script: table strings from "field/script/NAME.txt", instruction
// strings from the system dictionary, into "temp/root/NAME".
void translateWorldMapScript(const std::string& name);

// "Traduciendo punto cardinal del mapa mundi": the world-map data unpacked
// into "temp/F1.DAT", the compass picture put in, packed again over
// "field/F1.SLZ" of the output image. A picture that would run past the end
// of the data is refused.
void translateWorldMapCompass();
// The compass data packed ahead from the run's checks on, by a thread of
// low priority on an image set of its own over the input at `inputPath`;
// the job takes it when its own bytes are the same, else packs them itself.
// Nothing is reported from there. `stopCompassAhead` waits for it and drops
// it (at every end of a run).
void startCompassAhead(const std::string& inputPath);
void stopCompassAhead();
// For tests: until the packing ahead is done; whether the last packing of
// the compass took what was packed ahead.
void waitForCompassAhead();
bool compassTakenAhead();

}  // namespace quorvex
