/*
 * Makes the battle data, root container files, event pictures and movies of a sample game,
 * together with their Spanish translation. battleSample draws the texts and their offsets from the
 * seed; addBattleContent calls it, writes the English side into the game's binary files and the
 * Spanish side into the translation's files, so both agree on every offset. Bytes come from seeded
 * generators, so the same options give the same game. The order of the draws is part of the
 * result: one more draw changes everything drawn after it from that generator.
 */
#include "mkgame/battle_content.h"

#include <cstring>
#include <stdexcept>

#include "util/tocomp.h"
#include "util/vfs/stream.h"

namespace quorvex::mkgame {

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

// A xorshift generator on 32 unsigned bits: the same seed gives the same sequence on every host,
// which the standard library's distributions don't promise.
class Rng {
public:
    explicit Rng(uint32_t seed) : state_(seed * 2654435761u ^ 0x6A09E667u) {
        // Zero would stay zero through every shift and xor, and the generator would return nothing
        // else.
        if (state_ == 0) state_ = 1;
    }
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Gives 0 to n - 1; n must not be 0.
    uint32_t below(uint32_t n) { return next() % n; }
    std::vector<uint8_t> bytes(size_t count) {
        std::vector<uint8_t> out(count);
        // Each byte is the top eight bits of one draw, so asking for `count` bytes moves the
        // sequence on by `count` steps.
        for (uint8_t& b : out) b = static_cast<uint8_t>(next() >> 24);
        return out;
    }

private:
    uint32_t state_;
};

struct Words {
    const char* english;
    const char* spanish;
};

constexpr Words kAdjectives[] = {
    {"Grey", "gris"},       {"Red", "rojo"},      {"Giant", "gigante"},  {"Wild", "salvaje"},  {"Dark", "oscuro"},
    {"Ancient", "antiguo"}, {"Frozen", "helado"}, {"Iron", "de hierro"}, {"Golden", "dorado"}, {"Hollow", "hueco"}};
constexpr Words kNouns[] = {{"Wolf", "Lobo"},         {"Bat", "Murcielago"},    {"Golem", "Golem"},
                            {"Spider", "Arana"},      {"Knight", "Caballero"},  {"Slime", "Limo"},
                            {"Drake", "Draco"},       {"Bear", "Oso"},          {"Eagle", "Aguila"},
                            {"Serpent", "Serpiente"}, {"Beetle", "Escarabajo"}, {"Wraith", "Espectro"}};
constexpr Words kSkills[] = {{"Fire Ball", "Bola de fuego"},
                             {"Ice Lance", "Lanza de hielo"},
                             {"Bite", "Mordisco"},
                             {"Howl", "Aullido"},
                             {"Poison Sting", "Aguijon venenoso"},
                             {"Thunder", "Trueno"},
                             {"Tail Sweep", "Barrido de cola"},
                             {"Stone Gaze", "Mirada petrea"}};
struct Line {
    const char* englishName;
    const char* englishDescription;
    const char* spanishName;
    const char* spanishDescription;
};
constexpr Line kBattleLines[] = {
    {"Attack", "Strikes one enemy.", "Ataque", "Golpea a un enemigo."},
    {"Guard", "Halves the damage taken.", "Defensa", "Reduce a la mitad el dano recibido."},
    {"Flee", "Runs from the battle.", "Huir", "Escapa del combate."},
    {"Item", "Uses an item from the bag.", "Objeto", "Usa un objeto de la bolsa."},
    {"Victory!", "All enemies are down.", "Victoria!", "Todos los enemigos han caido."},
    {"Defeat", "The party has fallen.", "Derrota", "El grupo ha caido."},
    {"Level up", "Strength rises by one.", "Subida de nivel", "La fuerza sube un punto."},
    {"Over Limit", "Attacks cannot be stopped.", "Sobrelimite", "Los ataques no pueden detenerse."},
    {"Combo", "Chains several strikes.", "Combo", "Encadena varios golpes."},
    {"Spell", "Casts the chosen spell.", "Hechizo", "Lanza el hechizo elegido."},
};
constexpr Line kFinalLines[] = {
    {"Lord of Ash", "This world ends tonight.", "Senor de la ceniza", "Este mundo termina esta noche."},
    {"Aren", "Not while we stand!", "Aren", "No mientras sigamos en pie!"},
    {"Mira", "Together, now!", "Mira", "Juntos, ahora!"},
    {"Lord of Ash", "Then fall with it.", "Senor de la ceniza", "Entonces caed con el."},
    {"Aren", "The light is ours.", "Aren", "La luz es nuestra."},
};
constexpr Line kEventLines[] = {
    {"Warden", "You shall not pass the gate.", "Guardian", "No cruzaras la puerta."},
    {"Warden", "The seal... is broken...", "Guardian", "El sello... se ha roto..."},
    {"Warden", "Go, then. Find the last light.", "Guardian", "Id, pues. Buscad la ultima luz."},
};

// Names of exactly a field's limit, for the edge of each field.
constexpr const char* kRecordName32 = "Golpe final de la espada sagrada";  // 32 bytes: no terminator
constexpr const char* kEnemyName30 = "Caballero antiguo de la niebla";     // 30 bytes: the longest name
constexpr const char* kSkillName31 = "Golpe de trueno del rey antiguo";    // 31 bytes: the longest skill
// These lengths leave out the terminator. The names are plain ASCII, so characters and bytes are
// the same number; an edit that changes a length stops the build here.
static_assert(std::char_traits<char>::length(kRecordName32) == 32);
static_assert(std::char_traits<char>::length(kEnemyName30) == 30);
static_assert(std::char_traits<char>::length(kSkillName31) == 31);

// An offset-table container: u32 count (entries + 1), the offsets, the
// entries each padded with zeros to a multiple of 4.
std::vector<uint8_t> offsetTable(const std::vector<std::vector<uint8_t>>& entries) {
    // Entries of 5 and 4 bytes: the header takes 4 + 4 * 3 = 16 bytes and stores the count 3, the
    // entries start at 16 and 24, and the last offset is 28, the size of the whole.
    std::vector<uint8_t> out(4 + 4 * (entries.size() + 1), 0);
    storeU32(out.data(), static_cast<uint32_t>(entries.size() + 1));
    for (size_t i = 0; i < entries.size(); ++i) {
        storeU32(out.data() + 4 + 4 * i, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), entries[i].begin(), entries[i].end());
        // The padding falls before the next offset, so a reader that subtracts offsets sees the
        // 5-byte entry as 8 bytes.
        out.resize((out.size() + 3) / 4 * 4, 0);
    }
    // One offset more than there are entries: it gives the end of the last one.
    storeU32(out.data() + 4 + 4 * entries.size(), static_cast<uint32_t>(out.size()));
    return out;
}

