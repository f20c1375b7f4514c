// The executable area of the dump: the text tables (skit titles, titles,
// places, journal) read through the tables the executable job rewrites,
// the pointer and text files of the main executable and its two overlays,
// the font-width table and the distribution mark's file.
#include "dump_exe.h"

#include <cctype>
#include <map>

#include "dump.h"
#include "jobs/exe.h"
#include "jobs/exe/tables.h"
#include "util/error.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/formats/text.h"
#include "util/vfs/memory_stream.h"

namespace quorvex::tool {

using exe::ExeImage;

bool hasParameterCodes(const std::string& text) {
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        size_t close = text.find('>', at);
        if (close != at + 3) continue;
        auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        if (!hex(text[at + 1]) || !hex(text[at + 2])) continue;
        int value = std::stoi(text.substr(at + 1, 2), nullptr, 16);
        if (value < 0x20 && value != 0x0A && value != 0x0B && value != 0x0C) return true;
    }
    return false;
}

namespace {

// Reads of the main executable that fail naming an address outside it.
void checkInside(const ExeImage& image, uint32_t address, uint32_t length) {
    if (!image.exePart().holds(address, length))
        throw Error(strprintf("Address 0x%08X lies outside the program file", address));
}

uint32_t wordAt(ExeImage& image, uint32_t address) {
    checkInside(image, address, 4);
    return image.readWordAt(address);
}

// The bytes from the address up to its first zero byte (the end of the
// file ends it too).
std::string rawAt(ExeImage& image, uint32_t address) {
    checkInside(image, address, 1);
    const uint64_t end = image.exePart().end;
    Stream& stream = image.streamAt(address);
    std::string bytes;
    for (uint64_t at = address; at < end; ++at) {
        const uint8_t b = stream.readU8();
        if (b == 0) break;
        bytes += static_cast<char>(b);
    }
    return bytes;
}

// The text at the address in the executable job's tagged form (plain
// codes).
std::string textAt(ExeImage& image, uint32_t address) {
    checkInside(image, address, 1);
    return image.decodeAt(address);
}

// Drops the parameterised codes of a text for a table entry that must be
// written, and says so.
std::string withoutParameterCodes(DumpFolder& out, const std::string& text, const std::string& where) {
    if (!hasParameterCodes(text)) return text;
    out.warn(where + ": a parameterised control code can't be written here and is left out");
    std::string kept;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<' && i + 3 < text.size() && text[i + 3] == '>' && hasParameterCodes(text.substr(i, 4))) {
            i += 3;
            continue;
        }
        kept += text[i];
    }
    return kept;
}

// One line of a titles or places file: the reader strips white space from
// both ends and takes a leading "*" for a group line.
std::string dtextLine(const std::string& line) {
    size_t lead = 0;
    while (lead < line.size() && line[lead] == ' ') ++lead;
    size_t trail = 0;
    while (trail < line.size() - lead && line[line.size() - 1 - trail] == ' ') ++trail;
    std::string middle = line.substr(lead, line.size() - lead - trail);
    std::string result;
    for (size_t i = 0; i < lead; ++i) result += "<20>";
    if (lead == 0 && !middle.empty() && middle[0] == '*') middle = "<2A>" + middle.substr(1);
    result += middle;
    for (size_t i = 0; i < trail; ++i) result += "<20>";
    return result;
}

