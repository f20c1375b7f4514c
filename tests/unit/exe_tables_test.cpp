// The text tables of the executable job: skit titles, titles, places and
// the journal, each freed and rewritten through its table.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "jobs/exe/image.h"
#include "jobs/exe/tables.h"
#include "support/error_of.h"
#include "support/exe_readback.h"
#include "support/pfs_archive.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

using test::errorOf;

// An English executable built in memory; the job's output executable
// starts as its copy.
class ExeTables : public testing::Test {
protected:
    static constexpr uint32_t kExeEnd = 0x5D0000;

    // Derived fixtures write their tables over this 0xEE fill in their constructors, so the
    // English executable is complete before run copies it.
    ExeTables() : english(kExeEnd - exe::kExeBase, 0xEE) {}

    // Changes the English source and not the output, so it takes effect at the next run.
    void word(uint32_t address, uint32_t value) { storeU32(&english[address - exe::kExeBase], value); }
    void text(uint32_t address, const std::string& content) {
        std::copy(content.begin(), content.end(), english.begin() + (address - exe::kExeBase));
        english[address - exe::kExeBase + content.size()] = 0;
    }
    // Opens the job's state over a copy of the English executable, with
    // these translation files, and runs the step with standard output
    // captured.
    std::string run(const std::function<void(exe::ExeImage&)>& step, const std::map<std::string, std::string>& files) {
        FS::initialise(test::makePatchArchive(files));
        // The output and the image's English source are two separate copies. What a step writes to
        // the output therefore alters neither the text it reads from nor the vector here, and a
        // test can call run several times, each time starting from the same English bytes.
        output = std::make_shared<MemoryStream>(english);
        image.emplace(output, std::make_shared<MemoryStream>(english));
        testing::internal::CaptureStdout();
        // An error becomes a returned message, so the captured output is still collected on the
        // next line when the step fails.
        std::string error = errorOf([&] { step(*image); });
        printed = testing::internal::GetCapturedStdout();
        return error;
    }
    // Shows the output of the latest run; before the first run there is no output stream to read.
    test::ProgramView view() const {
        return {std::vector<uint8_t>(output->data().begin(), output->data().end()), exe::kExeBase};
    }

    test::TempDir dir{true};
    std::vector<uint8_t> english;
    std::shared_ptr<MemoryStream> output;
    std::optional<exe::ExeImage> image;
    std::string printed;
};

TEST(ExeDtexts, GroupsAndEntries) {
    using Groups = std::map<int32_t, std::vector<exe::dtext>>;
    // A line with "*" and a signed number opens a group, and lines before the first group are
    // ignored. In a group the first line of an entry is its name and the lines up to a blank one
    // form its description, trimmed and joined by newlines. Several blank lines count as one
    // separator, and a group without entries still appears in the result, which lets callers tell
    // an empty group from a missing one.
    const std::vector<std::pair<std::string, Groups>> cases{
        {"ignored\n*0\nSword\n  A blade.  \nSharp.\n\n\nShield\n*1\nBow\r\n",
         {{0, {{"Sword", "A blade.\nSharp."}, {"Shield", ""}}}, {1, {{"Bow", ""}}}}},
        // A group line closes the entry before it.
        {"*0\nSword\nA blade.\n*1\nBow\nA bow.\n", {{0, {{"Sword", "A blade."}}}, {1, {{"Bow", "A bow."}}}}},
        {"* -2 \nX\n*+3\n", {{-2, {{"X", ""}}}, {3, {}}}},
        {"no group at all\n", {}},
    };
    for (const auto& [content, groups] : cases) {
        MemoryStream stream(std::vector<uint8_t>(content.begin(), content.end()));
        EXPECT_EQ(exe::readDtexts(stream), groups) << content;
    }
    MemoryStream bad(std::vector<uint8_t>{'*', 'x', '\n'});
    EXPECT_EQ(errorOf([&] { exe::readDtexts(bad); }), "Invalid group number: 'x'");
}