// Clears the whole field first, so no seeded bytes follow a short text. A longer text is cut at
// the field's end, and one that fills the field has no terminator.
void putText(std::vector<uint8_t>& bytes, size_t at, size_t field, const std::string& text) {
    if (at + field > bytes.size()) throw std::logic_error("sample battle data: a text field past its file");
    std::memset(bytes.data() + at, 0, field);
    std::memcpy(bytes.data() + at, text.data(), std::min(field, text.size()));
}

// A record takes 32 + 256 = 288 bytes, 0x120, so records that are 0x120 apart touch without
// overlapping.
void putRecord(std::vector<uint8_t>& bytes, const SampleRecord& record) {
    putText(bytes, record.offset, 32, record.englishName);
    putText(bytes, record.offset + 32, 256, record.englishDescription);
}

// A picture file: the TIM2 signature, then seeded bytes.
std::vector<uint8_t> picture(size_t size, uint32_t seed) {
    Rng rng(seed);
    std::vector<uint8_t> bytes = rng.bytes(size);
    const char magic[] = {'T', 'I', 'M', '2', 4, 0, 1, 0};
    // The copy is capped so that a picture of less than 8 bytes isn't written past its end.
    std::memcpy(bytes.data(), magic, std::min(sizeof magic, size));
    return bytes;
}