// An entry of a titles or places file: the head line, then the body's
// lines; an empty line ends the entry, so a body's empty lines (and an
// empty head) have no form and are dropped.
std::string dtextEntry(DumpFolder& out, const std::string& head, const std::string& body, const std::string& where,
                       size_t headLimit) {
    std::string name = withoutParameterCodes(out, head, where);
    std::string description = withoutParameterCodes(out, body, where);
    // A name's line break would start the description: the rest of the
    // name moves there.
    if (size_t lineBreak = name.find('\n'); lineBreak != std::string::npos) {
        out.warn(where + ": a name with a line break has no form in the file; its second line starts the description");
        description = name.substr(lineBreak + 1) + (description.empty() ? "" : "\n" + description);
        name.erase(lineBreak);
    }
    if (name.empty()) {
        out.warn(where + ": an empty name has no form in the file and becomes a space");
        name = "<20>";
    }
    if (headLimit && StringEncoder::encode(name, {}).size() + 1 > headLimit)
        out.warn(strprintf("%s: the name is longer than the %zu bytes the job allows", where.c_str(), headLimit - 1));
    std::string entry = dtextLine(name) + "\n";
    bool dropped = false;
    for (size_t start = 0; !description.empty() && start <= description.size();) {
        size_t end = std::min(description.find('\n', start), description.size());
        std::string line = description.substr(start, end - start);
        if (line.empty())
            dropped = true;
        else
            entry += dtextLine(line) + "\n";
        start = end + 1;
    }
    if (dropped) out.warn(where + ": the description's empty lines have no form in the file and are left out");
    return entry + "\n";
}

void dumpSkitTitles(DumpFolder& out, ExeImage& image) {
    // Titles are written as bytes, without the text encoder; a line break
    // is backslash-n, and a carriage return or a backslash-n of the title
    // has no form.
    std::string lines;
    for (int i = 0; i < exe::kSkitCount; ++i) {
        std::string title =
            rawAt(image, wordAt(image, exe::kSkitTable + exe::kSkitRecordSize * static_cast<uint32_t>(i)));
        std::string line;
        bool lost = false;
        for (size_t c = 0; c < title.size(); ++c) {
            if (title[c] == '\n')
                line += "\\n";
            else if (title[c] == '\r')
                lost = true;
            else
                line += title[c];
        }
        if (lost || title.find("\\n") != std::string::npos)
            out.warn(strprintf("skit title %d holds a carriage return or a backslash-n, which have no form", i));
        lines += line + "\n";
    }
    out.write("exe/skit.titles", lines);
}

void dumpTitles(DumpFolder& out, ExeImage& image) {
    std::string file;
    for (int g = 0; g < static_cast<int>(exe::kTitleGroupSizes.size()); ++g) {
        file += strprintf("*%d\n", g);
        uint32_t base = wordAt(image, exe::kTitleGroups + 4 * static_cast<uint32_t>(g));
        for (int j = 0; j < exe::kTitleGroupSizes[static_cast<size_t>(g)]; ++j) {
            uint32_t entry = base + 12 * j;
            if (wordAt(image, entry) == 0) break;
            file += dtextEntry(out, textAt(image, wordAt(image, entry + 4)), textAt(image, wordAt(image, entry + 8)),
                               strprintf("title %d/%d", g, j), 32);
        }
    }
    out.write("exe/titles.txt", file);
}

void dumpPlaces(DumpFolder& out, ExeImage& image) {
    std::string file;
    for (int g = 0; g < static_cast<int>(exe::kPlaceGroupSizes.size()); ++g) {
        file += strprintf("*%d\n", g);
        uint32_t base = wordAt(image, exe::kPlaceGroups + 4 * static_cast<uint32_t>(g));
        for (int j = 0; j < exe::kPlaceGroupSizes[static_cast<size_t>(g)]; ++j) {
            uint32_t record = base + exe::kPlaceRecordSize * static_cast<uint32_t>(j);
            auto field = [&](int n) { return wordAt(image, record + 4 * n); };
            if (field(5) == 0) continue;
            const std::string where = strprintf("place %d/%d", g, j);
            // The job gives fields 5, 6 and 24 the one new name.
            for (int other : {6, 24})
                if (field(other) != field(5) && field(other) != 0 &&
                    textAt(image, field(other)) != textAt(image, field(5)))
                    out.warn(strprintf("%s: field %d names another text than field 5 and gets the name", where.c_str(),
                                       other));
            std::string body = field(7) == 0 ? std::string() : textAt(image, field(7));
            if (field(7) == 0)
                out.warn(where + ": no description: the job points every zero field of the record at an empty text");
            file += dtextEntry(out, textAt(image, field(5)), body, where, 0);
        }
    }
    out.write("exe/places.txt", file);
}

