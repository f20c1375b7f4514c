// The text tables of the main executable whose layout the job knows: the
// skit titles, the titles (seven groups), the places (three groups) and the
// journal. For each, the job frees the area that held the English strings,
// writes the translations into free space of the executable and rewrites
// the table's pointers. All addresses are memory addresses of the main
// executable (see image.h).
//
// Threads: the patch thread, inside the executable job.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/vfs/stream.h"

namespace quorvex::exe {

// The skit table: one 28-byte record per skit, whose first two words point
// to the skit's title and file name; the strings lie in the skit area.
inline constexpr uint32_t kSkitTable = 0x53A3A4;
inline constexpr uint32_t kSkitRecordSize = 28;
inline constexpr int kSkitCount = 538;
inline constexpr uint32_t kSkitAreaStart = 0x57D628;
inline constexpr uint32_t kSkitAreaEnd = 0x5830D8;

// The title groups: one pointer per group to a list of 12-byte entries
// (index from 1, name pointer, description pointer) ended by index 0.
inline constexpr uint32_t kTitleGroups = 0x567F70;
inline constexpr std::array<int, 7> kTitleGroupSizes{21, 17, 15, 15, 16, 14, 3};
inline constexpr uint32_t kTitleAreaStart = 0x5C6350;
inline constexpr uint32_t kTitleAreaEnd = 0x5C9000;

// The place groups: one pointer per group to an array of 212-byte records
// of 53 words; words 5, 6 and 24 hold the name pointer, 7 the description,
// 8 a further text.
inline constexpr uint32_t kPlaceGroups = 0x55E430;
inline constexpr std::array<int, 3> kPlaceGroupSizes{21, 24, 18};
inline constexpr uint32_t kPlaceRecordSize = 212;
inline constexpr int kPlaceFields = 53;
inline constexpr uint32_t kPlaceAreaStart = 0x5BCD18;
inline constexpr uint32_t kPlaceAreaEnd = 0x5BE810;

// The journal: a table of 114 record addresses; a record holds the
// synopsis pointer at +0 and, from +8, 20-byte sub-entries that start with
// kJournalSubEntryMark and hold their text pointer at +16. The text area is
// three pieces with two 16-byte gaps that stay as they are.
inline constexpr uint32_t kJournalTable = 0x5406D0;
inline constexpr int kJournalCount = 114;
inline constexpr uint32_t kJournalSubEntryMark = 0x5838E8;
inline constexpr uint32_t kJournalSubEntrySize = 20;
inline constexpr uint32_t kJournalAreaStart = 0x5838D0;
inline constexpr uint32_t kJournalAreaEnd = 0x5B64D0;
inline constexpr std::array<std::array<uint32_t, 2>, 3> kJournalAreas{
    {{0x5838D0, 0x5838E8}, {0x5838F8, 0x583D80}, {0x583D90, 0x5B64D0}}};

// One entry of a titles or places file: its first line, and its further
// lines joined by line feeds.
struct dtext {
    std::string head;
    std::string body;
    bool operator==(const dtext&) const = default;
};

// A titles or places file: "*N" opens group N (and closes the entry before
// it), an empty line ends an entry, lines before the first group are
// ignored. Group number -> entries in file order.
// With the file's path, a bad group line names it and the line.
std::map<int32_t, std::vector<dtext>> readDtexts(Stream& stream, std::string_view file = {});

// The skit titles file: one title per line, unstripped, empty lines kept,
// "\n" standing for a line feed; at most kSkitCount lines.
std::vector<std::string> readSkitTitles(Stream& stream);

class ExeImage;

void translateSkitTitles(ExeImage& image);
void patchTitles(ExeImage& image);
void patchPlaces(ExeImage& image);
// A synopsis longer than 255 bytes is cut there, with a warning naming its
// file's entry 0; errors name the journal file.
void translateJournal(ExeImage& image);

}  // namespace quorvex::exe
