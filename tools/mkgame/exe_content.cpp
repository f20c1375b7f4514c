/*
 * Builds an executable and four overlays in memory and writes the translation files that match
 * them. build() places English tables, texts and references through Program and Packer and, in the
 * same pass, records their addresses and both languages in one SampleExecutable. addTranslation
 * then prints that record as text files, so image and translation come from a single account. The
 * record is built once, on first use, and shared by later callers. Inside build() the main texts
 * must be laid out before the reserved reference is set, and the bytes are taken from the programs
 * after the last write.
 */
#include "mkgame/exe_content.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "mkgame/sample_game.h"
#include "util/strings.h"

namespace quorvex::mkgame {

namespace {

// Where the sample executable keeps what the job reads. The fixed
// addresses are the game's; the others are free choices of the sample.
constexpr uint32_t kExeEnd = 0x5CA000;
// These are memory addresses, not file offsets: Program subtracts the base address before it
// touches a byte. Where a start and an end are given, the end is exclusive.
constexpr uint32_t kNumberDisplay = 0x339B14;
constexpr uint32_t kCharacterWidth = 0x380FA0;
constexpr uint32_t kFontWidths = 0x5BB170;
// 538 records of 28 bytes reach up to 0x53DE7C, well below the journal table at 0x5406D0. More
// records or wider ones must keep that distance.
constexpr uint32_t kSkitTable = 0x53A3A4;
constexpr uint32_t kSkitArea = 0x57D628, kSkitAreaEnd = 0x5830D8;
// The lists hold 101 titles plus 7 end records of 12 bytes, so they run from 0x568000 to 0x568510.
constexpr uint32_t kTitleGroups = 0x567F70, kTitleLists = 0x568000;
constexpr uint32_t kTitleArea = 0x5C6350, kTitleAreaEnd = 0x5C9000;
constexpr uint32_t kPlaceGroups = 0x55E430, kPlaceRecords = 0x55E500;
constexpr uint32_t kPlaceArea = 0x5BCD18, kPlaceAreaEnd = 0x5BE810;
// The 114 table words end at 0x540898. The records behind them vary in size and end at 0x54228C,
// before the pointer words at 0x546000.
constexpr uint32_t kJournalTable = 0x5406D0, kJournalRecords = 0x541000;
// The start of the first gap in the journal text area. Each sub-entry carries this address as its
// first word, so the gap and this constant have to move together.
constexpr uint32_t kJournalMark = 0x5838E8;
constexpr uint32_t kMainCode = 0x200000;      // instruction pairs of the executable
constexpr uint32_t kMainPointers = 0x546000;  // pointer words of the executable
constexpr uint32_t kMainRawData = 0x547000;   // data changed by raw patches
constexpr uint32_t kMainTexts = 0x548000, kMainTextsEnd = 0x54A000;
// Offsets inside an overlay.
constexpr uint32_t kOverlayCode = 0x400;
constexpr uint32_t kOverlayTexts = 0x2000;

// One size per title group. No size may exceed the 21 entries of kRanks, and the number of groups
// must match kRoles, because both lists are indexed without a check.
constexpr std::array<int, 7> kTitleSizes{21, 17, 15, 15, 16, 14, 3};
// The largest group uses all 24 place stems, so a bigger one would read past the end of
// kPlaceStems.
constexpr std::array<int, 3> kPlaceSizes{21, 24, 18};

// MIPS primary opcodes, the value of the top six bits of an instruction word.
constexpr unsigned kOpAddi = 0x08, kOpAddiu = 0x09, kOpOri = 0x0D, kOpLui = 0x0F;

// Packs a MIPS I-type instruction and keeps the low 16 bits of the immediate, so a caller may pass
// a whole address. LUI with rt 4 and immediate 0x55 gives 0x3C040055.
uint32_t instruction(unsigned opcode, unsigned rs, unsigned rt, uint32_t immediate) {
    return opcode << 26 | rs << 21 | rt << 16 | (immediate & 0xFFFF);
}

// Repeatable noise from a 32-bit xorshift generator: the same size and seed give the same bytes. A
// state of zero would stay zero for ever; the seeds used here, 21 to 24, do not lead to it.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 7;
    for (uint8_t& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state >> 9);
    }
    return bytes;
}

// A program file addressed by memory address.
class Program {
public:
    // `base` is the memory address of the first byte. The size is fixed from here on, since writes
    // never extend the vector.
    Program(std::vector<uint8_t> bytes, uint32_t base) : bytes_(std::move(bytes)), base_(base) {}

