// The executable job on the sample game's executable and overlays: the job
// runs on a disc image made by xorriso and its results are read back
// through the system's image reader.
#include "jobs/exe.h"

#include <gtest/gtest.h>

#include <set>

#include "mkgame/exe_content.h"
#include "mkgame/sample_game.h"
#include "support/error_of.h"
#include "support/exe_readback.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/directory.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using mkgame::SampleExecutable;
using mkgame::sampleExecutable;
using test::ProgramView;

// The job on the sample game: each test a fresh output image and work
// area (test::SampleRun).
class ExeJob : public testing::Test {
protected:
    // Runs the job and returns its error; the console output is kept.
    std::string runJob(bool standalone) {
        // The error comes back as a string, "(no error)" when the job succeeds, so a failing job
        // still reaches the line that ends the capture. Googletest allows one stdout capture at a
        // time, and one left open would break the next call.
        testing::internal::CaptureStdout();
        std::string error = test::errorOf([&] { patchExecutable(standalone); });
        printed = testing::internal::GetCapturedStdout();
        return error;
    }
    // The output image as a later run finds it.
    ProgramView outputExecutable() {
        run.reopenOutput();
        return test::readExecutable(*FS::output);
    }
    ProgramView outputOverlay(const std::string& path) {
        run.reopenOutput();
        return test::readOverlay(*FS::output, path);
    }
    // Read from the job's staging directory, not from the image: a run with standalone off leaves
    // the image's overlays English, so the patched ones can be seen only here. The path is
    // relative, so the current directory must be the run's work area.
    static ProgramView stagedOverlay(const std::string& path) { return test::readOverlayFile(fs::path("temp") / path); }

    // The address a reference holds: a pointer word's value, or what an
    // instruction pair builds.
    static uint32_t referenced(const ProgramView& code, const mkgame::SampleReference& ref) {
        // A reference without an upper instruction is a plain pointer word at `at`; otherwise `at`
        // is the lower instruction of the pair and `lui` the upper one.
        if (ref.lui == mkgame::kSampleNoLui) return code.word(ref.at);
        return test::pairAddress(code.word(ref.lui), code.word(ref.at));
    }
    static const ProgramView& part(const std::string& name, const ProgramView& exe, const ProgramView& btl,
                                   const ProgramView& field) {
        // Any name but the two overlays' selects the executable. The result refers to one of the
        // arguments, so these must outlive its use.
        return name == "btl" ? btl : name == "field" ? field : exe;
    }
    // The text at an address as the part's code sees it: the executable
    // below the overlay base, the part's overlay from there up.
    static std::string textAt(uint32_t address, const ProgramView& exe, const ProgramView& overlay) {
        return address < test::kOverlayLoadBase ? exe.text(address) : overlay.text(address);
    }

    // The end of the job's console output, for failure messages.
    std::string lastLines() const { return printed.size() > 3000 ? printed.substr(printed.size() - 3000) : printed; }

    test::SampleRun run;
    // Holds the output of the latest runJob only: check it before the job is run again.
    std::string printed;
};

