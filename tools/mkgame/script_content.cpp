/*
 * Makes the text-bearing part of the sample game (system dictionary, map packages, skits, zone
 * animations and world map) together with the Spanish files that translate it. One generator is
 * passed by reference through all the steps, so an added, removed or moved draw changes everything
 * made after it. The dictionary comes first because map and world map scripts push its English
 * texts. makeScript returns the script bytes along with their texts in table order, and lineFile
 * turns those texts into translation lines, so line n belongs to table string n.
 */
#include "mkgame/script_content.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "mkgame/fps_writer.h"
#include "mkgame/sb7_writer.h"
#include "util/tocomp.h"

namespace quorvex::mkgame {

namespace {

// Deterministic numbers from the seed (splitmix64): the same options give
// the same game, another seed another game.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Both ends are included: range(1, 3) adds 0, 1 or 2 to 1. `high` must not be below `low`; at
    // low - 1 the divisor would be zero.
    int range(int low, int high) { return low + static_cast<int>(next() % static_cast<uint64_t>(high - low + 1)); }
    // Uses up one draw whatever the outcome; chance(40) is true for 1 to 40 out of 100.
    bool chance(int percent) { return range(1, 100) <= percent; }
    template <size_t N>
    const char* pick(const std::array<const char*, N>& list) {
        return list[next() % N];
    }

private:
    uint64_t state_;
};

// Each word in both lists starts with a lower-case ASCII letter, which the capitalising in words()
// depends on.
constexpr std::array<const char*, 40> kEnglishWords{
    "the",    "hero", "forest", "sword",  "crystal", "ancient", "village", "guard",   "north",  "river",
    "bridge", "king", "dragon", "light",  "shadow",  "journey", "stone",   "tower",   "friend", "storm",
    "quiet",  "road", "gate",   "spirit", "winter",  "harbor",  "lantern", "promise", "castle", "wind",
    "we",     "must", "find",   "old",    "keeper",  "never",   "again",   "tonight", "over",   "there"};
constexpr std::array<const char*, 40> kSpanishWords{
    "el",      "heroe",  "bosque", "espada",   "cristal",  "antiguo", "aldea",  "guardia", "norte",    "rio",
    "puente",  "rey",    "dragon", "luz",      "sombra",   "viaje",   "piedra", "torre",   "amigo",    "tormenta",
    "calma",   "camino", "puerta", "espiritu", "invierno", "puerto",  "farol",  "promesa", "castillo", "viento",
    "debemos", "hallar", "viejo",  "guardian", "nunca",    "otra",    "vez",    "esta",    "noche",    "alli"};

// A count of zero gives an empty string and makes no draw.
std::string words(Rng& rng, const std::array<const char*, 40>& list, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += rng.pick(list);
    }
    // Shifts the first letter from lower to upper case by the fixed ASCII distance; the other
    // words stay in lower case.
    if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The value as four raw bytes, lowest first. Small values contain zero bytes, so 40 becomes 28 00
// 00 00 in hex; std::string keeps them, while a C string would end there.
std::string u32Bytes(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    return out;
}

// One text: the English game bytes, and the Spanish text in the form the
// script reader decodes (tags, real line breaks).
struct Text {
    // Holds control codes and their raw parameters, so it can contain zero bytes; its length comes
    // from the string object, not from a terminator.
    std::string english;
    std::string spanish;
};

// Dialogue with the control codes of the game: a speaker code with its
// parameter, line and page breaks, a button icon, another parameterised
// code, a two-byte character.
Text dialogue(Rng& rng, int length) {
    // Each optional part is added to both languages under the same draw, so codes and tags stay
    // paired. The words themselves are drawn separately and are not translations of each other.
    Text t;
    if (rng.chance(50)) {
        // The parameter is a multiple of 40, from 40 to 16000, the same unit in which
        // Sb7Writer::call refers to functions. The Spanish tag carries no value, only a star in
        // its place.
        t.english += "\x08" + u32Bytes(static_cast<uint32_t>(rng.range(1, 400)) * 40);
        t.spanish += "<SPEECH*>";
    }
    t.english += words(rng, kEnglishWords, length);
    // Up to three words more than the English, so that translated scripts tend to grow when they
    // are rebuilt.
    t.spanish += words(rng, kSpanishWords, length + rng.range(0, 3));
    if (rng.chance(40)) {
        t.english += "\n" + words(rng, kEnglishWords, 3);
        t.spanish += "\n" + words(rng, kSpanishWords, 4);
    }
    if (rng.chance(25)) {
        // The English page break is a single byte; the Spanish form is the tag followed by a real
        // line break, which lineFile later writes as backslash-n.
        t.english += "\x0C" + words(rng, kEnglishWords, 2);
        t.spanish += "<PAGE>\n" + words(rng, kSpanishWords, 3);
    }
    if (rng.chance(20)) {
        t.english += " \x0B\x1D";
        t.spanish += " <BUTTON:1D>";
    }
    if (rng.chance(15)) {
        t.english += "\x04" + u32Bytes(static_cast<uint32_t>(rng.range(0, 9)));
        t.spanish += "<04*>";
    }
    // Only the Spanish text gets the two-byte character, so it has no counterpart in the English
    // bytes.
    if (rng.chance(10)) t.spanish += "<8140>" + words(rng, kSpanishWords, 1);
    // The final mark is drawn for each language on its own and may differ between them.
    t.english += rng.chance(50) ? "." : "!";
    t.spanish += rng.chance(50) ? "." : "!";
    return t;
}

// A line of a line file: line breaks as backslash-n.
std::string escaped(const std::string& text) {
    std::string out;
    // Real line breaks have to go because a line file holds one text per line; a raw break would
    // shift every text after it by one line.
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Compressible filler: runs and repeats of a few patterns, as picture and
// map data are.
std::vector<uint8_t> filler(Rng& rng, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        // Kind 0 is a run of one byte, kind 1 a copy of recent data, and the others are short
        // random stretches. Kind 1 also falls through to random bytes while no more than 64 bytes
        // exist, as its distance could reach before the start.
        int kind = rng.range(0, 3);
        size_t run = static_cast<size_t>(rng.range(1, 48));
        if (kind == 0) {
            out.insert(out.end(), run, static_cast<uint8_t>(rng.next()));
        } else if (kind == 1 && out.size() > 64) {
            // The distance may be shorter than the run, in which case the copy reads bytes it has
            // just appended: distance 4 and run 12 repeat the last four bytes three times.
            size_t from = out.size() - static_cast<size_t>(rng.range(1, 64));
            for (size_t i = 0; i < run; ++i) out.push_back(out[from + i]);
        } else {
            // Random stretches are kept to 1 to 13 bytes so that they do not outweigh the
            // compressible parts.
            for (size_t i = 0; i < run / 4 + 1; ++i) out.push_back(static_cast<uint8_t>(rng.next()));
        }
    }
    // The last run can overshoot; cutting it gives exactly the requested size.
    out.resize(size);
    return out;
}

// Filler with the picture signature over its first four bytes. The size stays exact, and a size
// below four takes only as much of the signature as fits.
std::vector<uint8_t> picture(Rng& rng, size_t size) {
    std::vector<uint8_t> out = filler(rng, size);
    const char magic[] = "TIM2";
    std::copy(magic, magic + std::min<size_t>(4, size), out.begin());
    return out;
}

// The room becomes part of the file itself as trailing zeros, unlike `roomAfter`, which leaves
// free space behind the file in the image.
std::vector<uint8_t> padded(std::vector<uint8_t> bytes, size_t room) {
    bytes.resize(bytes.size() + room, 0);
    return bytes;
}

bool tiny(const SampleGame& game) { return game.options.scale == Scale::Tiny; }

// ---- the system dictionary -------------------------------------------

struct DictionaryEntry {
    std::string id;
    std::string english;  // game bytes (plain text, maybe a line break)
    std::string spanish;
};

std::vector<DictionaryEntry> makeDictionary(Rng& rng) {
    std::vector<DictionaryEntry> entries;
    for (int i = 0; i < 24; ++i) {
        DictionaryEntry e;
        e.id = "SYS_" + std::to_string(100 + i);
        e.english = words(rng, kEnglishWords, rng.range(1, 4));
        e.spanish = words(rng, kSpanishWords, rng.range(1, 5));
        // Entries 3, 10 and 17 get a second line in both languages.
        if (i % 7 == 3) {
            e.english += "\n" + words(rng, kEnglishWords, 2);
            e.spanish += "\n" + words(rng, kSpanishWords, 2);
        }
        // A reader must split such a line at its first colon only: "SYS_105:Time: ..." has more
        // colons in the text.
        if (i == 5) {  // a text that holds colons of its own
            e.english = "Time: " + e.english + ": 10:00";
            e.spanish = "Hora: " + e.spanish + ": 10:00";
        }
        // Dictionary texts are distinct, so that each English text has one translation.
        bool clash = false;
        // Compares with all earlier entries. On a clash the entry's own number is appended, and
        // since no two entries share a number, the result is distinct as well.
        for (const DictionaryEntry& other : entries) clash = clash || other.english == e.english;
        if (clash) e.english += " " + std::to_string(i);
        entries.push_back(std::move(e));
    }
    return entries;
}

// The two files can be matched by id only, not by position: the English one begins with SYS_100,
// the Spanish one with SYS_123. They also differ in line ends and in surrounding blanks.
void addDictionary(SampleGame& game, const std::vector<DictionaryEntry>& entries) {
    std::string in = "#### menu and system texts\n\n";
    std::string out = "#### textos de menu y sistema\r\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        // The translation lists its entries in another order, padded with blanks.
        const DictionaryEntry& e = entries[i];
        in += e.id + ":" + escaped(e.english) + "\n";
        // Walks the list backwards while `e` walks it forwards, so one loop writes both files in
        // full.
        const DictionaryEntry& r = entries[entries.size() - 1 - i];
        out += "  " + r.id + ":" + escaped(r.spanish) + " \r\n";
        if (i == 9) out += "\r\n";
    }
    out += "SYS_999:Solo en la traduccion\r\n";  // no English text: no effect
    game.addTranslation("system.in", in);
    game.addTranslation("system.out", out);
}