TEST_F(ExeTables, SkitTitlesWriteAtMost538) {
    std::string file;
    for (int i = 0; i < 540; ++i) file += "Escena " + std::to_string(i) + (i == 1 ? "\\nsegunda linea" : "") + "\r\n";
    word(exe::kSkitTable + 8, 0x12345678);  // a field after the two pointers
    ASSERT_EQ(run(exe::translateSkitTitles, {{"exe/skit.titles", file}}), "(no error)");
    test::ProgramView exe = view();
    // The first record, the one with the escaped newline and the last record, 537.
    for (int i : {0, 1, 537}) {
        const std::string expected = "Escena " + std::to_string(i) + (i == 1 ? "\nsegunda linea" : "");
        EXPECT_EQ(exe.text(test::skitPointer(exe, i, 0)), expected);
        char name[16];
        // The second pointer of a record leads to a file name made from the record's number,
        // padded to three digits: record 1 gives CHT_001.SKT.
        std::snprintf(name, sizeof name, "CHT_%03d.SKT", i);
        EXPECT_EQ(exe.text(test::skitPointer(exe, i, 1)), name);
    }
    // A record is 28 bytes long, of which the step rewrites the two leading pointers; the word
    // after them in record 0 has kept its value.
    EXPECT_EQ(exe.word(exe::kSkitTable + 8), 0x12345678u);
    // 538 records, not 540: the word after the table is not touched.
    EXPECT_EQ(exe.word(exe::kSkitTable + 28 * 538), 0xEEEEEEEEu);
}

TEST_F(ExeTables, ShortSkitTitlesFileLeavesTheOtherRecords) {
    text(0x57F000, "The old title");
    // Record 3 is the first one past the end of the three-line file used below.
    word(exe::kSkitTable + 28 * 3, 0x57F000);
    // The last line has no newline and still counts, and the empty line keeps its place, so "Tres"
    // belongs to record 2.
    ASSERT_EQ(run(exe::translateSkitTitles, {{"exe/skit.titles", "Uno\n\nTres"}}), "(no error)");
    test::ProgramView exe = view();
    EXPECT_EQ(exe.text(test::skitPointer(exe, 0, 0)), "Uno");
    EXPECT_EQ(exe.text(test::skitPointer(exe, 1, 0)), "");  // an empty line is a title
    EXPECT_EQ(exe.text(test::skitPointer(exe, 2, 0)), "Tres");
    EXPECT_EQ(exe.text(test::skitPointer(exe, 2, 1)), "CHT_002.SKT");
    // With no title for it in the file, the record keeps its old pointer, although the text it led
    // to has been wiped along with the area.
    EXPECT_EQ(exe.word(exe::kSkitTable + 28 * 3), 0x57F000u);
    EXPECT_EQ(exe.text(0x57F000), "");  // the freed area was zeroed
}

// Seven title groups of the game's sizes, each list at its own place, the
// strings in the title area.
class ExeTitles : public ExeTables {
protected:
    ExeTitles() {
        uint32_t list = 0x568000, strings = exe::kTitleAreaStart;
        for (size_t g = 0; g < exe::kTitleGroupSizes.size(); ++g) {
            // kTitleGroups is a table of pointers, one for each group, leading to that group's
            // list. A list is made of 12-byte entries: an index, a pointer to the name and a
            // pointer to the description.
            word(exe::kTitleGroups + 4 * static_cast<uint32_t>(g), list);
            for (int j = 0; j < exe::kTitleGroupSizes[g]; ++j, list += 12) {
                // Indexes count from 1, which leaves 0 free to mark the end of a list.
                word(list, static_cast<uint32_t>(j + 1));
                text(strings, "Title " + std::to_string(g) + "/" + std::to_string(j));
                word(list + 4, strings);
                strings += 16;
                text(strings, "Description");
                word(list + 8, strings);
                strings += 16;
            }
            // The end mark takes a whole 12-byte slot, so the next group's list starts clear of
            // it.
            word(list, 0);
            list += 12;
        }
    }
    // The default of 3 is the full size of the last group; a smaller number leaves that group
    // short while the others stay complete. The heading stands before the first group line, where
    // the reader ignores it.
    static std::string titlesFile(int lastGroupEntries = 3) {
        std::string file = "Titles of the sample\n";
        for (size_t g = 0; g < exe::kTitleGroupSizes.size(); ++g) {
            file += "*" + std::to_string(g) + "\n";
            int count = g + 1 == exe::kTitleGroupSizes.size() ? lastGroupEntries : exe::kTitleGroupSizes[g];
            for (int j = 0; j < count; ++j) {
                file += "Titulo " + std::to_string(g) + "/" + std::to_string(j) + "\n";
                // Entry 1 of each group consists of its name alone, to cover the empty
                // description.
                if (j != 1) file += "Descripcion " + std::to_string(j) + "\nsegunda linea\n";
                file += "\n";
            }
        }
        return file;
    }
};