// Holds just the magic in memory and describes the rest by a size and a seed, which keeps movies
// of many megabytes cheap. `size` must not be less than the magic's length, or the unsigned
// subtraction wraps to a huge number.
FileData largeFile(const std::string& magic, uint64_t size, uint32_t seed) {
    FileData data;
    data.bytes.assign(magic.begin(), magic.end());
    data.randomSize = size - data.bytes.size();
    data.randomSeed = seed;
    return data;
}

std::vector<uint8_t> textBytes(const std::string& text) { return {text.begin(), text.end()}; }

// Pads to four upper-case hex digits: offset 0x20 gives "##0x0020".
std::string hexHeader(uint32_t offset) {
    char header[16];
    std::snprintf(header, sizeof header, "##0x%04X", offset);
    return header;
}

// The translation's record file: `before` ahead of the first record, the
// records, CR LF line ends when asked.
std::string recordFile(const std::vector<SampleRecord>& records, const std::string& before, bool crlf) {
    const std::string eol = crlf ? "\r\n" : "\n";
    std::string text = before;
    for (const SampleRecord& r : records) {
        std::string description = r.spanishDescription;
        // Breaks inside a description have to change as well, or a CR LF file would hold both
        // kinds of line end.
        if (crlf) {
            std::string converted;
            for (char c : description) converted += c == '\n' ? eol : std::string(1, c);
            description = converted;
        }
        // A record is its header line, the name, the description and an empty line.
        text += hexHeader(r.offset) + eol + r.spanishName + eol + description + eol + eol;
    }
    return text;
}

// Places record k at first + step * k: with 0x20 and 0x120 that is 0x20, 0x140, 0x260. Each record
// draws its line independently, so the same text may appear more than once.
std::vector<SampleRecord> records(const Line* lines, size_t lineCount, uint32_t first, uint32_t step, int count,
                                  Rng& rng) {
    std::vector<SampleRecord> out;
    for (int k = 0; k < count; ++k) {
        const Line& line = lines[rng.below(static_cast<uint32_t>(lineCount))];
        out.push_back({first + step * static_cast<uint32_t>(k), line.englishName, line.englishDescription,
                       line.spanishName, line.spanishDescription});
    }
    return out;
}

constexpr uint32_t kScriptFirstRecord = 0x20;
constexpr uint32_t kEnemyRecordSize = 0x100;
// The two skills are 0x24 bytes apart: 4 bytes ahead of the name and the name's 32. The second
// name ends at 0xC8, inside the 0x100 bytes of a plain enemy record.
constexpr uint32_t kEnemySkillOffsets[] = {0x80, 0xA4};
constexpr uint32_t kEventFirstRecord = 0x100;

}  // namespace