// ---- scripts -----------------------------------------------------------

struct Script {
    // The finished script, its strings in English; the Spanish exists only in `tableTexts`.
    std::vector<uint8_t> bytes;
    std::vector<Text> tableTexts;  // in flattened table order
};

// A script with `tableStrings` dialogue texts in one to three tables, and
// functions pushing dictionary texts and internal names.
Script makeScript(Rng& rng, int tableStrings, int dialogueLength, const std::vector<DictionaryEntry>& dictionary,
                  int pushes, bool shareTail = false) {
    Script s;
    Sb7Writer w;
    // Never more tables than strings, so that each table gets at least one. `tableStrings` must be
    // positive, because the first function pushes table 0.
    int tables = std::min(tableStrings, rng.range(1, 3));
    int left = tableStrings;
    for (int t = 0; t < tables; ++t) {
        // Shares out what is left over the tables still to come, and the last takes the rest: 7
        // strings in 3 tables become 2, 2 and 3.
        int count = t + 1 == tables ? left : std::max(1, left / (tables - t));
        left -= count;
        std::vector<uint32_t> offsets;
        for (int i = 0; i < count; ++i) {
            Text text = dialogue(rng, dialogueLength);
            offsets.push_back(w.addString(text.english));
            s.tableTexts.push_back(std::move(text));
        }
        // Done for the first table only, and only when dropping three bytes still leaves at least
        // two.
        if (shareTail && t == 0 && s.tableTexts[0].english.size() > 4) {
            // One more string: the tail of the first, by a reference into it.
            Text tail = s.tableTexts[0];
            tail.english = tail.english.substr(3);
            // Points three bytes into the first string and adds no bytes to the block; both
            // strings end at the same terminator.
            offsets.push_back(offsets[0] + 3);
            // The tail is the last entry of table 0, so its text goes right behind that table's
            // texts. With two regular strings `offsets` has three entries and the text lands at
            // index 2, before any text of table 1.
            s.tableTexts.insert(s.tableTexts.begin() + static_cast<std::ptrdiff_t>(offsets.size() - 1), tail);
        }
        w.addTable(std::move(offsets));
    }
    // Becomes function 0; the helper is number 1, and the last function, number 2, calls it.
    uint32_t main = w.beginFunction();
    (void)main;
    for (int i = 0; i < pushes; ++i) {
        // An empty dictionary ends the test before the draw, so such scripts get internal names
        // only and use up one number less per push.
        if (!dictionary.empty() && rng.chance(70)) {
            // Each push stores its own copy of the text, because addString does not merge; the
            // same dictionary text can stand at several offsets of one script.
            w.pushString(w.addString(dictionary[rng.next() % dictionary.size()].english));
        } else {
            // Internal names are not in the dictionary and stay as they are.
            char label[32];
            std::snprintf(label, sizeof label, "EV_%02d_%s", rng.range(0, 99), rng.chance(50) ? "FLAG" : "CAM");
            w.pushString(w.addString(label));
        }
        w.pushInt(rng.range(0, 1000));
        w.instruction(0x434);  // PRINTF
    }
    w.pushTable(0);
    w.ret();
    uint32_t helper = w.beginFunction();
    w.pushFloat(1.5f);
    w.ret();
    w.beginFunction();
    w.call(helper);
    w.ret();
    s.bytes = w.build();
    return s;
}