TEST_F(ExeTitles, EveryGroupRewritten) {
    ASSERT_EQ(run(exe::patchTitles, {{"exe/titles.txt", titlesFile()}}), "(no error)");
    test::ProgramView exe = view();
    for (size_t g = 0; g < exe::kTitleGroupSizes.size(); ++g) {
        auto entries = test::titleGroup(exe, static_cast<int>(g), 30);
        ASSERT_EQ(entries.size(), static_cast<size_t>(exe::kTitleGroupSizes[g]));
        for (size_t j = 0; j < entries.size(); ++j) {
            // The index is left as it was; the step replaces the two pointers beside it.
            EXPECT_EQ(entries[j].index, j + 1);
            EXPECT_EQ(exe.text(entries[j].name), "Titulo " + std::to_string(g) + "/" + std::to_string(j));
            // A one-line entry has an empty description.
            EXPECT_EQ(exe.text(entries[j].description),
                      j == 1 ? "" : "Descripcion " + std::to_string(j) + "\nsegunda linea");
        }
    }
}

TEST_F(ExeTitles, Failures) {
    // Group 6 is the last and entry 2 its third, both counted from 0: the file offers two entries
    // for three slots.
    EXPECT_EQ(run(exe::patchTitles, {{"exe/titles.txt", titlesFile(2)}}), "error(2468):patch_titles:6/2");
    // The two English texts now at the entry's pointers: zeroed.
    EXPECT_TRUE(printed.ends_with("Actualizando títulos\r\n\n")) << printed;

    // The word at + 12 is the index of the second entry in group 0's list. With 3 in place of 2
    // the numbering no longer runs in order, and the step refuses the list.
    word(0x568000 + 12, 3);
    EXPECT_EQ(run(exe::patchTitles, {{"exe/titles.txt", titlesFile()}}), "error(2467):patch_titles");
    // The English bytes last from one run to the next within a test, so the index is put back
    // before the following case.
    word(0x568000 + 12, 2);

    std::string file = titlesFile();
    // 32 characters and the NUL make 33 bytes, one over the limit. This message counts entries
    // from 1, so the first title of group 0 is entry 1.
    file.replace(file.find("Titulo 0/0"), 10, std::string(32, 'x'));
    EXPECT_EQ(run(exe::patchTitles, {{"exe/titles.txt", file}}),
              "exe/titles.txt, group 0, entry 1: Longitud máxima permitida superada (33 > 32)");
    // With 31 characters the name and its NUL take exactly 32 bytes, the longest size allowed.
    file.replace(file.find(std::string(32, 'x')), 32, std::string(31, 'x'));
    EXPECT_EQ(run(exe::patchTitles, {{"exe/titles.txt", file}}), "(no error)");

    file = titlesFile();
    // Cuts the file from the second group onwards, so group 0 is handled and the lookup of group 1
    // fails.
    file.erase(file.find("*1"));
    EXPECT_EQ(run(exe::patchTitles, {{"exe/titles.txt", file}}), "'exe/titles.txt' has no group 1");
    // The archive holds another file in "exe", so the directory exists and the error concerns the
    // file itself.
    EXPECT_EQ(run(exe::patchTitles, {{"exe/places.txt", ""}}), "File 'titles.txt' doesn't exists in 'exe'");
}

// Three place groups of the game's sizes; every record named, with one of
// each of the special cases.
class ExePlaces : public ExeTables {
protected:
    static constexpr uint32_t kRecords = 0x55E500;

