// The executable part of the sample game, described once: the English main
// executable and its four overlays, and the sample translation of their
// texts. The generator writes the image files and the translation files
// from this description; the tests check the job's results against it.
//
// The layout follows the released executable: the skit table, the seven
// title groups, the three place groups and the journal at their fixed
// addresses, the code the job patches, texts reached by pointer words and
// by LUI/ADDIU, LUI/ADDI and LUI/ORI pairs in the executable and in the
// BTL and FIELD overlays (which both load at 0x64B880). Texts are game
// bytes (line feed 0x0A, button icon 0x0B and its code).
//
// The same at every seed and scale: the digests of these five files are
// fixed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::mkgame {

struct SampleGame;

inline constexpr uint32_t kSampleExeBase = 0xFFF00;
inline constexpr uint32_t kSampleOverlayBase = 0x64B880;
inline constexpr uint32_t kSampleNoLui = 0xFFFFFFFF;

// A reference to a text: a pointer word at `at`, or the lower instruction
// at `at` of a pair whose LUI is at `lui`.
struct SampleReference {
    uint32_t at = 0;
    uint32_t lui = kSampleNoLui;
};

// A text reached by reference, in "main" (the executable), "btl" or
// "field", with the area its English text occupies.
struct SampleExeText {
    std::string part;
    uint32_t address = 0;
    uint32_t length = 0;
    std::string english;
    std::string spanish;
    std::vector<SampleReference> refs;
};

// A raw data patch of the sample translation: the bytes it must leave.
struct SampleRawPatch {
    std::string part;
    uint32_t address = 0;
    std::string type;
    std::string values;
    std::vector<uint8_t> bytes;
};

struct SampleTitle {
    std::string englishName, englishDescription;
    std::string spanishName, spanishDescription;
};

struct SamplePlace {
    bool named = true;  // field 5 holds a name
    std::string englishName, englishDescription;
    std::string spanishName, spanishDescription;
    std::string further;  // the text of field 8, kept English; empty: field 8 is 0
};

struct SampleJournalRecord {
    std::string englishSynopsis, spanishSynopsis;
    std::vector<std::string> englishSubTexts, spanishSubTexts;
};

struct SampleExecutable {
    std::vector<SampleExeText> texts;
    std::vector<SampleRawPatch> rawPatches;
    // A pointer word in the journal's pointer table that the main pointer
    // file names as a reference: the job must refuse to write it.
    SampleReference reservedReference;
    uint32_t reservedReferenceText = 0;
    std::vector<std::string> englishSkitTitles, spanishSkitTitles;  // 538 each
    std::array<std::vector<SampleTitle>, 7> titles;
    std::array<std::vector<SamplePlace>, 3> places;
    // A place field that points into the place area without being one of
    // the record's texts (group, record, field): the job warns and keeps it.
    std::array<int, 3> strayPlaceField{};
    std::vector<SampleJournalRecord> journal;  // 114
    std::vector<uint8_t> fontWidths;           // "exe/font.width"
    std::string recipient;                     // "distributed.to"

    // The English files.
    std::vector<uint8_t> executable;
    std::vector<uint8_t> btl, field, sfd, skit;
};

// The description (built once).
const SampleExecutable& sampleExecutable();

}  // namespace quorvex::mkgame