std::string lineFile(const std::vector<Text>& texts, bool padBlanks, bool crlf) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string line = escaped(texts[i].spanish);
        if (padBlanks && i % 3 == 1) line = "  " + line + " \t";
        out += line + (crlf ? "\r\n" : "\n");
    }
    return out;
}

// ---- maps ----------------------------------------------------------------

std::vector<std::string> mapNames(const SampleGame& game) {
    // The tiny scale takes the first 8 prefixes with 3 maps each, 24 names; the full scale takes
    // all 16 with 40 each, 640 names.
    static constexpr std::array<const char*, 16> prefixes{"ALM", "CAP", "FOR", "GLE", "KIN", "MOU", "RIV", "SAN",
                                                          "CAS", "DIS", "FON", "HEV", "MIN", "NOR", "SCO", "WET"};
    const int prefixCount = tiny(game) ? 8 : 16;
    const int perPrefix = tiny(game) ? 3 : 40;
    std::vector<std::string> names;
    for (int p = 0; p < prefixCount; ++p)
        for (int j = 0; j < perPrefix; ++j) {
            char name[32];
            // Every third number from 01 on gets a D, the others a T: ALM_T00, ALM_D01, ALM_T02.
            std::snprintf(name, sizeof name, "%s_%c%02d.PKB", prefixes[static_cast<size_t>(p)], j % 3 == 1 ? 'D' : 'T',
                          j);
            names.push_back(name);
        }
    return names;
}