// Checks each sample text by following its references through the patched code, not by expecting a
// fixed address, since the job is free to choose where a translation goes.
TEST_F(ExeJob, SampleComesOutTranslated) {
    ASSERT_EQ(runJob(false), "(no error)") << lastLines();
    const SampleExecutable& sample = sampleExecutable();
    const ProgramView english{sample.executable, test::kExeLoadBase};
    const ProgramView exe = outputExecutable();
    const ProgramView btl = stagedOverlay("root/OV_PDVD_BTL_US.OVL");
    const ProgramView field = stagedOverlay("root/OV_PDVD_FIELD_US.OVL");
    // The executable must not grow or shrink: the checks below use the same load base and the same
    // addresses for the English and the translated bytes.
    ASSERT_EQ(exe.bytes.size(), sample.executable.size());

    // Texts reached by reference: pointer words and instruction pairs.
    std::set<std::string> placements;
    for (const mkgame::SampleExeText& text : sample.texts) {
        const ProgramView& code = part(text.part, exe, btl, field);
        // The conditional yields a temporary ProgramView in every branch, a copy even for
        // `english`; binding it to a const reference keeps it alive to the end of this pass of the
        // loop.
        const ProgramView& original = text.part == "btl"     ? ProgramView{sample.btl, test::kOverlayLoadBase}
                                      : text.part == "field" ? ProgramView{sample.field, test::kOverlayLoadBase}
                                                             : english;
        for (const mkgame::SampleReference& ref : text.refs) {
            SCOPED_TRACE(text.part + ": " + text.english);
            const uint32_t address = referenced(code, ref);
            if (ref.lui != mkgame::kSampleNoLui) {
                const uint32_t upper = code.word(ref.lui), lower = code.word(ref.at);
                const uint32_t oldUpper = original.word(ref.lui), oldLower = original.word(ref.at);
                // ORI doesn't sign-extend its immediate, so the upper half is simply address >>
                // 16. For 0x5BB170 the halves are 0x5B and 0xB170; with ADDIU, which reads 0xB170
                // as negative, the upper half would have to be 0x5C.
                EXPECT_EQ(test::opcodeOf(lower), test::kOpOri);
                // The pair must still read and fill the same registers, because the code around it
                // is not changed to suit others.
                EXPECT_EQ(test::rsOf(lower), test::rsOf(oldLower));
                EXPECT_EQ(test::rtOf(lower), test::rtOf(oldLower));
                EXPECT_EQ(upper >> 16, oldUpper >> 16);    // opcode and register kept
                EXPECT_EQ(upper & 0xFFFF, address >> 16);  // no carry correction
            }
            EXPECT_EQ(textAt(address, exe, code), text.spanish);
            // The address alone decides the label, so a text of an overlay that was placed below
            // the overlay base counts as "in the executable".
            placements.insert(text.part +
                              (address < test::kOverlayLoadBase ? " in the executable" : " in its overlay"));
            // Only with bit 15 set do the upper halves for ORI and ADDIU differ. The set
            // comparison after the loop requires this case, as otherwise the check for a missing
            // carry correction would prove nothing.
            if (ref.lui != mkgame::kSampleNoLui && (address & 0x8000)) placements.insert("pair with bit 15 set");
        }
    }
    // The sample leads the job through each way of placing a text.
    EXPECT_EQ(placements,
              (std::set<std::string>{"main in the executable", "btl in the executable", "btl in its overlay",
                                     "field in the executable", "field in its overlay", "pair with bit 15 set"}));

    // The English "Yes" twice, translated once: both references lead to
    // one copy.
    std::vector<uint32_t> yes;
    // Both references are resolved in the executable's code, so this relies on the "Yes" texts
    // belonging to the main part. Comparing addresses, not contents, is what shows that one copy
    // is shared.
    for (const mkgame::SampleExeText& text : sample.texts)
        if (text.english == "Yes") yes.push_back(referenced(exe, text.refs.at(0)));
    ASSERT_EQ(yes.size(), 2u);
    EXPECT_EQ(yes[0], yes[1]);

    // This reference must keep its English word although the texts around it move; the job reports
    // it in its output instead.
    EXPECT_EQ(exe.word(sample.reservedReference.at), english.word(sample.reservedReference.at));
    EXPECT_NE(printed.find("p_32: 'Área reservada para punteros de journal 0x00540894'"), std::string::npos);

    for (const mkgame::SampleRawPatch& patch : sample.rawPatches) {
        const ProgramView& file = part(patch.part, exe, btl, field);
        // Patches are given by load address, while the bytes are indexed from the start of the
        // file, hence the subtraction of the part's base.
        const size_t at = patch.address - file.base;
        EXPECT_EQ(std::vector<uint8_t>(file.bytes.begin() + static_cast<long>(at),
                                       file.bytes.begin() + static_cast<long>(at + patch.bytes.size())),
                  patch.bytes)
            << patch.part << " " << patch.type;
    }
}