    // Stores the value low byte first, so 0x00548000 becomes 00 80 54 00. The address need not be
    // a multiple of 4.
    void word(uint32_t address, uint32_t value) {
        uint8_t* p = at(address, 4);
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // The text, a 0 terminator, and zeros up to `length`.
    void text(uint32_t address, const std::string& content, uint32_t length) {
        // The terminator counts towards the length: "Yes" needs 4 bytes.
        if (content.size() + 1 > length) throw std::logic_error("sample executable: text longer than its area");
        uint8_t* p = at(address, length);
        // Clearing the whole slot first supplies both the terminator and the padding, so the copy
        // below needs to write the characters alone.
        std::fill(p, p + length, 0);
        std::copy(content.begin(), content.end(), p);
    }
    void fill(uint32_t address, uint32_t length, uint8_t value) {
        uint8_t* p = at(address, length);
        std::fill(p, p + length, value);
    }
    // Hands over the bytes and leaves the program empty; a later write would throw in at(), so
    // this has to be the last call.
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    // The one place where an address becomes a pointer, and so the bounds check of all writes.
    uint8_t* at(uint32_t address, size_t size) {
        // The lower bound is tested first because the subtraction would wrap below the base. The
        // 64-bit sum keeps a large size from wrapping past the upper bound.
        if (address < base_ || uint64_t{address} - base_ + size > bytes_.size())
            throw std::logic_error("sample executable: address outside the file");
        return &bytes_[address - base_];
    }
    std::vector<uint8_t> bytes_;
    uint32_t base_;
};

// Lays strings one after another inside areas, skipping to the next area
// when one is full.
class Packer {
public:
    // Areas are pairs of start and exclusive end, used in the given order. The list must not be
    // empty, since the first start is read here, and the program must outlive the packer.
    Packer(Program& program, std::vector<std::pair<uint32_t, uint32_t>> areas)
        : program_(program), areas_(std::move(areas)), next_(areas_.front().first) {}