std::vector<uint8_t> mapPackage(Rng& rng, const Script& script, bool typeOne, size_t dataSize) {
    // The script is always the second member, between the picture and an empty one; filler data
    // follows as the fourth. The whole package is compressed as one block.
    std::vector<Fps2Member> members;
    std::vector<uint8_t> tm2 = picture(rng, dataSize);
    members.push_back({"tm2", std::string(tm2.begin(), tm2.end()), 0, false});
    members.push_back({"sb7", std::string(script.bytes.begin(), script.bytes.end()), 1, false});
    members.push_back({"", "", 0, true});
    std::vector<uint8_t> hit = filler(rng, dataSize / 4 + 40);
    members.push_back({"hit", std::string(hit.begin(), hit.end()), 7, false});
    return tocomp::compress(makeFps2(members), typeOne ? 1 : 3);
}

void addMaps(SampleGame& game, Rng& rng, const std::vector<DictionaryEntry>& dictionary) {
    std::vector<std::string> names = mapNames(game);
    // `all` is what goes on the disc, `names` the maps that may get a line file. The names added
    // below are stored without a translation.
    std::vector<std::string> all = names;
    for (const char* excluded :
         {"MAP.PKF", "COK_D02.PKB", "GRA_D00.PKB", "TESTMAP.PKB", "CHP_T00E.PKB", "ICE_D04E.PKB", "SHI_D00E.PKB"})
        all.push_back(excluded);
    // Fixes the order in the container. The index-based variations below (compression type,
    // blanks, line ends, surplus lines) depend on the sorted position, so a new name shifts them
    // for the maps behind it.
    std::sort(all.begin(), all.end());

    const int strings = tiny(game) ? 6 : 60;
    const size_t dataSize = tiny(game) ? 1500 : 120000;
    uint64_t total = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& file = all[i];
        std::vector<uint8_t> bytes;
        if (file == "MAP.PKF") {
            bytes = filler(rng, tiny(game) ? 3000 : 200000);  // the map index, not a package
        } else {
            // Between half and all of `strings`, so at least 3 texts; taking the last one away
            // below never empties the list.
            Script script = makeScript(rng, rng.range(strings / 2, strings), 6, dictionary, tiny(game) ? 4 : 30);
            bytes = mapPackage(rng, script, i % 5 == 2, dataSize);
            bool excluded = std::find(names.begin(), names.end(), file) == names.end();
            // Drops the four characters of ".PKB"; the line file is named after the map without
            // its extension.
            std::string name = file.substr(0, file.size() - 4);
            if (!excluded && file != kMapWithoutLineFile) {
                std::vector<Text> texts = script.tableTexts;
                if (file == kMapWithShortLineFile) texts.pop_back();
                // Surplus lines are ignored.
                if (i % 4 == 0) texts.push_back(Text{"", words(rng, kSpanishWords, 3)});
                game.addTranslation("script2/" + name + ".txt", lineFile(texts, i % 2 == 0, i % 3 == 0));
            }
        }
        // Adds up the packed sizes, this file included. Only the last file gets room behind it, as
        // much as the whole container plus 64 sectors: a total of 100,000 gives 231,072 bytes.
        total += bytes.size();
        // Spanish scripts are longer: the rebuilt container needs room at its end.
        uint64_t room = i + 1 == all.size() ? total + 64 * 2048 : 0;
        game.add("map/" + file, std::move(bytes), room);
    }
    game.deliberateGaps.push_back(std::string("map/") + kMapWithoutLineFile +
                                  ": no line file (the map job warns and keeps it in English)");
    game.deliberateGaps.push_back(std::string("map/") + kMapWithShortLineFile +
                                  ": its line file lacks the last line (the map job warns and keeps it in English)");
}