// Checks the tables record by record: entries that point to text must lead to the translation, and
// the remaining words of a record must equal the English ones, which catches a write to the wrong
// field.
TEST_F(ExeJob, TablesComeOutTranslated) {
    ASSERT_EQ(runJob(false), "(no error)") << lastLines();
    const SampleExecutable& sample = sampleExecutable();
    const ProgramView english{sample.executable, test::kExeLoadBase};
    const ProgramView exe = outputExecutable();

    for (int i = 0; i < 538; ++i) {
        SCOPED_TRACE("skit " + std::to_string(i));
        EXPECT_EQ(exe.text(test::skitPointer(exe, i, 0)), sample.spanishSkitTitles[static_cast<size_t>(i)]);
        char name[16];
        std::snprintf(name, sizeof name, "CHT_%03d.SKT", i);
        // The second word still leads to the skit's file name, which must not be translated: skit
        // 5 gives "CHT_005.SKT". The name takes 11 characters and a zero, within the 16 of the
        // buffer.
        EXPECT_EQ(exe.text(test::skitPointer(exe, i, 1)), name);
        for (int w = 2; w < 7; ++w) EXPECT_EQ(test::skitPointer(exe, i, w), test::skitPointer(english, i, w));
    }

    for (int g = 0; g < 7; ++g) {
        const auto& titles = sample.titles[static_cast<size_t>(g)];
        std::vector<test::TitleEntry> entries = test::titleGroup(exe, g, 40);
        // Ends the test on a difference in length, since the loop below indexes both lists with
        // one counter.
        ASSERT_EQ(entries.size(), titles.size());
        for (size_t j = 0; j < entries.size(); ++j) {
            SCOPED_TRACE("title " + std::to_string(g) + "/" + std::to_string(j));
            // Indexes stored in the table count from 1, the list's from 0.
            EXPECT_EQ(entries[j].index, j + 1);
            EXPECT_EQ(exe.text(entries[j].name), titles[j].spanishName);
            EXPECT_EQ(exe.text(entries[j].description), titles[j].spanishDescription);
        }
    }

    for (int g = 0; g < 3; ++g) {
        const auto& places = sample.places[static_cast<size_t>(g)];
        for (size_t j = 0; j < places.size(); ++j) {
            SCOPED_TRACE("place " + std::to_string(g) + "/" + std::to_string(j));
            const std::vector<uint32_t> fields = test::placeRecord(exe, g, static_cast<int>(j));
            const std::vector<uint32_t> old = test::placeRecord(english, g, static_cast<int>(j));
            // Collects the fields that were checked as texts; the loop at the end of the pass
            // holds all others of the 53 to their English values.
            std::set<int> texts;
            if (places[j].named) {
                for (int f : {5, 6, 24}) EXPECT_EQ(exe.text(fields[static_cast<size_t>(f)]), places[j].spanishName);
                texts.insert({5, 6, 24});
                // A description pointer that is zero in the English record must stay zero. It is
                // then not added to the set, so the comparison with the old fields covers it.
                if (old[7] != 0) {
                    EXPECT_EQ(exe.text(fields[7]), places[j].spanishDescription);
                    texts.insert(7);
                }
            }
            if (!places[j].further.empty()) {
                EXPECT_EQ(exe.text(fields[8]), places[j].further);
                // Fields 8 and 40 must hold the same address, not just equal texts: one copy
                // serves both.
                EXPECT_EQ(fields[40], fields[8]);
                texts.insert({8, 40});
            }
            // Every other field keeps its value, the zeros and the stray
            // pointer included.
            for (int f = 0; f < 53; ++f)
                if (!texts.count(f)) {
                    EXPECT_EQ(fields[static_cast<size_t>(f)], old[static_cast<size_t>(f)]) << f;
                }
        }
    }
    EXPECT_NE(printed.find("warning!!! code(0x7651)\n\n"), std::string::npos);

    for (int i = 0; i < 114; ++i) {
        SCOPED_TRACE("journal " + std::to_string(i));
        const mkgame::SampleJournalRecord& entry = sample.journal[static_cast<size_t>(i)];
        const test::JournalRecord record = test::journalRecord(exe, i);
        // The table's own words are unchanged, so each journal record is still found at its old
        // address; only the text pointers inside it are redirected.
        EXPECT_EQ(exe.word(test::kJournalTableAt + 4 * static_cast<uint32_t>(i)),
                  english.word(test::kJournalTableAt + 4 * static_cast<uint32_t>(i)));
        EXPECT_EQ(exe.text(record.synopsis), entry.spanishSynopsis);
        EXPECT_EQ(record.second, test::journalRecord(english, i).second);
        ASSERT_EQ(record.subEntryTexts.size(), entry.spanishSubTexts.size());
        for (size_t j = 0; j < record.subEntryTexts.size(); ++j)
            EXPECT_EQ(exe.text(record.subEntryTexts[j]), entry.spanishSubTexts[j]);
    }
}