    // Writes the string with its terminator and returns the address it got, which the caller
    // stores in a table. Equal strings are not merged: each call takes new space.
    uint32_t put(const std::string& content, uint32_t alignment = 1) {
        const uint32_t length = static_cast<uint32_t>(content.size()) + 1;
        while (true) {
            // Rounds up to a multiple of the alignment, 0x101 to 0x104 for 4. It sits inside the
            // loop so that the start of a new area is aligned as well.
            next_ = (next_ + alignment - 1) / alignment * alignment;
            // A string is never split, and one that ends exactly at the area's end still fits. In
            // the journal, "Prologue" leaves next_ at 0x5838D9; the 32 bytes of chapter 1 would
            // end at 0x5838F9, past 0x5838E8, so they go to 0x5838F8.
            if (next_ + length <= areas_[area_].second) break;
            // The rest of the area just left is given up: a shorter string that comes later does
            // not return to it.
            if (++area_ == areas_.size()) throw std::logic_error("sample executable: a text area is full");
            next_ = areas_[area_].first;
        }
        uint32_t address = next_;
        program_.text(address, content, length);
        next_ += length;
        return address;
    }

private:
    Program& program_;
    std::vector<std::pair<uint32_t, uint32_t>> areas_;
    size_t area_ = 0;
    uint32_t next_;
};

// A text reached by reference: its English and Spanish bytes and the kinds
// of its references, one letter each: "w" pointer word, "a" LUI/ADDIU,
// "i" LUI/ADDI, "o" LUI/ORI.
struct TextSpec {
    // The letters in `refs` are laid out in order, one reference each, and a letter may occur more
    // than once.
    std::string english, spanish, refs;
    // Extra zero bytes after the rounded length. They count as part of the text's slot and can
    // leave the next text off a 4-byte boundary: "Critical hit!" takes 16 + 2 bytes, so "Victory!"
    // starts at overlay offset 0x2032.
    uint32_t slack = 0;
};

// The order matters: the second text is the one tied to the reserved journal reference, and the
// first six go to menu.txt, the others to system.txt. The two "Yes" entries get separate
// addresses. Several translations outgrow their slot, such as "Load failed" with 12 bytes.
const std::vector<TextSpec> kMainTexts_ = {
    {"New Game", "Nueva partida", "wa"},
    {"Continue", "Continuar", "w"},
    {"Options", "Opciones", "o"},
    {"Quit", "Salir", "i"},
    {"Press \x0B\x1D to start", "Pulsa \x0B\x1D para empezar", "ww"},
    {"Game saved.\nPress any button.", "Partida guardada.\nPulsa un boton.", "a", 8},
    {"Yes", "Si", "w"},
    {"Yes", "Si", "o"},
    {"No", "No", "w"},
    {"Load failed", "No se ha podido cargar la partida guardada", "wa"},
    {"Level < 10", "Nivel < 10", "w"},
    {"Memory card (PS2) in slot 1", "Tarjeta de memoria (PS2) en la ranura 1", "ao"},
};

// The slots are laid from overlay offset 0x2000 within 0x200 bytes. The Spanish for "Victory!" is
// many times longer than its 12-byte slot.
const std::vector<TextSpec> kBattleTexts = {
    {"Attack", "Atacar", "aw"},
    {"Defend", "Defender", "w"},
    {"Items", "Objetos", "i"},
    {"Escape", "Huir", "w"},
    {"Critical hit!", "Golpe critico!", "o", 2},
    {"Victory!",
     "Victoria! Todos los enemigos han sido derrotados y el grupo recibe la experiencia, el dinero y los objetos "
     "del combate.",
     "wa"},
    {"The enemy flees.", "El enemigo huye.", "w", 3},
};

// The first text sits at the same address as the first battle text, and
// the same code address loads it: the two overlays share the addresses.
const std::vector<TextSpec> kFieldTexts = {
    {"Talk to the innkeeper", "Hablar con el posadero", "aw", 2},
    {"Examine", "Examinar", "w"},
    {"Open the chest?", "Abrir el cofre?", "o"},
    {"The door is locked.", "La puerta esta cerrada con llave.", "i"},
};

// Rounds up to a multiple of 4: 9 becomes 12, 8 stays 8.
uint32_t roundUp4(uint32_t n) { return (n + 3) / 4 * 4; }

// Lays out the texts of one part with their references; `pointers` is
// where its pointer words go, `code` its instruction pairs.
void layTexts(Program& program, SampleExecutable& sample, const std::string& part, const std::vector<TextSpec>& specs,
              uint32_t texts, uint32_t textsEnd, uint32_t pointers, uint32_t code) {
    // The pairs rotate through these registers. The second instruction puts its result in the next
    // register of the list, not in the one LUI loaded: the first pair loads a0 and leaves the
    // address in a1.
    const unsigned registers[] = {4, 5, 2, 6};  // a0, a1, v0, a2
    // Counts the pairs of the whole part, so the rotation carries on from one text to the next.
    unsigned pair = 0;
    for (const TextSpec& spec : specs) {
        SampleExeText text;
        text.part = part;
        text.address = texts;
        // The slot size that the pointer file will state. "Game saved.\nPress any button." has 29
        // characters: 30 with the terminator, 32 rounded, 40 with its slack of 8.
        text.length = roundUp4(static_cast<uint32_t>(spec.english.size()) + 1) + spec.slack;
        text.english = spec.english;
        text.spanish = spec.spanish;
        // Tested before the write because Program knows the bounds of the file but not those of
        // this area.
        if (texts + text.length > textsEnd) throw std::logic_error("sample executable: text area full");
        program.text(texts, spec.english, text.length);
        texts += text.length;
        for (char kind : spec.refs) {
            if (kind == 'w') {
                program.word(pointers, text.address);
                // A pointer word has no partner instruction, and kSampleNoLui marks that for
                // pointerFile.
                text.refs.push_back({pointers, kSampleNoLui});
                pointers += 4;
                continue;
            }
            // Any letter other than "w", "a" and "i" ends up as ORI.
            const unsigned opcode = kind == 'a' ? kOpAddiu : kind == 'i' ? kOpAddi : kOpOri;
            const unsigned rt = registers[pair % 4];
            const unsigned target = registers[(pair + 1) % 4];
            // ADDIU and ADDI add a sign-extended half: their LUI carries.
            const uint32_t upper = opcode == kOpOri ? text.address >> 16 : (text.address + 0x8000) >> 16;
            // For "New Game" at 0x548000 the upper half is 0x55, because ADDIU then adds -0x8000:
            // 0x550000 - 0x8000 = 0x548000. "Options" at 0x548018 uses ORI, which does not extend
            // the sign, and keeps 0x54.
            program.word(code, instruction(kOpLui, 0, rt, upper));
            // The two instructions are not neighbours: the word between them keeps what the
            // program held, zero in the executable and noise in the overlays. Code that looks for
            // the pair can't assume adjacent addresses.
            program.word(code + 8, instruction(opcode, rt, target, text.address));
            // The instruction with the low half comes first and its LUI second, the order in which
            // pointerFile prints them.
            text.refs.push_back({code + 8, code});
            code += 0x10;
            ++pair;
        }
        sample.texts.push_back(std::move(text));
    }
}

// Writes the low `width` bytes of each value and drops the rest; width may be at most 4. With
// width 2, 500 becomes F4 01.
std::vector<uint8_t> littleEndian(const std::vector<uint32_t>& values, int width) {
    std::vector<uint8_t> bytes;
    for (uint32_t v : values)
        for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return bytes;
}

// Copies the bit pattern of each float instead of converting its value: 0.75 is 0x3F400000 and is
// stored as 00 00 40 3F.
std::vector<uint8_t> floats(const std::vector<float>& values) {
    std::vector<uint32_t> bits;
    for (float f : values) {
        uint32_t b = 0;
        std::memcpy(&b, &f, 4);
        bits.push_back(b);
    }
    return littleEndian(bits, 4);
}

// Goes by the string's length, so a 0 byte inside it is kept; the STRINGZ patch relies on that.
std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Skit titles from a few words; identical titles are allowed.
const std::vector<std::pair<const char*, const char*>> kSkitNouns = {
    {"Road", "Camino"},    {"Promise", "Juramento"}, {"Harbor", "Puerto"}, {"Forest", "Bosque"},
    {"Letter", "Mensaje"}, {"Throne", "Trono"},      {"River", "Rio"},     {"Bell", "Campanario"},
    {"Garden", "Jardin"},  {"Tower", "Torreon"},     {"Song", "Canto"},    {"Shadow", "Reflejo"},
    {"Bridge", "Puente"},  {"Lantern", "Farol"},     {"Island", "Islote"}, {"Market", "Mercado"},
    {"Storm", "Temporal"}};
// The title loop divides by 13, the length of this list, to shift the noun on each pass. With 17
// nouns this gives 221 different pairs before they repeat.
const std::vector<std::pair<const char*, const char*>> kSkitAdjectives = {
    {"Quiet", "tranquilo"}, {"Broken", "roto"},      {"Golden", "dorado"}, {"Hidden", "oculto"},
    {"Last", "ultimo"},     {"Burning", "ardiente"}, {"Frozen", "helado"}, {"Lost", "perdido"},
    {"Silver", "plateado"}, {"Ancient", "antiguo"},  {"Wild", "salvaje"},  {"Secret", "secreto"},
    {"Distant", "lejano"}};

// One role per title group, in group order.
const std::vector<std::pair<const char*, const char*>> kRoles = {
    {"Swordsman", "Espadachin"}, {"Sorcerer", "Hechicero"}, {"Archer", "Arquero"}, {"Healer", "Sanador"},
    {"Knight", "Caballero"},     {"Thief", "Ladron"},       {"Legend", "Mito"}};
// Indexed by the position within a group, so the list must be at least as long as the largest
// group.
const std::vector<std::pair<const char*, const char*>> kRanks = {
    {"Novice", "novato"},  {"Brave", "valiente"},    {"Veteran", "veterano"}, {"Noble", "noble"},
    {"Fearless", "audaz"}, {"Wise", "sabio"},        {"Swift", "veloz"},      {"Iron", "de hierro"},
    {"Royal", "real"},     {"Wandering", "errante"}, {"Grand", "supremo"},    {"True", "verdadero"},
    {"Elder", "anciano"},  {"Young", "joven"},       {"Dark", "oscuro"},      {"Bright", "radiante"},
    {"Steady", "firme"},   {"Loyal", "leal"},        {"Master", "maestro"},   {"Heroic", "heroico"},
    {"Famous", "famoso"}};

// Indexed by the record number within a place group, without wrapping round.
const std::vector<const char*> kPlaceStems = {"Alder", "Brook", "Cold", "Dun",  "East",  "Fair", "Gray", "High",
                                              "Iron",  "Kings", "Long", "Mill", "North", "Oak",  "Red",  "Stone",
                                              "West",  "Ash",   "Elm",  "Fox",  "Glen",  "Hart", "Lark", "Moss"};
// Each group starts one ending further on, since 7 modulo 6 is 1: stem 0 gives "Aldermere" in
// group 0 and "Alderford" in group 1.
const std::vector<const char*> kPlaceEndings = {"mere", "ford", "haven", "wick", "moor", "gate"};
const std::array<std::pair<const char*, const char*>, 3> kPlaceKinds = {
    {{"Village", "Aldea de"}, {"Woods", "Bosque de"}, {"Ruins", "Ruinas de"}}};

// Fills the image and its description side by side. The address ranges written here are kept apart
// by the constants above; Program would not notice one table overwriting another.
SampleExecutable build() {
    SampleExecutable sample;
    Program exe(std::vector<uint8_t>(kExeEnd - kSampleExeBase, 0), kSampleExeBase);

    // The code the text routine replaces: the game's own routines.
    for (uint32_t i = 0; i < 12; ++i) exe.word(kNumberDisplay + 4 * i, 0x26100000u + i);
    for (uint32_t i = 0; i < 10; ++i) exe.word(kCharacterWidth + 4 * i, 0x8FA20000u + 4 * i);
    // The image holds width 8 for all 256 characters, while the translated table built below uses
    // 0, 3, 4, 7 and 9, so the two differ in each byte.
    exe.fill(kFontWidths, 256, 8);
    for (int c = 0; c < 256; ++c) {
        int width = c < 0x20                                         ? 0
                    : c == ' '                                       ? 4
                    : (c == 'i' || c == 'l' || c == '!' || c == '.') ? 3
                    : (c == 'm' || c == 'w' || c == 'M' || c == 'W') ? 9
                                                                     : 7;
        sample.fontWidths.push_back(static_cast<uint8_t>(width));
    }

    // Texts reached by reference.
    layTexts(exe, sample, "main", kMainTexts_, kMainTexts, kMainTextsEnd, kMainPointers, kMainCode);
    // The last of the 114 words of the journal's pointer table, at 0x540894. The journal loop
    // below stores a record address there, not the address of the text this reference is listed
    // under.
    sample.reservedReference = {kJournalTable + 4 * 113, kSampleNoLui};
    // Needs the main texts in place, and they must come first in the list: index 1 is "Continue".
    sample.reservedReferenceText = sample.texts[1].address;

    // Raw data patches: the English data they replace, then the patches.
    exe.fill(kMainRawData, 0x60, 0x5A);
    // Each row gives the values as the translation writes them and, spelled out separately, the
    // bytes they stand for. Types come in mixed case and with spaces, numbers in several bases.
    // The patches start 0x10 apart and the longest takes 12 bytes. "string" has no terminator,
    // while STRINGZ has one, hence the length of 8.
    sample.rawPatches = {
        {"main", kMainRawData, "string", "'SLUS-ES'", bytesOf("SLUS-ES")},
        {"main", kMainRawData + 0x10, "STRINGZ", " 'Quorvex' ", bytesOf(std::string("Quorvex", 8))},
        {"main", kMainRawData + 0x20, "uint", "0x10, 0x20, -1", littleEndian({0x10, 0x20, 0xFFFFFFFF}, 4)},
        {"main", kMainRawData + 0x30, "ubyte", "0x41, 66, 0b11", littleEndian({0x41, 66, 3}, 1)},
        {"main", kMainRawData + 0x40, "ushort", "0x1234, 500", littleEndian({0x1234, 500}, 2)},
        {"main", kMainRawData + 0x50, " Float ", "0.75, -2", floats({0.75f, -2.0f})},
    };

    // The skit table and its strings.
    Packer skitStrings(exe, {{kSkitArea, kSkitAreaEnd}});
    for (int i = 0; i < 538; ++i) {
        const auto& adjective = kSkitAdjectives[static_cast<size_t>(i) % kSkitAdjectives.size()];
        // Title 1 takes adjective 1 and noun 1, "The Broken Promise". Title 222 comes to the same
        // pair: 222 modulo 13 is 1, and 17 + 222 = 239 modulo 17 is 1.
        const auto& noun = kSkitNouns[static_cast<size_t>(i / 13 + i) % kSkitNouns.size()];
        std::string english = std::string("The ") + adjective.first + " " + noun.first;
        std::string spanish = std::string("El ") + noun.second + " " + adjective.second;
        // Replaces the generated title with one whose Spanish has a line feed, which skit.titles
        // must write in escaped form.
        if (i == 0) {
            english = "Prologue: The Beginning";
            spanish = "Prologo\nEl comienzo";
        }
        // A record is seven words: the title pointer, the file name pointer and five plain values.
        const uint32_t record = kSkitTable + 28 * static_cast<uint32_t>(i);
        exe.word(record, skitStrings.put(english));
        char name[16];
        std::snprintf(name, sizeof name, "CHT_%03d.SKT", i);
        exe.word(record + 4, skitStrings.put(name));
        // The word number stays below 16, so no two of these values in the table are equal: record
        // 3 gets 50 to 54.
        for (uint32_t w = 2; w < 7; ++w) exe.word(record + 4 * w, static_cast<uint32_t>(i) * 16 + w);
        sample.englishSkitTitles.push_back(english);
        sample.spanishSkitTitles.push_back(spanish);
    }

    // Seven title groups.
    Packer titleStrings(exe, {{kTitleArea, kTitleAreaEnd}});
    // Runs on through the seven groups, so each list starts right behind the end record of the one
    // before.
    uint32_t list = kTitleLists;
    for (size_t g = 0; g < kTitleSizes.size(); ++g) {
        exe.word(kTitleGroups + 4 * static_cast<uint32_t>(g), list);
        for (int j = 0; j < kTitleSizes[g]; ++j, list += 12) {
            const auto& role = kRoles[g];
            const auto& rank = kRanks[static_cast<size_t>(j)];
            SampleTitle title;
            title.englishName = std::string(rank.first) + " " + role.first;
            title.englishDescription = "A title earned by the " + toLower(title.englishName) + ".";
            title.spanishName = std::string(role.second) + " " + rank.second;
            title.spanishDescription = "Titulo obtenido por ser " + toLower(title.spanishName) + ".";
            // Every fifth title, from the first on, gets a second description line; j = 5 gives
            // "+6".
            if (j % 5 == 0) title.spanishDescription += "\nOtorga +" + std::to_string(j + 1) + " de ataque.";
            // Counted from 1 because a record whose first word is 0 ends the list.
            exe.word(list, static_cast<uint32_t>(j + 1));
            exe.word(list + 4, titleStrings.put(title.englishName));
            exe.word(list + 8, titleStrings.put(title.englishDescription));
            sample.titles[g].push_back(title);
        }
        // The other two words of the end record are still zero from the start, but the full 12
        // bytes are skipped. Group 0 takes 22 records, so group 1 starts at 0x568108.
        exe.word(list, 0);
        list += 12;
    }

    // Three place groups of 212-byte records.
    Packer placeStrings(exe, {{kPlaceArea, kPlaceAreaEnd}});
    uint32_t record = kPlaceRecords;
    for (size_t g = 0; g < kPlaceSizes.size(); ++g) {
        exe.word(kPlaceGroups + 4 * static_cast<uint32_t>(g), record);
        for (int j = 0; j < kPlaceSizes[g]; ++j, record += 212) {
            SamplePlace place;
            // Records 3 and 10 of group 1 have no name. Their text fields stay 0, and places.txt
            // leaves them out.
            place.named = !(g == 1 && (j == 3 || j == 10));
            const std::string stem = std::string(kPlaceStems[static_cast<size_t>(j)]) +
                                     kPlaceEndings[(g * 7 + static_cast<size_t>(j)) % kPlaceEndings.size()];
            // Captures `record` by reference and so writes to the current record; f counts words,
            // 0 to 52 in 212 bytes.
            auto field = [&](int f, uint32_t value) { exe.word(record + 4 * static_cast<uint32_t>(f), value); };
            for (int f = 0; f < 53; ++f) field(f, 0);
            field(0, static_cast<uint32_t>(g * 100) + static_cast<uint32_t>(j));
            field(1, 0x10 + static_cast<uint32_t>(j));
            field(3, 3);
            field(12, 0x1000 + static_cast<uint32_t>(j));
            field(50, 0xFFFFFFFF);
            if (place.named) {
                place.englishName = stem + " " + kPlaceKinds[g].first;
                place.spanishName = std::string(kPlaceKinds[g].second) + " " + stem;
                const uint32_t name = placeStrings.put(place.englishName);
                // Three fields share one address, so moving the name means changing all three.
                for (int f : {5, 6, 24}) field(f, name);
                // Group 0 record 4 has no description.
                if (!(g == 0 && j == 4)) {
                    place.englishDescription = "A quiet place, " + std::to_string(j + 2) + " leagues from the coast.";
                    place.spanishDescription =
                        "Un lugar tranquilo,\na " + std::to_string(j + 2) + " leguas de la costa.";
                    field(7, placeStrings.put(place.englishDescription));
                }
            }
            // Records 2, 8, 14 and 20, where the group is long enough. 2 and 14 get "Save point",
            // 8 and 20 the inn. This text goes into the image but not into places.txt.
            if (j % 6 == 2) {
                place.further = j % 12 == 2 ? "Save point" : "Inn (50 G)";
                const uint32_t further = placeStrings.put(place.further);
                field(8, further);
                field(40, further);  // a second field sharing the same text
            }
            if (g == 2 && j == 5) {
                sample.strayPlaceField = {2, 5, 30};
                // The address falls within "Aldermere Village", the first string packed, which
                // belongs to group 0.
                field(30, kPlaceArea + 2);  // inside a text, matching no field of the record
            }
            sample.places[g].push_back(place);
        }
    }

    // The journal: the table, the records with their sub-entries, and the
    // English texts in the journal area (which has two 16-byte gaps that
    // hold something else).
    exe.fill(0x5838E8, 16, 0xA5);
    // The second gap. Both gaps must match the holes between the packer's areas in the next line,
    // or journal texts would overwrite them.
    exe.fill(0x583D80, 16, 0xA5);
    Packer journalStrings(exe, {{0x5838D0, 0x5838E8}, {0x5838F8, 0x583D80}, {0x583D90, 0x5B64D0}});
    record = kJournalRecords;
    for (int i = 0; i < 114; ++i) {
        SampleJournalRecord entry;
        entry.englishSynopsis = i == 0 ? "Prologue" : "Chapter " + std::to_string(i) + ": the journey goes on.";
        entry.spanishSynopsis = i == 0 ? "Prologo" : "Capitulo " + std::to_string(i) + ": el viaje continua.";
        // Between 0 and 3 notes. Several special cases below count on this: record 5 has one note,
        // file 6 two and file 3 three.
        const int subs = i % 4;
        exe.word(kJournalTable + 4 * static_cast<uint32_t>(i), record);
        exe.word(record, journalStrings.put(entry.englishSynopsis));
        exe.word(record + 4, 0x00010000u + static_cast<uint32_t>(i));
        for (int j = 0; j < subs; ++j) {
            // Sub-entries of five words follow the two words at the head of the record.
            const uint32_t sub = record + 8 + 20 * static_cast<uint32_t>(j);
            entry.englishSubTexts.push_back("Note " + std::to_string(j + 1) + " of chapter " + std::to_string(i) + ".");
            entry.spanishSubTexts.push_back("Nota " + std::to_string(j + 1) + " del capitulo " + std::to_string(i) +
                                            ".");
            exe.word(sub, kJournalMark);
            exe.word(sub + 4, static_cast<uint32_t>(i));
            exe.word(sub + 8, static_cast<uint32_t>(j));
            exe.word(sub + 12, 0x11);
            exe.word(sub + 16, journalStrings.put(entry.englishSubTexts.back()));
        }
        // Changes the Spanish alone; the English note in the image keeps its single line.
        if (i == 5) entry.spanishSubTexts[0] += "\nSegunda linea de la nota.";
        record += 8 + 20 * static_cast<uint32_t>(subs);
        // This zero stands where the mark of a further sub-entry would be, and so ends the list.
        // Record 5, with one note, takes 8 + 20 + 4 = 32 bytes.
        exe.word(record, 0);
        record += 4;
        sample.journal.push_back(std::move(entry));
    }

    // The overlays.
    Program btl(pattern(0x4000, 21), kSampleOverlayBase);
    // Both overlays have the same base address but are separate programs, so an address identifies
    // a text or reference only together with its part.
    Program field(pattern(0x3000, 22), kSampleOverlayBase);
    // Removes the noise from the text area, so that the space behind the last text is zero.
    btl.fill(kSampleOverlayBase + kOverlayTexts, 0x200, 0);
    field.fill(kSampleOverlayBase + kOverlayTexts, 0x200, 0);
    layTexts(btl, sample, "btl", kBattleTexts, kSampleOverlayBase + kOverlayTexts,
             kSampleOverlayBase + kOverlayTexts + 0x200, kSampleOverlayBase + 0x1000,
             kSampleOverlayBase + kOverlayCode);
    // Text and code offsets are those of the battle overlay; the pointer words start at 0x1100
    // instead of 0x1000.
    layTexts(field, sample, "field", kFieldTexts, kSampleOverlayBase + kOverlayTexts,
             kSampleOverlayBase + kOverlayTexts + 0x200, kSampleOverlayBase + 0x1100,
             kSampleOverlayBase + kOverlayCode);
    // No English data is laid down for the overlay patches: they replace whatever noise lies
    // there.
    sample.rawPatches.push_back(
        {"btl", kSampleOverlayBase + 0x1800, "ushort", "100, 250, 0x7FFF", littleEndian({100, 250, 0x7FFF}, 2)});
    sample.rawPatches.push_back(
        {"btl", kSampleOverlayBase + 0x1810, "float", "1.5, -0.25, 100", floats({1.5f, -0.25f, 100.0f})});
    sample.rawPatches.push_back(
        {"field", kSampleOverlayBase + 0x1800, "ubyte", "1,2,3,255", littleEndian({1, 2, 3, 255}, 1)});

    sample.recipient = "Muestra de Quorvex - copia de pruebas";
    sample.executable = exe.take();
    sample.btl = btl.take();
    sample.field = field.take();
    // The last two overlays are noise throughout, and no pointer or text file is written for them.
    sample.sfd = pattern(0x2000, 23);
    sample.skit = pattern(0x2800, 24);
    return sample;
}

// Game bytes in the tagged form of a text line: line feeds as "\n", the
// button icon and "<" as tags.
std::string textLineForm(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // char may be signed, and then a byte 0xFF would not compare equal to 0xFF without the
        // cast.
        const auto c = static_cast<uint8_t>(bytes[i]);
        if (c == 0x0A) {
            out += "\\n";
        } else if (c == 0x0B && i + 1 < bytes.size()) {
            // Takes the second byte of the pair as well, so "Pulsa", 0B, 1D becomes "Pulsa
            // <BUTTON:cross>". A 0B at the very end has no partner and passes through unchanged.
            const auto code = static_cast<uint8_t>(bytes[++i]);
            char tag[16];
            // The cross tag has no conversion, and printf ignores the surplus argument. It needs
            // 15 of the 16 bytes.
            std::snprintf(tag, sizeof tag, code == 0x1D ? "<BUTTON:cross>" : "<BUTTON:%02X>", code);
            out += tag;
        } else if (c == '<' || c == 0xFF) {
            // A bare "<" would read as the start of a tag, so "Nivel < 10" is written "Nivel <3C>
            // 10".
            char tag[8];
            std::snprintf(tag, sizeof tag, "<%02X>", c);
            out += tag;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// One line per text of the part: address, slot length in hex, then the references. "New Game"
// gives "00548000-C:00546000, 00200008_00200000", a pointer word followed by an instruction pair.
std::string pointerFile(const SampleExecutable& sample, const std::string& part) {
    std::string file;
    for (const SampleExeText& text : sample.texts) {
        if (text.part != part) continue;
        char head[32];
        std::snprintf(head, sizeof head, "%08X-%X:", text.address, text.length);
        std::string line = head;
        bool first = true;
        for (const SampleReference& ref : text.refs) {
            line += first ? "" : ", ";
            first = false;
            line += hex8(ref.at);
            if (ref.lui != kSampleNoLui) line += "_" + hex8(ref.lui);
        }
        // Adds the reserved word to the line of "Continue", after a comma without a space:
        // "0054800C-C:00546004,00540894".
        if (part == "main" && text.address == sample.reservedReferenceText)
            line += "," + hex8(sample.reservedReference.at);
        file += line + "\r\n";
        if (file.size() % 3 == 0) file += "\r\n";  // blank lines are skipped
    }
    return file;
}

// "Options" gives "00548018:'Opciones'". The tagged form turns line feeds into escapes, so an
// entry stays on one line.
std::string textLine(const SampleExeText& text) {
    return hex8(text.address) + ":'" + textLineForm(text.spanish) + "'\n";
}

// Type and values go out exactly as recorded, with their spaces and capitals.
std::string rawPatchLine(const SampleRawPatch& patch) {
    return "$$:" + hex8(patch.address) + ":" + patch.type + ":" + patch.values + "\n";
}

// Derives the files from the record alone and changes nothing in it, so it needs a finished
// build().
void addTranslation(SampleGame& game, const SampleExecutable& sample) {
    game.addTranslation("exe/font.width", sample.fontWidths);
    game.addTranslation("distributed.to", sample.recipient);

    for (const char* part : {"main", "btl", "field"})
        game.addTranslation(std::string("exe/pointers/") + part + ".txt", pointerFile(sample, part));

    // The main texts in two files, with every kind of comment; the raw
    // patches in a third.
    std::string first = "# Main menu\n// Translated texts of the executable\n\n";
    // The address in the comment block is that of "New Game", which menu.txt translates: a reader
    // that doesn't skip the block would meet that text twice.
    std::string second = "/* Dialogs and system messages\n00548000:'a line inside a comment block'\n*/\n";
    // Counts the main texts alone; texts of the overlays are passed over before it moves.
    size_t index = 0;
    for (const SampleExeText& text : sample.texts) {
        if (text.part != "main") continue;
        (index++ < 6 ? first : second) += textLine(text);
    }
    // Has to follow the loop, since text lines added after the mark would be ignored.
    first += "@@ everything after the end mark is ignored\nthis line is no text line\n";
    game.addTranslation("exe/ttexts/main/menu.txt", first);
    game.addTranslation("exe/ttexts/main/system.txt", second);
    std::string raw = "// Raw data of the executable\n";
    for (const SampleRawPatch& patch : sample.rawPatches)
        if (patch.part == "main") raw += rawPatchLine(patch);
    game.addTranslation("exe/ttexts/main/data.txt", raw);

    // An overlay has a single file, with its text lines first and its raw patches after them.
    for (const char* part : {"btl", "field"}) {
        std::string file = std::string("# ") + part + " overlay\n";
        for (const SampleExeText& text : sample.texts)
            if (text.part == part) file += textLine(text);
        for (const SampleRawPatch& patch : sample.rawPatches)
            if (patch.part == part) file += rawPatchLine(patch);
        game.addTranslation(std::string("exe/ttexts/") + part + "/" + part + ".txt", file);
    }

    std::string skits;
    for (const std::string& title : sample.spanishSkitTitles) {
        std::string line;
        // The position of a line is the only link to its skit, so a line feed inside a title must
        // not start a new line.
        for (char c : title) line += c == '\n' ? std::string("\\n") : std::string(1, c);
        skits += line + "\n";
    }
    game.addTranslation("exe/skit.titles", skits);

    // Titles: a group line right after an entry also closes it.
    std::string titles = "Titles of the sample translation\n\n";
    for (size_t g = 0; g < sample.titles.size(); ++g) {
        titles += "*" + std::to_string(g) + "\n";
        for (size_t j = 0; j < sample.titles[g].size(); ++j) {
            const SampleTitle& title = sample.titles[g][j];
            titles += "  " + title.spanishName + "\n" + title.spanishDescription + "\n";
            // A blank line separates two entries; the last entry of a group is followed directly
            // by the next group line or by the end of the file.
            if (j + 1 < sample.titles[g].size()) titles += "\n";
        }
    }
    game.addTranslation("exe/titles.txt", titles);

    std::string places;
    for (size_t g = 0; g < sample.places.size(); ++g) {
        places += "*" + std::to_string(g) + "\n\n";
        for (const SamplePlace& place : sample.places[g]) {
            // Entries have no numbers, so a reader must skip the unnamed records too: the fourth
            // entry of group 1 belongs to record 4.
            if (!place.named) continue;
            places += place.spanishName + "\n";
            // Without a description the entry is a name alone, as for record 4 of group 0.
            if (!place.spanishDescription.empty()) places += place.spanishDescription + "\n";
            places += "\n\n";
        }
    }
    game.addTranslation("exe/places.txt", places);

    for (size_t i = 0; i < sample.journal.size(); ++i) {
        const SampleJournalRecord& entry = sample.journal[i];
        // Entry numbers need not follow each other: file 6 numbers its
        // notes 5 and 9, file 3 lists them out of order.
        std::vector<int> numbers;
        // For file 6 the formula gives 5 + 4 * 0 = 5 and 5 + 4 * 1 = 9; other files count from 1.
        for (size_t j = 0; j < entry.spanishSubTexts.size(); ++j)
            numbers.push_back(i == 6 ? static_cast<int>(5 + 4 * j) : static_cast<int>(j + 1));
        std::vector<size_t> order;
        for (size_t j = 0; j < numbers.size(); ++j) order.push_back(j);
        // Fits because record 3 has exactly three notes; the file lists 2, 1, 3, each still under
        // its own number.
        if (i == 3) order = {1, 0, 2};
        // File 2 has CRLF line ends, the others a plain line feed.
        const char* end = i == 2 ? "\r\n" : "\n";
        std::string file = std::string("## POINTER 0 synopsis") + end + entry.spanishSynopsis + end + end;
        for (size_t j : order)
            file += "## POINTER " + std::to_string(numbers[j]) + end + entry.spanishSubTexts[j] + end;
        char path[48];
        std::snprintf(path, sizeof path, "exe/journal/%04zu.txt", i);
        game.addTranslation(path, file);
    }
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. If
// build() throws, the next call tries again.
const SampleExecutable& sampleExecutable() {
    static const SampleExecutable sample = build();
    return sample;
}

// Adds the five binaries, then the translation files, and lastly notes two spots where the job is
// expected to leave the image as it is.
void addExecutableContent(SampleGame& game) {
    const SampleExecutable& sample = sampleExecutable();
    game.add("SLUS_213.86", sample.executable);
    game.add("root/OV_PDVD_BTL_US.OVL", sample.btl);
    game.add("root/OV_PDVD_FIELD_US.OVL", sample.field);
    game.add("root/OV_PDVD_SFD_US.OVL", sample.sfd);
    game.add("root/OV_PDVD_SKIT_US.OVL", sample.skit);
    addTranslation(game, sample);
    game.deliberateGaps.push_back(
        "SLUS_213.86: the main pointer file names the pointer word 0x" + hex8(sample.reservedReference.at) +
        " of the journal's pointer table; the job reports it (\"p_32: 'Área reservada para punteros de journal 0x" +
        hex8(sample.reservedReference.at) + "'\") and leaves it");
    // The place is spelled out in the text rather than taken from strayPlaceField, so both must be
    // changed together.
    game.deliberateGaps.push_back(
        "SLUS_213.86: field 30 of record 5 of place group 2 points into the place text area without being one of "
        "the record's texts; the job warns (\"warning!!! code(0x7651)\") and keeps it");
}

}  // namespace quorvex::mkgame