// ---- skits ---------------------------------------------------------------

void addSkits(SampleGame& game, Rng& rng) {
    const int strings = tiny(game) ? 4 : 30;
    // The number of skits is the same at both scales; only the texts and pictures in them grow.
    for (int n = 0; n < 538; ++n) {
        const bool tight = game.options.tightSkits;
        // The dictionary is empty here, so skit scripts push internal names only. With tight
        // skits, every fourth one, from number 1 on, also has a string that shares the tail of
        // another.
        Script script = makeScript(rng, rng.range(strings / 2 + 1, strings), 5, {}, 2, tight && n % 4 == 1);
        std::vector<Text> texts = script.tableTexts;
        // Skit lines are used as they are: leading blanks stay.
        if (n % 9 == 4) texts[0].spanish = "  " + texts[0].spanish;
        if (n == kSkitWithShortLineFile) texts.pop_back();
        if (n % 11 == 0) texts.push_back(Text{"", words(rng, kSpanishWords, 2)});

        Fps3File fps3;
        std::vector<uint8_t> face = picture(rng, tiny(game) ? 300 : 20000);
        fps3.members.push_back(fps3Member("CHTSC.SB7", std::string(script.bytes.begin(), script.bytes.end())));
        fps3.members.push_back(fps3Member("CHT_FACE.TM2", std::string(face.begin(), face.end())));
        std::vector<uint8_t> archive = makeFps3(fps3);
        // Room for the translation: the archive with its Spanish texts, packed
        // as badly as the compression can, fits the file.
        size_t spanish = 0;
        // One more byte per text for its terminator in the string block.
        for (const Text& t : script.tableTexts) spanish += t.spanish.size() + 1;
        std::vector<uint8_t> file = tocomp::compress(archive, 3);
        // Counts the Spanish on top of the English still in the archive, then adds a quarter and
        // 64 bytes. An archive of 1000 with 600 of Spanish gives 2064, so a packed file of 900
        // gets 1164 bytes of room.
        const size_t worst = (archive.size() + spanish) * 5 / 4 + 64;
        const size_t room = tight ? 0 : worst > file.size() ? worst - file.size() : 64;
        char path[64];
        std::snprintf(path, sizeof path, "se/CHT_%03d.SKT", n);
        game.add(path, padded(std::move(file), room));
        std::snprintf(path, sizeof path, "skits2/CHT_%03d.SKT.txt", n);
        game.addTranslation(path, lineFile(texts, false, n % 2 == 0));
    }
    char gap[128];
    std::snprintf(gap, sizeof gap, "se/CHT_%03d.SKT: its line file lacks the last line (that string stays in English)",
                  kSkitWithShortLineFile);
    game.deliberateGaps.push_back(gap);
}

// ---- zone animations -----------------------------------------------------