// The text routine, the journal's reserved areas and the distribution mark.
TEST_F(ExeJob, CodePatchesReservedAreasAndMark) {
    ASSERT_EQ(runJob(false), "(no error)") << lastLines();
    const SampleExecutable& sample = sampleExecutable();
    const ProgramView english{sample.executable, test::kExeLoadBase};
    const ProgramView exe = outputExecutable();
    const ProgramView btl = stagedOverlay("root/OV_PDVD_BTL_US.OVL");
    const ProgramView field = stagedOverlay("root/OV_PDVD_FIELD_US.OVL");

    const std::vector<uint32_t> numberDisplay{0x34110064, 0x0211001A, 0x00008810, 0x0280202D, 0x0C0D9FBC, 0x00002812,
                                              0x3412000A, 0x0232001A, 0x00008812, 0x00009010, 0x04010038, 0x00000000};
    const std::vector<uint32_t> characterWidth{0x3C01005B, 0x3424B170, 0x00852020, 0x80840000, 0x44840000,
                                               0x46800020, 0x3C023FA0, 0x44820800, 0x03E00008, 0x46010002};
    // Both routines are compared word by word at fixed addresses, four bytes apart: the twelve
    // words from 0x339B14 end with the one at 0x339B40.
    for (uint32_t i = 0; i < numberDisplay.size(); ++i) EXPECT_EQ(exe.word(0x339B14 + 4 * i), numberDisplay[i]);
    for (uint32_t i = 0; i < characterWidth.size(); ++i) EXPECT_EQ(exe.word(0x380FA0 + 4 * i), characterWidth[i]);
    // Load address less load base gives the file offset: 0x5BB170 - 0xFFF00 = 0x4BB270.
    EXPECT_EQ(
        std::vector<uint8_t>(exe.bytes.begin() + (0x5BB170 - 0xFFF00),
                             exe.bytes.begin() + (0x5BB170 - 0xFFF00) + static_cast<long>(sample.fontWidths.size())),
        sample.fontWidths);

    // The mark (its scrambling is pinned by the unit test): found once, in
    // space the job freed, and no pointer word or instruction pair leads
    // to it.
    const std::vector<uint8_t> scrambled =
        exe::distributionMark(std::vector<uint8_t>(sample.recipient.begin(), sample.recipient.end()));
    const std::vector<uint32_t> marks = exe.find(scrambled);
    ASSERT_EQ(marks.size(), 1u);
    const uint32_t mark = marks[0];
    std::vector<std::pair<uint32_t, uint32_t>> freed{{0x57D628, 0x5830D8}, {0x5C6350, 0x5C9000}, {0x5BCD18, 0x5BE810},
                                                     {0x5838D0, 0x5838E8}, {0x5838F8, 0x583D80}, {0x583D90, 0x5B64D0}};
    // The places of the main part's English texts count as freed too, since the job may reuse them
    // once the texts have moved.
    for (const mkgame::SampleExeText& t : sample.texts)
        if (t.part == "main") freed.emplace_back(t.address, t.address + t.length);
    bool inFreed = false;
    // Ranges are half-open and the whole mark must fit in a single one; a mark that runs over the
    // end of a range doesn't count.
    for (const auto& [start, end] : freed) inFreed |= mark >= start && mark + scrambled.size() <= end;
    EXPECT_TRUE(inFreed) << std::hex << mark;
    // Looks at every aligned word of the three programs, code included, for the mark's address as
    // a plain value.
    for (const ProgramView* view : {&exe, &btl, &field}) {
        for (uint32_t a = view->base; a + 4 <= view->base + view->bytes.size(); a += 4) {
            ASSERT_NE(view->word(a), mark) << std::hex << a;
        }
    }

    // An instruction pair splits its address over two words, which the scan above can't see, so
    // the sample's known references are resolved one by one.
    for (const mkgame::SampleExeText& t : sample.texts)
        for (const mkgame::SampleReference& ref : t.refs)
            EXPECT_NE(referenced(t.part == "btl" ? btl : t.part == "field" ? field : exe, ref), mark);

    // The journal's text area holds only journal texts (and, in space left
    // over, the mark): nothing of the other steps.
    std::vector<std::pair<uint32_t, uint32_t>> journalTexts{{mark, mark + static_cast<uint32_t>(scrambled.size())}};
    for (int i = 0; i < 114; ++i) {
        const test::JournalRecord record = test::journalRecord(exe, i);
        // The added 1 takes in the terminating zero: a text of 10 bytes at 0x583900 owns 0x583900
        // up to, but not including, 0x58390B.
        journalTexts.emplace_back(record.synopsis, record.synopsis + exe.text(record.synopsis).size() + 1);
        for (uint32_t sub : record.subEntryTexts) journalTexts.emplace_back(sub, sub + exe.text(sub).size() + 1);
    }
    for (uint32_t a = 0x5838D0; a < 0x5B64D0; ++a) {
        const uint8_t byte = exe.bytes[a - exe.base];
        // These 16 bytes, and the 16 from 0x583D80, lie between the freed ranges listed above:
        // they are not text space and must keep their English values.
        if (a >= 0x5838E8 && a < 0x5838F8) {
            ASSERT_EQ(byte, english.bytes[a - exe.base]);
            continue;
        }
        if (a >= 0x583D80 && a < 0x583D90) {
            ASSERT_EQ(byte, english.bytes[a - exe.base]);
            continue;
        }
        // Zero bytes are terminators or unused room and need no owner. Any other byte must lie in
        // a listed text, so a remnant of an English text fails here as well as a foreign one.
        if (byte == 0) continue;
        bool owned = false;
        for (const auto& [start, end] : journalTexts) owned |= a >= start && a < end;
        ASSERT_TRUE(owned) << std::hex << a;
    }
}

