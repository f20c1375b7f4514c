/*
 * Replaces the strings behind four pointer tables of the executable. Each job reads its texts from
 * the patch archive, hands the table's old string area to `image.exeRanges` as free space, has
 * that range list place the new strings, and stores the addresses it gets back in the table's
 * records. The area has to be given out before the first write that counts on its room. Titles and
 * places share one text format and parser, while skit titles are plain lines and journal texts
 * come one file per record. Failures are thrown with the file, group or entry they belong to.
 */
#include "jobs/exe/tables.h"

#include <optional>

#include "jobs/exe/image.h"
#include "jobs/exe/text_lines.h"
#include "util/error.h"
#include "util/strings.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/formats/text.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/memory_stream.h"

namespace quorvex::exe {

namespace {

constexpr int32_t kUnlimited = 0xFFFFF;
constexpr int32_t kTitleNameMaximum = 32;
constexpr size_t kSynopsisCut = 255;
constexpr int32_t kSynopsisMaximum = 256;

// Text that does not parse as a number stops the job, so a mistyped group line is not mistaken for
// an entry.
int32_t parseGroupNumber(std::string_view text) {
    std::optional<int32_t> value = parseSignedDecimal(text);
    if (!value) throw Error(strprintf("Invalid group number: '%.*s'", static_cast<int>(text.size()), text.data()));
    return *value;
}

// The result refers into `groups`, so the map must outlive it. A missing group throws instead of
// counting as empty, because its table entries could then get no text.
const std::vector<dtext>& groupOf(const std::map<int32_t, std::vector<dtext>>& groups, int32_t group,
                                  const char* file) {
    auto found = groups.find(group);
    if (found == groups.end()) throw Error(strprintf("'%s' has no group %d", file, group));
    return found->second;
}

// Numbers are padded to four digits: record 7 reads "exe/journal/0007.txt".
std::string journalFile(int i) { return strprintf("exe/journal/%04d.txt", i); }

void writeBytesAt(ExeImage& image, uint32_t address, const std::vector<uint8_t>& bytes) {
    image.streamAt(address).writeExact(bytes.data(), bytes.size());
}

// Puts the dedup setting of the executable's free space back on every exit.
class DedupOff {
public:
    explicit DedupOff(RangeListEx& ranges) : ranges_(ranges) { ranges_.dedup = false; }
    // Sets true, not a remembered value, so the guard is meant for a range list whose dedup was on
    // when it was made.
    ~DedupOff() { ranges_.dedup = true; }
    DedupOff(const DedupOff&) = delete;
    DedupOff& operator=(const DedupOff&) = delete;

private:
    RangeListEx& ranges_;
};

}  // namespace

std::map<int32_t, std::vector<dtext>> readDtexts(Stream& stream, std::string_view file) {
    std::map<int32_t, std::vector<dtext>> groups;
    // Points into the map. Adding further groups does not move existing ones, so the pointer stays
    // valid until the next group line replaces it.
    std::vector<dtext>* group = nullptr;
    bool inEntry = false;
    int number = 0;
    while (!stream.eof()) {
        const std::string raw = stream.readLine();
        // Counted before use, so line numbers in errors start at 1; blank and ignored lines count
        // too.
        ++number;
        // Trimming comes before every test: an indented "*2" still opens a group, and a line of
        // spaces ends an entry. Text lines lose their outer spaces and cannot start with "*".
        std::string_view line = trimmed(raw);
        if (line.starts_with("*")) {
            const int32_t groupNumber = withPlace(file.empty() ? std::string() : linePlace(file, number),
                                                  [&] { return parseGroupNumber(line.substr(1)); });
            // A number seen before reopens its group, and the new entries are appended to those
            // already there.
            group = &groups[groupNumber];
            // A group line also ends the entry before it, which would
            // otherwise take the next group's first line as its own.
            inEntry = false;
            continue;
        }
        if (!group) continue;
        if (line.empty()) {
            inEntry = false;
            continue;
        }
        if (!inEntry) {
            // The first line after a gap becomes the head. For the lines "*0", "A", "b", "c", "",
            // "D", group 0 ends up with {"A", "b\nc"} and {"D", ""}.
            group->push_back(dtext{std::string(line), {}});
            inEntry = true;
            continue;
        }
        std::string& body = group->back().body;
        // The line feed goes between lines only, so a body neither starts nor ends with one.
        if (!body.empty()) body += '\n';
        body += line;
    }
    return groups;
}

std::vector<std::string> readSkitTitles(Stream& stream) {
    std::vector<std::string> titles;
    // The cap keeps a title's index inside the skit table, since the caller turns it straight into
    // a record address.
    while (!stream.eof() && titles.size() < static_cast<size_t>(kSkitCount))
        titles.push_back(unescapeLineBreaks(stream.readLine()));
    return titles;
}

void translateSkitTitles(ExeImage& image) {
    image.exeRanges.addFreeArea(kSkitAreaStart, kSkitAreaEnd);
    MemoryStream file(FS::readPatch("exe/skit.titles"));
    const std::vector<std::string> titles = readSkitTitles(file);

    ProgressScope stage("Traduciendo exe", static_cast<int>(titles.size()));
    for (size_t i = 0; i < titles.size(); ++i) {
        Progress::update(static_cast<int64_t>(i));
        // Skit titles are raw game bytes, not tagged text.
        std::vector<uint8_t> title(titles[i].begin(), titles[i].end());
        // The bytes go out exactly as built here, so the terminating zero has to be added by hand.
        title.push_back(0);
        const uint32_t titleAddress = withPlace(linePlace("exe/skit.titles", static_cast<int>(i + 1)),
                                                [&] { return image.exeRanges.writeBytes(title); });
        // The file name is written anew as well, because the old one lay in the skit area that now
        // counts as free. It follows from the index alone: title 2 belongs to "CHT_002.SKT".
        std::string name = strprintf("CHT_%03d.SKT", static_cast<int>(i));
        std::vector<uint8_t> nameBytes(name.begin(), name.end());
        nameBytes.push_back(0);
        const uint32_t nameAddress = image.exeRanges.writeBytes(nameBytes);
        // Record 2 lies at 0x53A3A4 + 2 * 28 = 0x53A3DC. Only its first two words change; the
        // other 20 bytes stay.
        const uint32_t record = kSkitTable + kSkitRecordSize * static_cast<uint32_t>(i);
        image.writeWordAt(record, titleAddress);
        image.writeWordAt(record + 4, nameAddress);
    }
}

void patchTitles(ExeImage& image) {
    ProgressScope stage("Actualizando títulos", 0);
    std::map<int32_t, std::vector<dtext>> groups;
    {
        MemoryStream file(FS::readPatch("exe/titles.txt"));
        groups = readDtexts(file, "exe/titles.txt");
        file.close();
    }
    image.exeRanges.addFreeArea(kTitleAreaStart, kTitleAreaEnd);

    for (int g = 0; g < static_cast<int>(kTitleGroupSizes.size()); ++g) {
        // The list is found through the group's pointer: for group 2 that is the word at 0x567F70
        // + 8 = 0x567F78.
        const uint32_t list = image.readWordAt(kTitleGroups + 4 * static_cast<uint32_t>(g));
        const std::vector<dtext>& entries = groupOf(groups, g, "exe/titles.txt");
        for (int j = 0; j < kTitleGroupSizes[static_cast<size_t>(g)]; ++j) {
            const uint32_t entry = list + 12 * static_cast<uint32_t>(j);
            const uint32_t index = image.readWordAt(entry);
            // The size in `kTitleGroupSizes` is only an upper bound; index 0 ends a list sooner.
            if (index == 0) break;
            // Entry j must carry index j + 1. Anything else means the memory is not the expected
            // list, and writing pointers there would damage other data.
            if (index != static_cast<uint32_t>(j + 1)) throw Error("error(2467):patch_titles");
            // Too few texts end the job, since an entry left alone would keep pointers into the
            // area already given out. What the entry points to is logged first, to help find the
            // missing text.
            if (entries.size() < static_cast<size_t>(j + 1)) {
                const uint32_t name = image.readWordAt(entry + 4);
                const uint32_t description = image.readWordAt(entry + 8);
                logLine(image.decodeAt(name));
                logLine(image.decodeAt(description));
                throw Error(strprintf("error(2468):patch_titles:%d/%d", g, j));
            }
            const dtext& text = entries[static_cast<size_t>(j)];
            uint32_t name = 0, description = 0;
            // Both strings are placed before either pointer changes, so a text that cannot be
            // written leaves this entry as it was. The name is limited to 32, the description is
            // not.
            withPlace(strprintf("exe/titles.txt, group %d, entry %d", g, j + 1), [&] {
                name = image.exeRanges.writeTextAligned(text.head, kTitleNameMaximum, 1);
                description = image.exeRanges.writeTextAligned(text.body, kUnlimited, 1);
            });
            image.writeWordAt(entry + 4, name);
            image.writeWordAt(entry + 8, description);
        }
    }
}

void patchPlaces(ExeImage& image) {
    ProgressScope stage("Actualizando lugares", 0);
    std::map<int32_t, std::vector<dtext>> groups;
    {
        MemoryStream file(FS::readPatch("exe/places.txt"));
        groups = readDtexts(file, "exe/places.txt");
    }
    image.exeRanges.addFreeArea(kPlaceAreaStart, kPlaceAreaEnd);

    for (int g = 0; g < static_cast<int>(kPlaceGroupSizes.size()); ++g) {
        const uint32_t base = image.readWordAt(kPlaceGroups + 4 * static_cast<uint32_t>(g));
        const std::vector<dtext>& entries = groupOf(groups, g, "exe/places.txt");
        // Counts the file entries used, apart from the record number j. A record whose word 5 is 0
        // takes none: if record 1 is such a one, record 0 gets entry 0 and record 2 gets entry 1.
        size_t k = 0;
        for (int j = 0; j < kPlaceGroupSizes[static_cast<size_t>(g)]; ++j) {
            const uint32_t address = base + kPlaceRecordSize * static_cast<uint32_t>(j);
            std::array<uint32_t, kPlaceFields> old{};
            // The whole record is later written back from these 53 words, so a change made to it
            // in between would be lost.
            image.sourceExe->setPosition(addrToOffset(address));
            for (uint32_t& field : old) field = image.sourceExe->readU32();
            // Matching looks at `old` while changes go to `fresh`, so a new address that happens
            // to equal an old value is not replaced a second time.
            std::array<uint32_t, kPlaceFields> fresh = old;
            std::array<bool, kPlaceFields> marked{};
            // Redirects each field that held the old address, whatever its position, so extra
            // references to the same string follow it. If words 5, 6 and 24 share one address, the
            // first call already changes all three.
            auto replace = [&](uint32_t oldValue, uint32_t newValue) {
                // Only pointers are matched: a field that holds 0 is no
                // reference to anything, whatever an empty pointer field
                // of this record holds.
                if (oldValue == 0) return;
                for (size_t f = 0; f < old.size(); ++f) {
                    if (old[f] != oldValue) continue;
                    fresh[f] = newValue;
                    marked[f] = true;
                }
            };

            // Done before the name and description: if a field shares its address with one of
            // those, the later replacement wins.
            if (old[8] != 0) {
                // The further text stays English, written again.
                replace(old[8], image.exeRanges.writeTextAligned(image.decodeSource(old[8]), kUnlimited, 1));
            }
            if (old[5] != 0) {
                if (k >= entries.size())
                    throw Error(strprintf("'exe/places.txt' has no entry %d in group %d", static_cast<int>(k), g));
                const dtext& text = entries[k];
                uint32_t name = 0, description = 0;
                withPlace(strprintf("exe/places.txt, group %d, entry %d", g, static_cast<int>(k + 1)), [&] {
                    name = image.exeRanges.writeTextAligned(text.head, kUnlimited, 1);
                    description = image.exeRanges.writeTextAligned(text.body, kUnlimited, 1);
                });
                // Words 6 and 24 get calls of their own because they may hold a different address
                // than word 5, yet must show the same name.
                replace(old[5], name);
                replace(old[6], name);
                replace(old[24], name);
                replace(old[7], description);
                ++k;
            }
            // A field that was not replaced but still holds a value inside the freed area may be a
            // pointer to a string about to be overwritten. This only warns, because a plain number
            // can fall in that range too.
            for (size_t f = 0; f < fresh.size(); ++f) {
                if (!marked[f] && fresh[f] >= kPlaceAreaStart && fresh[f] < kPlaceAreaEnd) {
                    logLine("warning!!! code(0x7651)");
                    logLine("");
                }
            }
            std::vector<uint8_t> bytes(kPlaceRecordSize);
            // Word f goes to byte 4 * f; the last one, 52, fills bytes 208 to 211 and so completes
            // the record.
            for (size_t f = 0; f < fresh.size(); ++f) storeU32(&bytes[4 * f], fresh[f]);
            writeBytesAt(image, address, bytes);
        }
    }
}

namespace {

// Record i of the journal from the entries of its file.
void translateJournalRecord(ExeImage& image, int i, const std::map<int32_t, std::string>& texts) {
    // Tests the pointer about to be replaced. One outside the journal text shows that the record
    // is not laid out as expected, and the job stops before overwriting it.
    auto checkArea = [](uint32_t pointer) {
        if (pointer < kJournalAreaStart || pointer >= kJournalAreaEnd)
            throw Error("Modificando puntero de sinopsis inválido");
    };
    const uint32_t record = image.readWordAt(kJournalTable + 4 * static_cast<uint32_t>(i));
    checkArea(image.readWordAt(record));
    auto synopsis = texts.find(0);
    if (synopsis == texts.end()) throw Error(strprintf("'%s' has no entry 0", journalFile(i).c_str()));
    // The game's synopsis field holds 255 bytes and its terminator.
    if (synopsis->second.size() > kSynopsisCut)
        logLine(strprintf("warning: '%s' entry 0 (the synopsis) has %zu bytes; only its first %zu are used",
                          journalFile(i).c_str(), synopsis->second.size(), kSynopsisCut));
    image.writeWordAt(record,
                      image.exeRanges.writeTextAligned(synopsis->second.substr(0, kSynopsisCut), kSynopsisMaximum, 1));

    // The sub-entry texts: every other entry, by ascending number,
    // whatever the gaps between the numbers.
    std::vector<const std::string*> subTexts;
    // The map is sorted by number, which gives the ascending order. The list only points into
    // `texts`, which stays unchanged meanwhile.
    for (const auto& [number, text] : texts)
        if (number != 0) subTexts.push_back(&text);

    // The record carries no count: sub-entries run on until a word is not the mark. Number 2
    // starts at record + 8 + 40.
    for (uint32_t j = 0;; ++j) {
        const uint32_t sub = record + 8 + kJournalSubEntrySize * j;
        if (image.readWordAt(sub) != kJournalSubEntryMark) break;
        checkArea(image.readWordAt(sub + 16));
        // A sub-entry without a text of its own gets a single line feed, since its old string lies
        // in freed space and the pointer must lead somewhere valid. Texts beyond the last
        // sub-entry are not used.
        std::string text = j < subTexts.size() && !subTexts[j]->empty() ? *subTexts[j] : std::string("\n");
        uint32_t placed = 0;
        // Logs the text and the state of the free ranges, which show whether room ran out, then
        // passes the error on so that the caller can add the file's path.
        try {
            placed = image.exeRanges.writeTextAligned(text, kUnlimited, 1);
        } catch (const std::exception&) {
            logLine("WAHT");
            logLine(strprintf("----------- (%d/%d) <-- required:[%d]  ", i, static_cast<int>(j),
                              static_cast<int>(text.size())));
            logLine("'" + text + "'");
            image.exeRanges.print();
            throw;
        }
        image.writeWordAt(sub + 16, placed);
    }
}

}  // namespace

void translateJournal(ExeImage& image) {
    ProgressScope stage("Traduciendo journal", kJournalCount);
    for (const auto& [start, end] : kJournalAreas) image.exeRanges.addFreeArea(start, end);
    // Lasts until the function returns or throws, so it covers every journal text and no table
    // handled afterwards.
    DedupOff eachTextItsOwnCopy(image.exeRanges);

    // All files are parsed before the first record is touched, so a missing or malformed one fails
    // with the journal's pointers still unchanged.
    std::vector<std::map<int32_t, std::string>> files;
    for (int i = 0; i < kJournalCount; ++i) {
        const std::string path = journalFile(i);
        withPlace(path, [&] {
            MemoryStream file(FS::readPatch(path));
            files.push_back(readPointerTexts(file));
            file.close();
        });
    }

    for (int i = 0; i < kJournalCount; ++i) {
        Progress::update(i);
        withPlace(journalFile(i), [&] { translateJournalRecord(image, i, files[static_cast<size_t>(i)]); });
    }
}

}  // namespace quorvex::exe