// Depends on the options alone and has its own generator, so each call with the same options
// returns the same texts, whatever addBattleContent draws from its own.
BattleSample battleSample(const Options& options) {
    Rng rng(options.seed ^ 0xBA771Eu);
    BattleSample s;

    s.scripts[2] = records(kBattleLines, std::size(kBattleLines), kScriptFirstRecord, 0x120, 6, rng);
    s.scripts[3] = records(kBattleLines, std::size(kBattleLines), kScriptFirstRecord, 0x120, 4, rng);
    s.scripts[5] = records(kBattleLines, std::size(kBattleLines), kScriptFirstRecord, 0x120, 5, rng);
    // The edge cases are set after the draws, so they don't shift the sequence for anything that
    // follows.
    s.scripts[2][1].spanishName = kRecordName32;
    // Script 5 is written with CR LF, so this break goes through recordFile's conversion, while
    // the English text keeps its plain LF inside the binary record.
    s.scripts[5][2].spanishDescription = "Primera linea del texto.\nSegunda linea del texto.";
    s.scripts[5][2].englishDescription = "First line of the text.\nSecond line of the text.";
    // Longer than its field: the record keeps the first 32 bytes.
    s.scripts[3][0].spanishName = "Gran tormenta de fuego y relampagos";

    s.finalBattle[options.finalBattlePrefix + "00.DAT"] =
        records(kFinalLines, std::size(kFinalLines), 0x40, 0x120, 5, rng);
    // This file's records are 0x130 apart, which leaves 16 seeded bytes between one and the next.
    s.finalBattle[options.finalBattlePrefix + "01.DAT"] =
        records(kFinalLines, std::size(kFinalLines), 0x40, 0x130, 3, rng);

    for (int i = 0; i < kSampleEnemyCount; ++i) {
        const Words& adjective = kAdjectives[rng.below(std::size(kAdjectives))];
        const Words& noun = kNouns[rng.below(std::size(kNouns))];
        // English puts the adjective first and Spanish the noun: "Grey Wolf" is "Lobo gris".
        s.englishNames.push_back(std::string(adjective.english) + " " + noun.english);
        s.spanishNames.push_back(std::string(noun.spanish) + " " + adjective.spanish);
    }
    s.spanishNames[7] = kEnemyName30;

    // Enemies 3, 12, 21 and so on get two skills each, one at each of the offsets.
    for (int i = 3; i < kSampleEnemyCount; i += 9) {
        for (uint32_t offset : kEnemySkillOffsets) {
            const Words& skill = kSkills[rng.below(std::size(kSkills))];
            s.skills.push_back({i, offset, skill.english, skill.spanish});
        }
    }
    // The second skill of enemy 3, at offset 0xA4.
    s.skills[1].spanish = kSkillName31;

    s.events = records(kEventLines, std::size(kEventLines), kEventFirstRecord, 0x120, 3, rng);
    // Keeps the drawn offsets but replaces the texts, so the event lines appear once each and in
    // their order. The number of records must not exceed the number of entries in kEventLines,
    // which is indexed here by record.
    for (size_t k = 0; k < s.events.size(); ++k)
        s.events[k] = {s.events[k].offset, kEventLines[k].englishName, kEventLines[k].englishDescription,
                       kEventLines[k].spanishName, kEventLines[k].spanishDescription};
    return s;
}

