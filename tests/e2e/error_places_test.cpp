// Every refusal of a damaged game file or a faulty translation line names
// its place: the game file's container path, and for a translation file
// the file and the line, in front of the message the job gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "jobs/btl_usu.h"
#include "jobs/exe.h"
#include "jobs/field.h"
#include "jobs/script.h"
#include "jobs/skits.h"
#include "support/error_of.h"
#include "support/game_image.h"
#include "support/sample_game.h"
#include "support/script_readback.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/iso.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

template <typename Job>
std::string quietly(Job job) {
    testing::internal::CaptureStdout();
    std::string error = test::errorOf(job);
    testing::internal::GetCapturedStdout();
    return error;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string patchText(const std::string& path) {
    Bytes bytes = FS::readPatch(path);
    return std::string(bytes.begin(), bytes.end());
}

// The sample translation's file with one line added after the others; the
// new line's number through `line`.
Bytes withLineAdded(const std::string& path, const std::string& added, int& line) {
    std::string text = patchText(path);
    if (!text.empty() && text.back() != '\n') text += '\n';
    line = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    return bytesOf(text + added + "\n");
}

// The run's input made a damaged copy of the sample image: each file of
// `damage` (a container path) takes those bytes, in place, within its
// recorded size.
void useDamagedInput(test::SampleRun& run, const std::map<std::string, Bytes>& damage) {
    const fs::path damaged = run.dir() / "damaged.iso";
    fs::copy_file(run.game.image, damaged, fs::copy_options::overwrite_existing);
    ContainerPtr image = FS::setOrrathelIsos(damaged.string(), false);
    for (const auto& [path, bytes] : damage) {
        MemoryStream source{Bytes(bytes)};
        image->get(path)->overwrite(source, true);
    }
    FS::closeImage(image);
    FS::openInput(damaged.string());
}

struct PlaceCase {
    const char* label;
    std::function<void(test::SampleRun&, std::string& expected)> prepare;
    std::function<void()> job;
};

TEST(ErrorPlaces, EachRefusalNamesTheGameFileAndTheTranslationLine) {
    const PlaceCase cases[] = {
        {"a skit line with one tag too many",
         [](test::SampleRun& run, std::string& expected) {
             std::string text = patchText("skits2/CHT_005.SKT.txt");
             text.insert(text.find('\n'), "<SPEECH*>");
             test::useTranslationWith(run, {{"skits2/CHT_005.SKT.txt", bytesOf(text)}});
             expected = "se/CHT_005.SKT: skits2/CHT_005.SKT.txt:1: StringEncoder::parameterMismatch::1";
         },
         translateSkits},
        {"a truncated skit",
         [](test::SampleRun& run, std::string& expected) {
             useDamagedInput(run, {{"se/CHT_010.SKT", Bytes{3, 0x40, 0, 0}}});
             expected = "se/CHT_010.SKT: Insufficient data for decompressing";
         },
         translateSkits},
        {"a skit that holds no FPS3 archive",
         [](test::SampleRun& run, std::string& expected) {
             useDamagedInput(run, {{"se/CHT_011.SKT", tocomp::compress(Bytes(64, 'x'), 3)}});
             expected = "se/CHT_011.SKT: This file isn't a FPS3 one magic: 'xxxx'";
         },
         translateSkits},
        {"a battle file whose offset table lies past its data",
         [](test::SampleRun& run, std::string& expected) {
             useDamagedInput(run, {{"btl/BTL_USU.BIN", Bytes{2, 0, 0, 0, 0, 0, 0, 0x10}}});
             expected = "btl/BTL_USU.BIN: Offset table: offset 0 (";
         },
         patchBattleData},
        {"a location line without its quote",
         [](test::SampleRun& run, std::string& expected) {
             test::useTranslationWith(run, {{"field/coli.txt", bytesOf("0:'Puerto'\n5:\"Puerto\"\n")}});
             expected = "field/FD_COLI_DATA.CB7: field/coli.txt:2: Invalid coli";
         },
         updateWorldMap},
        {"a pointer line that is none",
         [](test::SampleRun& run, std::string& expected) {
             int line = 0;
             test::useTranslationWith(
                 run, {{"exe/pointers/main.txt", withLineAdded("exe/pointers/main.txt", "zzzz garbage", line)}});
             expected = strprintf("SLUS_213.86: exe/pointers/main.txt:%d: Invalid pointer line: 'zzzz garbage'", line);
         },
         [] { patchExecutable(false); }},
        {"a pointer line whose length runs past the executable",
         [](test::SampleRun& run, std::string& expected) {
             int line = 0;
             test::useTranslationWith(
                 run, {{"exe/pointers/main.txt", withLineAdded("exe/pointers/main.txt", "00200000-FFFFFFF:", line)}});
             expected = strprintf(
                 "SLUS_213.86: exe/pointers/main.txt:%d: the text area 0x00200000-0x101FFFFF (268435455 bytes) "
                 "lies outside every loaded part",
                 line);
         },
         [] { patchExecutable(false); }},
        {"a pointer line whose reference lies before the executable",
         [](test::SampleRun& run, std::string& expected) {
             int line = 0;
             test::useTranslationWith(
                 run, {{"exe/pointers/main.txt", withLineAdded("exe/pointers/main.txt", "00200000-4:00000010", line)}});
             expected = strprintf(
                 "SLUS_213.86: exe/pointers/main.txt:%d: the reference 0x00000010 lies outside every loaded part",
                 line);
         },
         [] { patchExecutable(false); }},
        {"a pointer line whose reference lies past the overlay",
         [](test::SampleRun& run, std::string& expected) {
             int line = 0;
             test::useTranslationWith(
                 run, {{"exe/pointers/btl.txt", withLineAdded("exe/pointers/btl.txt", "0064B880-4:7FFFFFF0", line)}});
             expected = strprintf(
                 "root/OV_PDVD_BTL_US.OVL: exe/pointers/btl.txt:%d: the reference 0x7FFFFFF0 lies outside every "
                 "loaded part",
                 line);
         },
         [] { patchExecutable(false); }},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.label);
        test::SampleRun run;
        std::string expected;
        c.prepare(run, expected);
        const std::string error = quietly(c.job);
        EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
    }
}