// Twice on one output: the same executable; with standalone off the image's
// overlays stay English, with it on they are the patched ones.
TEST_F(ExeJob, RepeatableAndStandalone) {
    const SampleExecutable& sample = sampleExecutable();
    ASSERT_EQ(runJob(false), "(no error)") << lastLines();
    const ProgramView first = outputExecutable();
    for (const auto& [path, bytes] :
         {std::pair{"root/OV_PDVD_BTL_US.OVL", &sample.btl}, std::pair{"root/OV_PDVD_FIELD_US.OVL", &sample.field},
          std::pair{"root/OV_PDVD_SFD_US.OVL", &sample.sfd}, std::pair{"root/OV_PDVD_SKIT_US.OVL", &sample.skit}}) {
        EXPECT_EQ(outputOverlay(path).bytes, *bytes) << path;
        const std::vector<uint8_t> staged = test::readFile(fs::path("temp") / path);
        // Only the battle and field overlays hold texts to patch; the other two are staged as well
        // but must equal the English files.
        if (std::string(path).find("BTL") != std::string::npos || std::string(path).find("FIELD") != std::string::npos)
            EXPECT_NE(staged, *bytes) << path;
        else
            EXPECT_EQ(staged, *bytes) << path;
    }
    // Without this, the comparison of the two runs below would also pass for a job that changes
    // nothing.
    EXPECT_NE(first.bytes, sample.executable);

    // Runs on the output of the first run, not on a fresh image, so the job meets an executable
    // that is already translated.
    ASSERT_EQ(runJob(true), "(no error)") << lastLines();
    EXPECT_EQ(outputExecutable().bytes, first.bytes);
    for (const char* path : {"root/OV_PDVD_BTL_US.OVL", "root/OV_PDVD_FIELD_US.OVL", "root/OV_PDVD_SFD_US.OVL",
                             "root/OV_PDVD_SKIT_US.OVL"})
        EXPECT_EQ(outputOverlay(path).bytes, test::readFile(fs::path("temp") / path)) << path;
    EXPECT_NE(printed.find("RangeListEx {\n  RANGE SPACE: "), std::string::npos) << lastLines();
}

