// The map script job. Every field map of the game is a package NAME.PKB in
// the map container (mounted as "map"): a compressed FPS2 archive whose
// member "sb7" is the map's script. The job gives each script its Spanish
// table strings from the map's line file ("script2/NAME.txt" of the patch
// archive) and its Spanish instruction strings from the system dictionary
// ("system.in" / "system.out"), stages every package of the container under
// "temp/map", and finally repacks the map container of the output image
// from there.
//
// The staged package is the record of a finished map: a map whose staged
// file exists is neither translated nor copied again, so an interrupted run
// goes on where it stopped.
//
// Patch thread only; the system dictionary is built once and then shared
// with the world-map job.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/vfs/stream.h"

namespace quorvex {

class SB7;
class PatchString;

// Instruction texts: English text -> Spanish text.
using SystemTextMap = std::map<std::string, std::string>;

// Files of the map container that are never translated; they reach the
// rebuilt container as they are.
inline constexpr std::array<const char*, 7> excludedMapFiles{
    "MAP.PKF", "COK_D02.PKB", "GRA_D00.PKB", "TESTMAP.PKB", "CHP_T00E.PKB", "ICE_D04E.PKB", "SHI_D00E.PKB"};
bool isExcludedMapFile(std::string_view fileName);

// The three stages in order.
void translateMapScripts();
// The packages of stage 1 translated ahead of the job's turn, while the
// jobs before it run: a thread and a pool of low priority read the input
// image at `inputPath` through an image set of their own (the input image
// checked and open) and the line files, and make every package not yet
// staged as stage 1 makes it, each into a file of its own beside the
// staged ones (under "temp/map.ahead"); nothing is staged or reported from
// there. Stage 1 gives a package made ahead its staged name at its turn
// and does the rest itself. Called on the thread that runs the jobs, in the
// work area; `stopMapsAhead` ends it and removes what it made and was not
// taken (at every end of a run, and at its start what a killed run left).
void startMapsAhead(const std::string& inputPath);
void stopMapsAhead();
// Waits until the reading ahead has handed over every package it will
// (tests).
void waitForMapsAhead();
// How many packages the last stage 1 took as they were made ahead.
size_t mapsTakenAhead();
// Stage 1, "Traduciendo script principal": every map not yet staged; a map
// that fails is reported as "warning(2): %s (%s)" and left for stage 2.
void translateMaps();
// One map, NAME being the file name without ".PKB": the translated package
// into "temp/map/NAME.PKB".
void translateMap(const std::string& name);
// Stage 2, "Copiando archivos extra": every file not yet staged, unchanged.
void copyExtraMapFiles();
// Stage 3, "Actualizando mapas en iso": the output's map container repacked
// from "temp/map". Files that could not be written fail the stage once the
// repacking is over, with an error naming them.
void updateMapsInImage();

// The system dictionary, built from the patch archive on first use and kept
// once it is not empty. A dictionary that can't be built raises its error
// and stays empty, so the next use tries again.
const SystemTextMap& systemTexts();
// Drops the dictionary (another patch archive is about to be used).
void forgetSystemTexts();
// One dictionary file: ID -> text. Blank lines and lines starting with
// "#### " are skipped; every other line is "ID:text" (the text may hold
// further colons; backslash-n is a line break). A later ID replaces an
// earlier one; a line without ":" is an error.
std::map<std::string, std::string> readSystemFile(Stream& stream);

// A line file of map scripts (also the world map's): one text per line,
// white space removed at both ends, backslash-n turned into a line break.
// Empty lines count.
std::vector<std::string> readMapLines(Stream& stream);
// Table string i takes lines[i] (an error when there are fewer lines than
// table strings; surplus lines are ignored), and every instruction string
// found in the system dictionary takes its translation. `lineFile` is the
// line file's path in the patch archive, which a refused text names with
// its line.
void translateScriptTexts(SB7& script, const std::vector<std::string>& lines, std::string_view lineFile);
// Table string i of `strings` takes lines[i] while both last; each text is
// encoded once here, so that one the encoder refuses fails naming its line
// ("skits2/CHT_003.SKT.txt:4: ...") rather than the script's rebuilding.
void setLineTexts(std::vector<PatchString>& strings, const std::vector<std::string>& lines, std::string_view lineFile);

}  // namespace quorvex