// A map line with one tag too many: the map is reported and reaches the
// image untranslated; the report names the line.
TEST(ErrorPlaces, AMapWarningNamesTheLine) {
    test::SampleRun run;
    const std::string name = test::containerFiles(*FS::input, "map")[2];
    ASSERT_FALSE(isExcludedMapFile(name));
    const std::string lineFile = "script2/" + name.substr(0, name.size() - 4) + ".txt";
    std::string text = patchText(lineFile);
    text.insert(text.find('\n'), "<SPEECH*>");
    test::useTranslationWith(run, {{lineFile, bytesOf(text)}});
    testing::internal::CaptureStdout();
    translateMaps();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("warning(2): " + name + " (" + lineFile + ":1: StringEncoder::parameterMismatch::1)"),
              std::string::npos)
        << log;
}

// The directory records of the image that starts at `start` of the file:
// (byte offset in the file, identifier) of each record of its root
// directory, read independently of the system's reader.
std::vector<std::pair<uint64_t, std::string>> rootRecords(std::fstream& file, uint64_t start) {
    auto readAt = [&](uint64_t offset, size_t count) {
        Bytes bytes(count);
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        return bytes;
    };
    const Bytes descriptor = readAt(start + 16 * 2048, 2048);
    const uint64_t root = start + uint64_t{loadU32(&descriptor[156 + 2])} * 2048;
    const uint32_t length = loadU32(&descriptor[156 + 10]);
    const Bytes directory = readAt(root, length);
    std::vector<std::pair<uint64_t, std::string>> records;
    for (size_t p = 0; p < directory.size();) {
        if (directory[p] == 0) {
            p = (p / 2048 + 1) * 2048;
            continue;
        }
        records.emplace_back(root + p,
                             std::string(reinterpret_cast<const char*>(&directory[p + 33]), directory[p + 32]));
        p += directory[p];
    }
    return records;
}

uint32_t extentOf(std::fstream& file, uint64_t record) {
    uint8_t field[4];
    file.seekg(static_cast<std::streamoff>(record + 2));
    file.read(reinterpret_cast<char*>(field), 4);
    return loadU32(field);
}

// One zero byte, the length of the first package's record in the map
// container's directory: the records after it in that sector would vanish
// from the listing. The container is refused, naming it and the sector,
// and the map container is never repacked with fewer packages.
TEST(ErrorPlaces, AZeroLengthByteBeforeFurtherRecordsIsADamagedDirectory) {
    test::SampleRun run;
    const std::vector<std::string> packages = test::containerFiles(*FS::output, "map");
    ASSERT_GT(packages.size(), 3u);

    const fs::path damaged = run.dir() / "damaged.iso";
    fs::copy_file(run.game.image, damaged);
    {
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        uint64_t map = 0;
        for (const auto& [record, identifier] : rootRecords(file, 0))
            if (identifier.rfind("TO7MAP.CVM", 0) == 0) map = uint64_t{extentOf(file, record)} * 2048 + kCvmHeaderSize;
        ASSERT_NE(map, 0u);
        const auto records = rootRecords(file, map);
        ASSERT_GT(records.size(), 3u);
        file.seekp(static_cast<std::streamoff>(records[2].first));
        file.put('\0');
        ASSERT_TRUE(file.flush());
    }
    for (bool readOnly : {true, false}) {
        testing::internal::CaptureStdout();
        ContainerPtr image = FS::setOrrathelIsos(damaged.string(), readOnly);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("container 'TO7MAP.CVM' of '"), std::string::npos) << log;
        EXPECT_NE(log.find(": the record at byte "), std::string::npos) << log;
        EXPECT_FALSE(image->exists("map"));
        FS::closeImage(image);
    }

    // A run on it stops before the map container is repacked.
    FS::closeImage(FS::output);
    fs::remove(run.outputImage());
    fs::copy_file(damaged, run.outputImage());
    FS::openInput(damaged.string());
    FS::openOutput(damaged.string(), run.outputImage().string());
    EXPECT_NE(quietly(translateMapScripts), "(no error)");
}

}  // namespace
}  // namespace quorvex