    // A record is 53 words, or 212 bytes. The group's base must already be set, which the
    // constructor does before it fills any field.
    uint32_t recordAt(int g, int j) const { return bases[static_cast<size_t>(g)] + 212 * static_cast<uint32_t>(j); }
    void field(int g, int j, int f, uint32_t value) { word(recordAt(g, j) + 4 * static_cast<uint32_t>(f), value); }

    ExePlaces() {
        uint32_t at = kRecords, strings = exe::kPlaceAreaStart;
        for (size_t g = 0; g < 3; ++g) {
            bases[g] = at;
            word(exe::kPlaceGroups + 4 * static_cast<uint32_t>(g), at);
            at += 212 * static_cast<uint32_t>(exe::kPlaceGroupSizes[g]);
            for (int j = 0; j < exe::kPlaceGroupSizes[g]; ++j) {
                // Word 0 gets the record's number and the other 52 are cleared, so that the text
                // pointers set below are the only ones in the record and the untouched fields can
                // be checked for 0.
                for (int f = 0; f < 53; ++f) field(static_cast<int>(g), j, f, static_cast<uint32_t>(f == 0 ? j : 0));
                text(strings, "Place");
                text(strings + 16, "A place.");
                // Three fields share the name's pointer and field 7 has the description's, so a
                // name has to be replaced in several places of one record.
                for (int f : {5, 6, 24}) field(static_cast<int>(g), j, f, strings);
                field(static_cast<int>(g), j, 7, strings + 16);
                strings += 32;
            }
        }
        // Group 0 record 1: no name; record 2: a further text; record 3:
        // a field into the area matching nothing; record 4: no description;
        // record 5: its name fields 5, 6 and 24 three different pointers to
        // the English name.
        for (int f : {5, 6, 24, 7}) field(0, 1, f, 0);
        text(strings, "Further");
        field(0, 2, 8, strings);
        // Two fields hold the same further text, to show that both follow it to its new place.
        field(0, 2, 40, strings);
        // This points into the middle of the first record's "Place" and so matches the start of no
        // text.
        field(0, 3, 30, exe::kPlaceAreaStart + 4);
        field(0, 4, 7, 0);
        text(strings + 16, "Place");
        text(strings + 32, "Place");
        // Here the fields agree in what they say and not in where they point, so comparing
        // pointers would not be enough to recognise them as the name.
        field(0, 5, 6, strings + 16);
        field(0, 5, 24, strings + 32);
    }
    // Gives every group one entry for each of its records. Group 0 has a record without a name, so
    // it needs one entry fewer and the last one goes unused without an error.
    static std::string placesFile() {
        std::string file;
        for (size_t g = 0; g < 3; ++g) {
            file += "*" + std::to_string(g) + "\n";
            for (int k = 0; k < exe::kPlaceGroupSizes[g]; ++k)
                file += "Lugar " + std::to_string(g) + "/" + std::to_string(k) + "\nUn lugar.\n\n";
        }
        return file;
    }

    std::array<uint32_t, 3> bases{};
};