void addZoneAnimations(SampleGame& game, Rng& rng) {
    static constexpr std::array<const char*, 47> names{
        "TV_AJI", "TV_ANI", "TV_CAP", "TV_CAS", "TV_CHD", "TV_CHU", "TV_COK", "TV_CPO", "TV_DIS", "TV_EXE",
        "TV_FIR", "TV_FON", "TV_FOR", "TV_FPO", "TV_GLE", "TV_GRA", "TV_HEV", "TV_ICE", "TV_KIN", "TV_LAS",
        "TV_MEI", "TV_MEP", "TV_MIN", "TV_MIR", "TV_MOU", "TV_MYU", "TV_NAM", "TV_NEV", "TV_NOR", "TV_OAS",
        "TV_ORG", "TV_ORP", "TV_RIV", "TV_SAI", "TV_SAN", "TV_SCO", "TV_SEA", "TV_SHI", "TV_SNO", "TV_SNP",
        "TV_SOU", "TV_SPW", "TV_TUN", "TV_WAT", "TV_WET", "TV_XXX", "TV_YUR"};
    const size_t imageSize = tiny(game) ? 1536 : 65536;
    const size_t animationSize = tiny(game) ? 320 : 8192;
    for (size_t i = 0; i < names.size(); ++i) {
        // The parts start behind a 512-byte header, of which only the two offsets written below
        // are meaningful; the rest is filler.
        const size_t header = 0x200;
        // The sizes vary in steps of 16 and 4 bytes, which keeps both parts at offsets divisible
        // by 16 and 4 in either order.
        const size_t image = imageSize + static_cast<size_t>(rng.range(0, 15)) * 16;
        const size_t animation = animationSize + static_cast<size_t>(rng.range(0, 15)) * 4;
        // Every fourth file ends exactly with its last part; the others have 96 bytes of filler
        // behind it.
        const size_t tail = i % 4 == 0 ? 0 : 96;
        std::vector<uint8_t> file = filler(rng, header + image + animation + tail);
        // Most files hold the picture first; some the animation.
        const bool pictureFirst = i % 5 != 3;
        // Whichever part comes second starts where the first ends: with a picture of 1536 bytes in
        // front, the animation is at 512 + 1536 = 2048.
        const uint32_t imageAt = static_cast<uint32_t>(pictureFirst ? header : header + animation);
        const uint32_t animationAt = static_cast<uint32_t>(pictureFirst ? header + image : header);
        std::vector<uint8_t> english = picture(rng, image);
        std::copy(english.begin(), english.end(), file.begin() + imageAt);
        // Both offsets are absolute and stored lowest byte first. They are written after the
        // filler, which would otherwise overwrite them.
        for (int b = 0; b < 4; ++b) {
            file[0x10C + static_cast<size_t>(b)] = static_cast<uint8_t>(imageAt >> (8 * b));
            file[0x118 + static_cast<size_t>(b)] = static_cast<uint8_t>(animationAt >> (8 * b));
        }
        game.add(std::string("npc/") + names[i] + ".npc", std::move(file));
        // Translated parts fill their room or stay a little short of it; the
        // last part of a file without tail runs up to the file's end.
        const size_t imageRoom = pictureFirst ? image : image + tail;
        // The part stored last may use the tail too: an animation of 320 bytes with a tail of 96
        // has room for 416.
        const size_t animationRoom = pictureFirst ? animation + tail : animation;
        // The tests on i % 3 differ for the two parts, so no file has both at their full room, and
        // every third file has both short.
        game.addTranslation(std::string("tv/") + names[i] + "/tm2", picture(rng, i % 3 == 0 ? imageRoom : image - 64));
        game.addTranslation(std::string("tv/") + names[i] + "/animation",
                            filler(rng, i % 3 == 1 ? animationRoom : animation - 8));
    }
}

// ---- world map -----------------------------------------------------------

std::string nameOfLength(Rng& rng, const std::array<const char*, 40>& list, size_t length) {
    // Builds more text than needed and cuts it to the exact length, which must be at least 1. If
    // the cut leaves a blank at the end, an x replaces it, so the name keeps its full length even
    // when trimmed.
    std::string out = words(rng, list, 12);
    while (out.size() < length) out += " " + words(rng, list, 4);
    out.resize(length);
    if (out.back() == ' ') out.back() = 'x';
    return out;
}