void addBattleContent(SampleGame& game) {
    const Options& options = game.options;
    const bool full = options.scale == Scale::Full;
    const BattleSample s = battleSample(options);
    Rng rng(options.seed ^ 0xC0FFEEu);

    // Enemies: one compressed record each, packed one after another.
    std::vector<uint8_t> enemyFile;
    std::vector<uint8_t> enemyTable;
    // Adds one 32-bit offset to the enemy table. The table and the data it points into go to
    // different files: entry 10 of BTL_USU.BIN and BTL_ENM.BIN.
    auto appendOffset = [&enemyTable](size_t value) {
        enemyTable.resize(enemyTable.size() + 4);
        storeU32(enemyTable.data() + enemyTable.size() - 4, static_cast<uint32_t>(value));
    };
    for (int i = 0; i < kSampleEnemyCount; ++i) {
        // The event enemy carries three more records from 0x100 on, so it takes 0x100 + 3 * 0x120
        // = 0x460 bytes before compression.
        const uint32_t size = i == kSampleEventEnemy
                                  ? kEventFirstRecord + 0x120 * static_cast<uint32_t>(s.events.size())
                                  : kEnemyRecordSize;
        // Seeded bytes fill the record first; the header, name, skills and event texts are then
        // written over them.
        std::vector<uint8_t> record = rng.bytes(size);
        std::memcpy(record.data(), "ENMY", 4);
        storeU32(record.data() + 4, static_cast<uint32_t>(i));
        storeU32(record.data() + 8, size);
        storeU32(record.data() + 0x0C, kSampleEnemyNameOffset);
        putText(record, kSampleEnemyNameOffset, 32, s.englishNames[static_cast<size_t>(i)]);
        for (const SampleSkill& skill : s.skills)
            if (skill.enemy == i) putText(record, skill.offset + 4, 32, skill.english);
        if (i == kSampleEventEnemy)
            for (const SampleRecord& event : s.events) putRecord(record, event);
        // Must come before the insert, since the file's size at this point is where the packed
        // record starts.
        appendOffset(enemyFile.size());
        std::vector<uint8_t> packed = tocomp::compress(record, 1);
        enemyFile.insert(enemyFile.end(), packed.begin(), packed.end());
    }
    // A closing offset, so that the last enemy's end can be read from the table like the others.
    appendOffset(enemyFile.size());

    // Battle scripts (entry 0014) and the pictures (entry 0000).
    std::vector<std::vector<uint8_t>> scripts;
    // Scripts 2, 3 and 5 hold records; the other seven are 24 to 223 seeded bytes that keep the
    // numbering.
    for (int n = 0; n < 10; ++n) {
        auto found = s.scripts.find(n);
        if (found == s.scripts.end()) {
            scripts.push_back(rng.bytes(24 + rng.below(200)));
            continue;
        }
        // Six records take 0x20 + 6 * 0x120 + 0x10 = 1,776 bytes: seeded bytes stay ahead of the
        // first record and 16 more after the last.
        std::vector<uint8_t> piece = rng.bytes(kScriptFirstRecord + 0x120 * found->second.size() + 0x10);
        for (const SampleRecord& record : found->second) putRecord(piece, record);
        scripts.push_back(std::move(piece));
    }
    // Pictures take seeds of their own instead of drawing from `rng`, so changing a picture's size
    // doesn't alter the other data.
    std::vector<uint8_t> englishPicture = picture(12 * KiB, options.seed + 21);
    // The picture is entry 2, the number in the translation's "2.tm2.es". Elements of a braced
    // list are evaluated from left to right, so the order of these draws is fixed.
    std::vector<uint8_t> pictureTable = offsetTable({rng.bytes(64), rng.bytes(130), englishPicture, rng.bytes(32)});

    std::vector<std::vector<uint8_t>> usu;
    // An entry's number is its position, so the special ones at 0, 10 and 14 need fillers around
    // them. The translation's "btl/usu/14" folder follows the same numbering.
    for (int n = 0; n < 21; ++n) {
        if (n == 0)
            usu.push_back(tocomp::compress(pictureTable, 1));
        else if (n == 10)
            usu.push_back(enemyTable);
        else if (n == 14)
            usu.push_back(offsetTable(scripts));
        else
            usu.push_back(rng.bytes(16 + rng.below(300)));
    }
    // Both files are written back unbounded and grow: the battle picture of
    // the translation is larger, and the rebuilt enemy file aligns every
    // record to 2,048 bytes.
    game.add("btl/BTL_USU.BIN", offsetTable(usu), 256 * KiB);
    game.add("btl/BTL_ENM.BIN", enemyFile, 1 * MiB);
    for (const auto& [name, lines] : s.finalBattle) {
        // Both sizes leave room after the last record: five records 0x120 apart from 0x40 end at
        // 0x5E0 of 0x800, three 0x130 apart at 0x3C0 of 0x600.
        std::vector<uint8_t> file = rng.bytes(name == options.finalBattlePrefix + "00.DAT" ? 0x800 : 0x600);
        for (const SampleRecord& record : lines) putRecord(file, record);
        game.add("btl/" + name, file);
    }

    // The translation of the battle data.
    game.addTranslation("btl/usu/14/2.es", recordFile(s.scripts.at(2), "", false));
    {
        // A first draft of one record, replaced by the record that follows.
        std::vector<SampleRecord> withDraft = s.scripts.at(3);
        SampleRecord draft = withDraft[1];
        draft.spanishName = "Borrador";
        draft.spanishDescription = "Texto provisional.";
        // Goes ahead of the final record and shares its offset, so the headers run 0x0020, 0x0140,
        // 0x0140, 0x0260, 0x0380. The order matters: the final text has to come second.
        withDraft.insert(withDraft.begin() + 1, draft);
        // The title line stands before the first header, so a reader must get past text that
        // belongs to no record.
        game.addTranslation("btl/usu/14/3.es", recordFile(withDraft, "Textos de combate, segunda tanda", true));
    }
    game.addTranslation("btl/usu/14/5.es", recordFile(s.scripts.at(5), "", true));
    game.addTranslation("btl/usu/2.tm2.es", picture(16 * KiB + 512, options.seed + 22));
    for (const auto& [name, lines] : s.finalBattle)
        game.addTranslation("btl/ep039/" + name + ".txt", recordFile(lines, "", false));
    {
        std::string list;
        // The lines take turns between three layouts, with and without a space after the colon,
        // English name, trailing note, indent and empty line, in both kinds of line end. Enemy 7,
        // with the longest name, gets the second: "7:Caballero antiguo de la niebla (...):
        // revisado".
        for (int i = 0; i < kSampleEnemyCount; ++i) {
            const std::string& spanish = s.spanishNames[static_cast<size_t>(i)];
            const std::string& english = s.englishNames[static_cast<size_t>(i)];
            if (i % 3 == 0)
                list += std::to_string(i) + ": " + spanish + " (" + english + ")\n";
            else if (i % 3 == 1)
                list += std::to_string(i) + ":" + spanish + " (" + english + "): revisado\r\n";
            else
                list += "  " + std::to_string(i) + ": " + spanish + "\n\n";
        }
        game.addTranslation("btl/enemies.es", list);
        std::string skills;
        for (const SampleSkill& skill : s.skills) {
            char head[32];
            // The enemy is decimal and the offset is hex without a prefix: "3:A4: Golpe de trueno
            // del rey antiguo".
            std::snprintf(head, sizeof head, "%d:%X:", skill.enemy, skill.offset);
            skills += head + std::string(" ") + skill.spanish + "\r\n";
        }
        game.addTranslation("btl/enemies/skills.es", skills);
        game.addTranslation("btl/enemies/0284.es", recordFile(s.events, "", false));
    }

    // Files of the root container: data files and pictures that the
    // translation replaces, the ending text and the first skit's data.
    // Zero-separated lists of strings. Every Spanish file of the root
    // container is larger than the English one, as translations tend to be:
    // the job run alone can replace none of them in place, so the image it
    // leaves once the root container is repacked is the one a whole run
    // makes, down to the unused ends of the sectors.
    struct DataFile {
        const char* name;
        std::string english, spanish;
    };
    using namespace std::string_literals;
    // The "s" suffix keeps the zeros inside the strings; a plain literal would end at the first
    // one, leaving "DAT1Potion".
    const DataFile dataFiles[] = {
        {"ITEM_US.DAT", "DAT1Potion\0Elixir\0Antidote\0Phoenix Down\0"s,
         "DAT1Pocion\0Elixir\0Antidoto\0Plumas de fenix\0"s},
        {"MENU_US.DAT", "DAT1New game\0Continue\0Options\0"s, "DAT1Nueva partida\0Continuar\0Opciones\0"s},
        {"SHOP_US.DAT", "DAT1Buy\0Sell\0Leave\0"s, "DAT1Comprar\0Vender\0Salir\0"s},
    };
    for (const DataFile& d : dataFiles) {
        game.add(std::string("root/") + d.name, textBytes(d.english));
        game.addTranslation(std::string("dat/") + d.name, textBytes(d.spanish));
    }
    game.add("root/TITLE.TM2", picture(20 * KiB, options.seed + 31));
    game.addTranslation("images/root/TITLE.TM2", picture(22 * KiB, options.seed + 32));
    game.add("root/OPTION.TM2", picture(10 * KiB, options.seed + 33));
    game.addTranslation("images/root/OPTION.TM2", picture(11 * KiB, options.seed + 34));
    game.add("root/TOAEND_US.TXT", textBytes("THE END\r\nThank you for playing.\r\nStaff: the Orrathel team\r\n"));
    game.addTranslation("end/TOAEND_ES.TXT",
                        std::string("FIN\r\nGracias por jugar.\r\nEquipo: el equipo de Orrathel\r\n"));
    game.add("root/SKIT001.DAT", rng.bytes(6 * KiB));

    // Event pictures, replaced in place within their sizes.
    const uint64_t pkEtcSize = options.undub ? kSamplePkEtcUndubSize : kSamplePkEtcSize;
    game.add("ev/PK_ETC.TM2", largeFile("TIM2", pkEtcSize, options.seed + 41));
    game.add("ev/EV_0010.TM2", picture(48 * KiB, options.seed + 42));
    game.add("ev/EV_0020.TM2", picture(32 * KiB, options.seed + 43));
    game.add("ev/EV_0030.TM2", picture(24 * KiB, options.seed + 44));
    game.addTranslation("images/ev/PK_ETC.TM2", picture(kSamplePkEtcSize - 4 * KiB, options.seed + 45));
    // The next three cover the sizes around the limit: 40 KiB for a 48 KiB picture, 32 KiB for 32
    // KiB, and one byte more than the 24 KiB there are.
    game.addTranslation("images/ev/EV_0010.TM2", picture(40 * KiB, options.seed + 46));
    game.addTranslation("images/ev/EV_0020.TM2", picture(32 * KiB, options.seed + 47));
    game.addTranslation("images/ev/EV_0030.TM2", picture(24 * KiB + 1, options.seed + 48));
    // Added whatever the undub option says, so the translation always holds both forms of
    // PK_ETC.TM2, each smaller than the game's picture of its own form.
    game.addTranslation("images/ev.undub/PK_ETC.TM2", picture(kSamplePkEtcUndubSize - 2 * KiB, options.seed + 49));
    game.deliberateGaps.push_back(
        "images/ev/EV_0030.TM2 is one byte larger than ev/EV_0030.TM2: the miscellaneous-files job reports it "
        "with \"misc.error\" and the English picture stays");

    // Movies: the Spanish ones are shorter, as long, or longer (into the
    // room after the English one) than the movies they replace.
    struct Movie {
        const char* name;
        uint64_t tinySize;
        int64_t spanishDelta;
    };
    const Movie movies[] = {{"MV_OP.PSS", 96 * KiB, -10'000},
                            {"MV_ED.PSS", 64 * KiB, 0},
                            {"MV_EV01.PSS", 128 * KiB, 20'000},
                            {"MV_EV02.PSS", 80 * KiB, -2'048}};
    // Multiplies the movie sizes but not the differences in length: at full scale MV_OP.PSS grows
    // from 96 KiB to 56.25 MiB and the Spanish one is still 10,000 bytes shorter.
    const uint64_t scale = full ? 600 : 1;
    // The four movies use twelve seeds in a row, 601 to 612 for seed 1. The factor of 100 keeps
    // them apart from those of seed 2, which start at 701.
    uint32_t movieSeed = options.seed * 100 + 500;
    for (const Movie& movie : movies) {
        const uint64_t size = movie.tinySize * scale;
        // Even the tiny scale's 65,536 bytes hold the 20,000 by which the longest Spanish movie
        // outgrows the English one.
        const uint64_t room = full ? 8 * MiB : 64 * KiB;
        game.add(std::string("mov/") + movie.name, largeFile("PSS\x01", size, ++movieSeed), room);
        // Added as signed numbers because the difference may be negative: 98,304 - 10,000 = 88,304
        // bytes for the tiny MV_OP.PSS.
        const uint64_t spanish = static_cast<uint64_t>(static_cast<int64_t>(size) + movie.spanishDelta);
        game.movies[movie.name] = largeFile("PSS\x02", spanish, ++movieSeed);
        // 1,024 bytes shorter than the plain Spanish movie. The fourth byte, 1, 2 or 3, tells the
        // English, Spanish and undub versions apart.
        game.moviesUndub[movie.name] = largeFile("PSS\x03", spanish - 1024, ++movieSeed);
    }
}

}  // namespace quorvex::mkgame