// "## POINTER" entries lose trailing white space, so a trailing space is a
// tag; a trailing line break has no form.
std::string pointerEntryText(DumpFolder& out, std::string text, const std::string& where) {
    text = withoutParameterCodes(out, text, where);
    size_t trail = 0;
    while (trail < text.size() && text[text.size() - 1 - trail] == ' ') ++trail;
    text.erase(text.size() - trail);
    for (size_t i = 0; i < trail; ++i) text += "<20>";
    if (!text.empty() && text.back() == '\n') {
        out.warn(where + ": a text that ends in a line break has no form in the journal file");
        while (!text.empty() && text.back() == '\n') text.pop_back();
    }
    for (size_t at; (at = text.find("## POINTER ")) != std::string::npos;) text.replace(at, 1, "<23>");
    return text;
}

void dumpJournal(DumpFolder& out, ExeImage& image) {
    for (int i = 0; i < exe::kJournalCount; ++i) {
        uint32_t record = wordAt(image, exe::kJournalTable + 4 * static_cast<uint32_t>(i));
        const std::string where = strprintf("journal %04d", i);
        std::string synopsis = textAt(image, wordAt(image, record));
        if (StringEncoder::encode(withoutParameterCodes(out, synopsis, where), {}).size() > 255)
            out.warn(where + ": the synopsis is longer than the 255 bytes the job keeps");
        std::string file = "## POINTER 0\n" + pointerEntryText(out, synopsis, where) + "\n";
        int n = 1;
        for (uint32_t sub = record + 8; wordAt(image, sub) == exe::kJournalSubEntryMark;
             sub += exe::kJournalSubEntrySize, ++n) {
            std::string text = textAt(image, wordAt(image, sub + 16));
            if (text.empty()) out.warn(strprintf("%s/%d: an empty text becomes a line break", where.c_str(), n - 1));
            file += strprintf("## POINTER %d\n", n) + pointerEntryText(out, text, where) + "\n";
        }
        out.write(strprintf("exe/journal/%04d.txt", i), file);
    }
}

// A program file of the input image, in memory.
StreamPtr programOf(const std::string& path) { return std::make_shared<MemoryStream>(gameBytes(path)); }

}  // namespace

void dumpExecutable(DumpFolder& out) {
    ProgressScope stage("Dumping the executable", 6);
    // The English executable is both the image's executable and its source.
    const StreamPtr english = programOf("SLUS_213.86");
    ExeImage image(english, english);
    Progress::update(0, 0, "skit titles");
    dumpSkitTitles(out, image);
    Progress::update(1, 0, "titles");
    dumpTitles(out, image);
    Progress::update(2, 0, "places");
    dumpPlaces(out, image);
    Progress::update(3, 0, "journal");
    dumpJournal(out, image);
    Progress::update(4, 0, "pointers");
    const StreamPtr overlays[] = {programOf("root/OV_PDVD_BTL_US.OVL"), programOf("root/OV_PDVD_FIELD_US.OVL")};
    dumpPointerTexts(out, image, "main", overlays);
    image.loadOverlay(overlays[0]);
    dumpPointerTexts(out, image, "btl");
    image.loadOverlay(overlays[1]);
    dumpPointerTexts(out, image, "field");
    Progress::update(5, 0, "font widths");
    // The width table the patched width routine reads, one signed byte per
    // character code; the English executable's bytes at its address.
    const uint32_t widths = exe::kFontWidths;
    if (!image.exePart().holds(widths, 256)) throw Error("SLUS_213.86: the executable ends before its width table");
    std::vector<uint8_t> table(256);
    image.streamAt(widths).readExact(table.data(), table.size());
    out.write("exe/font.width", table);
    // The distribution mark's text (any bytes; empty here).
    out.write("distributed.to", std::string_view());
    Progress::update(6);
}

}  // namespace quorvex::tool