TEST_F(ExePlaces, RecordsRewrittenThroughTheirFields) {
    ASSERT_EQ(run(exe::patchPlaces, {{"exe/places.txt", placesFile()}}), "(no error)");
    test::ProgramView exe = view();
    // Record 1 of group 0 has no name, so the file's entry k lags j by one
    // from there.
    for (int g = 0; g < 3; ++g) {
        for (int j = 0; j < exe::kPlaceGroupSizes[static_cast<size_t>(g)]; ++j) {
            std::vector<uint32_t> fields = test::placeRecord(exe, g, j);
            EXPECT_EQ(fields[0], static_cast<uint32_t>(j));
            if (g == 0 && j == 1) {
                EXPECT_EQ(fields[5], 0u);
                continue;
            }
            // The nameless record uses up no entry: record 2 gets "Lugar 0/1", and each later
            // record of group 0 gets the entry numbered one below its own.
            int k = g == 0 && j > 1 ? j - 1 : j;
            const std::string name = "Lugar " + std::to_string(g) + "/" + std::to_string(k);
            EXPECT_EQ(exe.text(fields[5]), name) << g << "/" << j;
            // For record 5 this means that three different English pointers became one.
            EXPECT_EQ(fields[6], fields[5]) << g << "/" << j;
            EXPECT_EQ(fields[24], fields[5]) << g << "/" << j;
            if (g == 0 && j == 4) {
                EXPECT_EQ(fields[7], 0u);  // no description: 0 stays 0
            } else {
                EXPECT_EQ(exe.text(fields[7]), "Un lugar.");
            }
            // Fields that held 0 keep it.
            EXPECT_EQ(fields[10], 0u);
        }
    }
    std::vector<uint32_t> further = test::placeRecord(exe, 0, 2);
    EXPECT_EQ(exe.text(further[8]), "Further");
    // The further text has no entry in the file; it keeps its English wording and both fields lead
    // to one copy.
    EXPECT_EQ(further[40], further[8]);
    // A pointer that matches nothing stays as it was, and the step prints a warning for it.
    EXPECT_EQ(test::placeRecord(exe, 0, 3)[30], exe::kPlaceAreaStart + 4);
    // The first and the last place found are equal when the warning occurs at most once; the next
    // line rules out that it is absent.
    EXPECT_EQ(printed.find("warning!!! code(0x7651)\n\n"), printed.rfind("warning!!! code(0x7651)\n\n"));
    EXPECT_NE(printed.find("warning!!! code(0x7651)\n\n"), std::string::npos) << printed;
}

TEST_F(ExePlaces, MissingEntries) {
    std::string file = placesFile();
    file.erase(file.find("*2"));
    EXPECT_EQ(run(exe::patchPlaces, {{"exe/places.txt", file}}), "'exe/places.txt' has no group 2");
    // The groups exist here and are empty, so the failure moves from looking up a group to looking
    // up its first entry.
    EXPECT_EQ(run(exe::patchPlaces, {{"exe/places.txt", "*0\n*1\n*2\n"}}),
              "'exe/places.txt' has no entry 0 in group 0");
}

// 114 journal records with one sub-entry each, record 0 with three.
class ExeJournal : public ExeTables {
protected:
    ExeJournal() {
        uint32_t record = 0x541000, strings = 0x590000;
        for (int i = 0; i < exe::kJournalCount; ++i) {
            // The table holds one pointer for each record. A record is a synopsis pointer and a
            // second word, then sub-entries of 20 bytes from offset 8, closed by a 0 word. A
            // sub-entry starts with the mark and has its text pointer at offset 16.
            word(exe::kJournalTable + 4 * static_cast<uint32_t>(i), record);
            text(strings, "Synopsis");
            word(record, strings);
            word(record + 4, 0xABCD0000u + static_cast<uint32_t>(i));
            int subs = i == 0 ? 3 : 1;
            for (int j = 0; j < subs; ++j) {
                uint32_t sub = record + 8 + 20 * static_cast<uint32_t>(j);
                word(sub, exe::kJournalSubEntryMark);
                word(sub + 4, 7);
                word(sub + 16, strings + 16);
            }
            word(record + 8 + 20 * static_cast<uint32_t>(subs), 0);
            // Records are packed one after another: 8 + 3 * 20 + 4 = 72 bytes for record 0 and 32
            // for the others.
            record += 8 + 20 * static_cast<uint32_t>(subs) + 4;
            strings += 32;
        }
        for (int i = 0; i < exe::kJournalCount; ++i)
            files[journalName(i)] = "## POINTER 0\nSinopsis " + std::to_string(i) + "\n## POINTER 1\nNota\n";
        // The step must leave this word alone, although it lies between the limits of the journal
        // text area.
        word(0x5838E8, 0x11111111);  // in a gap of the text area
    }
    static std::string journalName(int i) {
        char name[32];
        std::snprintf(name, sizeof name, "exe/journal/%04d.txt", i);
        return name;
    }
    // A complete valid set of 114 files; the tests replace single files to create their cases.
    std::map<std::string, std::string> files;
};