void addRecordFile(SampleGame& game, Rng& rng, const char* path, const char* translation, size_t recordSize,
                   size_t records, size_t nameSize, bool withLineBreaks) {
    // Record r starts at r * recordSize with its name field; the bytes behind the field stay
    // filler, so a write that runs past the name changes data that should be untouched.
    std::vector<uint8_t> file = filler(rng, recordSize * records);
    std::string lines;
    for (size_t r = 0; r < records; ++r) {
        std::string english = words(rng, kEnglishWords, rng.range(1, 3));
        // Clears the whole field first, so the name is followed by zeros. Three English words take
        // at most 23 bytes, which fits even the 32-byte field with a terminator.
        std::fill(file.begin() + static_cast<long>(r * recordSize),
                  file.begin() + static_cast<long>(r * recordSize + nameSize), 0);
        std::copy(english.begin(), english.end(), file.begin() + static_cast<long>(r * recordSize));
        std::string spanish = words(rng, kSpanishWords, rng.range(1, 4));
        if (withLineBreaks && r % 6 == 2) spanish += "\n" + words(rng, kSpanishWords, 2);
        if (r == 7) spanish = nameOfLength(rng, kSpanishWords, nameSize);  // fills the field, no terminator
        // Records 3, 13, 23 and so on appear twice; the final line follows directly, so a reader
        // has to let the later one win.
        if (r % 10 == 3) {
            // A first draft that a later line for the same record replaces.
            lines += std::to_string(r) + ":'" + words(rng, kSpanishWords, 2) + "'\n";
        }
        // The quotes mark where the name begins and ends; the padding added next is outside them
        // and not part of the name.
        std::string line = std::to_string(r) + ":'" + escaped(spanish) + "'";
        if (r % 4 == 1) line = "  " + line + "  ";
        lines += line + (r % 3 == 0 ? "\r\n" : "\n");
        if (r % 25 == 24) lines += "\n";
    }
    game.add(path, std::move(file));
    game.addTranslation(translation, lines);
}

void addWorldMap(SampleGame& game, Rng& rng, const std::vector<DictionaryEntry>& dictionary) {
    for (int n = 0; n < 4; ++n) {
        Script script = makeScript(rng, tiny(game) ? 8 : 80, 4, dictionary, tiny(game) ? 6 : 40);
        char name[16];
        std::snprintf(name, sizeof name, "FIELD%02d.SB7", n);
        // Must be read before the bytes are moved into the image below. The room is the script's
        // own size again plus two sectors.
        size_t room = script.bytes.size() + 4096;  // the root container's repacking needs room for Spanish
        game.add(std::string("root/") + name, std::move(script.bytes), room);
        game.addTranslation(std::string("field/script/") + name + ".txt",
                            lineFile(script.tableTexts, n % 2 == 1, n == 2));
    }

    // 146 records of 40 bytes make 5,840 bytes, and 176 of 212 make 37,312. Only the second file's
    // names get line breaks.
    addRecordFile(game, rng, "field/FD_ITEM_DATA.ID7", "field/item.txt", 40, 146, 32, false);
    addRecordFile(game, rng, "field/FD_COLI_DATA.CB7", "field/coli.txt", 212, 176, 128, true);

    const size_t pictureSize = tiny(game) ? 8192 : 65536;
    const size_t tail = tiny(game) ? 2048 : 262144;
    // The picture sits at a fixed offset inside the uncompressed data, with filler on both sides,
    // so replacing it means unpacking and repacking the whole block.
    std::vector<uint8_t> data = filler(rng, kSampleCompassPictureAt + pictureSize + tail);
    std::vector<uint8_t> english = picture(rng, pictureSize);
    std::copy(english.begin(), english.end(), data.begin() + kSampleCompassPictureAt);
    std::vector<uint8_t> packed = tocomp::compress(data, 3);
    // Room behind the compressed data for a new picture that packs worse.
    game.add("field/F1.SLZ", padded(std::move(packed), pictureSize + pictureSize / 4 + 256));
    // As large as the English picture, so it replaces that one without moving the data behind it;
    // only the packed size can change.
    game.addTranslation("field/images/F1_0027.tm2", picture(rng, pictureSize));
}

}  // namespace

void addScriptContent(SampleGame& game) {
    // The option is added to a fixed base, so each value of it gives another starting state.
    Rng rng(0x5C817ull * 1000003ull + game.options.seed);
    std::vector<DictionaryEntry> dictionary = makeDictionary(rng);
    addDictionary(game, dictionary);
    addMaps(game, rng, dictionary);
    addSkits(game, rng);
    addZoneAnimations(game, rng);
    addWorldMap(game, rng, dictionary);
}

}  // namespace quorvex::mkgame