// An output whose executable an earlier run left different (another
// translation, a damaged byte): the rerun gives exactly what a run from the
// English executable gives.
TEST_F(ExeJob, ARerunStartsFromTheEnglishExecutable) {
    const SampleExecutable& sample = sampleExecutable();
    ASSERT_EQ(runJob(false), "(no error)") << lastLines();
    const std::vector<uint8_t> fresh = outputExecutable().bytes;
    ASSERT_EQ(fresh.size(), sample.executable.size());

    // A byte the job leaves as the English executable has it, changed.
    size_t at = fresh.size() / 2;
    while (at < fresh.size() && fresh[at] != sample.executable[at]) ++at;
    ASSERT_LT(at, fresh.size());
    std::vector<uint8_t> earlier = fresh;
    // Flipping all bits makes the byte differ whatever its value. Because the job's result has the
    // English value there, a rerun that only applied its changes on top of the earlier output
    // would leave the damage in place.
    earlier[at] ^= 0xFF;
    MemoryStream altered(earlier);
    FS::output->get(exe::kExecutable)->overwrite(altered, true);
    // Reads the image back to make sure that the altered byte really reached it; otherwise the
    // last check could pass without testing anything.
    ASSERT_EQ(outputExecutable().bytes, earlier);

    ASSERT_EQ(runJob(false), "(no error)") << lastLines();
    EXPECT_EQ(outputExecutable().bytes, fresh);
}

TEST_F(ExeJob, MissingTranslationFileEndsTheJob) {
    for (const char* missing : {"distributed.to", "exe/journal/0042.txt", "exe/pointers/field.txt"}) {
        const fs::path copy = run.dir() / "translation";
        // Each pass starts from a complete copy of the translation, so exactly one file is missing
        // at a time.
        test::removeAll(copy);
        fs::copy(run.game.translation, copy, fs::copy_options::recursive);
        fs::remove(copy / missing);
        FS::patch = std::make_shared<Directory>(copy.string());
        const std::string error = runJob(false);
        // Only the file name is looked for, "0042.txt" for the journal entry, so the test doesn't
        // depend on how the message writes the directories.
        EXPECT_NE(error.find(fs::path(missing).filename().string()), std::string::npos) << missing << ": " << error;
        // The progress stages are static and outlive the failed run: the job must take its own off
        // the list even when it ends with an error, or they would still be there for the next run.
        EXPECT_TRUE(Progress::stages.empty());
    }
}

}  // namespace
}  // namespace quorvex