TEST_F(ExeJournal, SynopsesAndSubEntries) {
    // The entries are out of order on purpose: the number in the heading decides which sub-entry
    // gets a text, not its position in the file.
    files[journalName(0)] =
        "## POINTER 0\r\n" + std::string(300, 's') + "\r\n## POINTER 2\r\nDos\r\n## POINTER 1\r\nUno\r\n";
    files[journalName(5)] = "## POINTER 0\nCinco\n## POINTER 4\n\n";
    ASSERT_EQ(run(exe::translateJournal, files), "(no error)");
    test::ProgramView exe = view();
    test::JournalRecord first = test::journalRecord(exe, 0);
    // 300 bytes are cut to 255.
    EXPECT_EQ(exe.text(first.synopsis), std::string(255, 's'));
    // The cut is told, naming the entry; a synopsis that fits is not.
    EXPECT_NE(printed.find("warning: 'exe/journal/0000.txt' entry 0 (the synopsis) has 300 bytes; only its first 255 "
                           "are used\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("exe/journal/0005.txt"), std::string::npos) << printed;
    ASSERT_EQ(first.subEntryTexts.size(), 3u);
    EXPECT_EQ(exe.text(first.subEntryTexts[0]), "Uno");
    EXPECT_EQ(exe.text(first.subEntryTexts[1]), "Dos");
    // The record has three sub-entries and the file texts for two, so the third gets a lone
    // newline.
    EXPECT_EQ(exe.text(first.subEntryTexts[2]), "\n");  // more sub-entries than texts
    test::JournalRecord fifth = test::journalRecord(exe, 5);
    EXPECT_EQ(exe.text(fifth.synopsis), "Cinco");
    EXPECT_EQ(exe.text(fifth.subEntryTexts.at(0)), "\n");  // an empty text
    EXPECT_EQ(fifth.second, 0xABCD0005u);
    test::JournalRecord last = test::journalRecord(exe, 113);
    EXPECT_EQ(exe.text(last.synopsis), "Sinopsis 113");
    EXPECT_EQ(exe.text(last.subEntryTexts.at(0)), "Nota");
    // Each text its own copy: the 113 "Nota" are not shared.
    EXPECT_NE(test::journalRecord(exe, 1).subEntryTexts[0], last.subEntryTexts[0]);
    EXPECT_EQ(exe.word(0x5838E8), 0x11111111u);
    // Sharing of equal texts, which is off while the journal is placed, must be on again for
    // whatever uses the ranges next.
    EXPECT_TRUE(image->exeRanges.dedup);
}

TEST_F(ExeJournal, Failures) {
    std::map<std::string, std::string> missing = files;
    missing[journalName(7)] = "## POINTER 1\nSin sinopsis\n";
    EXPECT_EQ(run(exe::translateJournal, missing), "'exe/journal/0007.txt' has no entry 0");
    // The setting is restored when the step fails as well, so an error does not leave it switched
    // off.
    EXPECT_TRUE(image->exeRanges.dedup);

    // A note larger than all the free space: the job shows what it needed
    // and the free ranges before it fails.
    std::map<std::string, std::string> huge = files;
    // 250000 characters exceed the journal text area, which from 0x5838D0 to 0x5B64D0 has 207872
    // bytes. The error counts the NUL (250001), while the printed figure below is the bare length.
    huge[journalName(9)] = "## POINTER 0\nNueve\n## POINTER 1\n" + std::string(250000, 'n') + "\n";
    EXPECT_EQ(run(exe::translateJournal, huge), "exe/journal/0009.txt: Not enough space (250001)");
    EXPECT_NE(printed.find("WAHT\n----------- (9/0) <-- required:[250000]  \n'nnnn"), std::string::npos);
    EXPECT_NE(printed.find("nnnn'\nRANGE: "), std::string::npos);
    EXPECT_TRUE(image->exeRanges.dedup);

    // 0x541000 is record 0, whose first word is the synopsis pointer. The address 0x5B64D0 is the
    // first one past the journal text area and is refused. The change is not undone, so this case
    // comes last.
    word(0x541000, 0x5B64D0);
    EXPECT_EQ(run(exe::translateJournal, files), "exe/journal/0000.txt: Modificando puntero de sinopsis inválido");
}

}  // namespace
}  // namespace quorvex
