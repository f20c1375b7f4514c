/*
 * Decides whether patching may go on, from the input image, the movie pack beside the run and,
 * later, the sizes of both images. checkInputImage goes from cheap to costly: the release, the
 * pack, then the MD5 digest of each listed file, read through FS::input, which must be open by
 * then. A refusal leaves as an Error; its text is empty when a message box has already told the
 * user. The list of digests is settled during static initialisation, and the window given to
 * checkInputImage also owns the box that checkLengths may show.
 */
#include "app/check.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/ui.h"
#include "app/web_settings.h"
#include "jobs/movie.h"
#include "util/error.h"
#include "util/platform/md5.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

// A file passes if it matches any one of its digests; the first is the one quoted in the failure
// text.
const std::vector<ExpectedDigest> releaseDigests = {
    {"SLUS_213.86",
     {digestFromHex("5687edaa1da9492b3d64f8f44838c63b"), digestFromHex("673b09c5e28e9b7a454c81391b1dcedf")}},
    {"root/OV_PDVD_BTL_US.OVL", {digestFromHex("8e453175a88e7c075432e6a9a6d249dc")}},
    {"root/OV_PDVD_FIELD_US.OVL", {digestFromHex("ef374ee306d6f29e0f4f14257b8c370a")}},
    {"root/OV_PDVD_SFD_US.OVL", {digestFromHex("42ddd78d8eb386d37e6a1f25668c28da")}},
    {"root/OV_PDVD_SKIT_US.OVL", {digestFromHex("5bcf3ec462951a04316e39759a8c285b")}},
};

// Must stay below releaseDigests, because objects in one file are initialised in order of
// definition. A list that is not empty replaces the table whole; the two are not merged.
std::vector<ExpectedDigest> expectedDigests =
    builtDigestList().empty() ? releaseDigests : parseDigestList(builtDigestList());

namespace {

// The window that owns the boxes of the check in progress.
void* boxOwner = nullptr;

// Flushes each time, so that the name of a file is visible while its digest is still being
// computed.
void print(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) throw Error("Can't write to standard output");
    std::fflush(stdout);
}

// The error_code overload does not throw: a name that is missing or can't be examined counts as
// absent, and so does a directory. Relative names start at the working directory.
bool fileExists(const char* name) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(name), error);
}

std::string missingPackMessage(const std::string& head, const std::string& tail) {
    const WebSettings& web = webSettings();
    return head + web.projectPage + " y de " + web.downloadTracker + tail;
}

}  // namespace

// Hashes the stream from its start, wherever it stood, and puts the position back on success and
// on failure, so the caller's reading is not disturbed.
Md5Digest md5OfStream(Stream& stream) {
    uint64_t remembered = stream.position();
    platform::Md5 md5;
    Md5Digest digest{};
    try {
        stream.setPosition(0);
        uint8_t block[4096];
        // Until a read gives nothing: a window whose recorded size runs past
        // its parent's end never reports end of stream, but reads nothing.
        while (size_t n = stream.read(block, sizeof block)) {
            md5.update(block, n);
        }
        digest = md5.finish();
    } catch (...) {
        stream.setPosition(remembered);
        throw;
    }
    stream.setPosition(remembered);
    return digest;
}

// Two lower-case digits a byte, high half first: 0x5A gives "5a".
std::string toHex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Accepts exactly 32 hex digits in either case and throws Error for anything else. The message
// quotes the whole text, not just the bad character.
Md5Digest digestFromHex(std::string_view hex) {
    auto nibble = [&](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
        throw Error(strprintf("'%.*s' is not an MD5 digest", static_cast<int>(hex.size()), hex.data()));
    };
    Md5Digest digest{};
    // Checked before the loop, which reads hex up to index 31 without further tests.
    if (hex.size() != digest.size() * 2)
        throw Error(strprintf("'%.*s' is not an MD5 digest", static_cast<int>(hex.size()), hex.data()));
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return digest;
}

// Reads one entry a line: a path, then one or more digests, separated by blanks; '#' starts a
// comment. A path can therefore hold neither blanks nor '#'. Empty text gives an empty list, and
// the first bad line throws.
std::vector<ExpectedDigest> parseDigestList(std::string_view text) {
    std::vector<ExpectedDigest> list;
    int lineNumber = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves an empty view, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counted before empty lines are skipped, so that the number in an error is the line's
        // real one.
        ++lineNumber;
        if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::vector<std::string_view> words;
        for (size_t at = 0; at < line.size();) {
            auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
            while (at < line.size() && blank(line[at])) ++at;
            size_t start = at;
            while (at < line.size() && !blank(line[at])) ++at;
            // Blanks at the end of a line leave at == start, which must not become an empty word.
            if (at > start) words.push_back(line.substr(start, at - start));
        }
        if (words.empty()) continue;
        auto fail = [&](const std::string& problem) {
            return Error(strprintf("Digest list, line %d: %s", lineNumber, problem.c_str()));
        };
        if (words.size() < 2) throw fail("'" + std::string(words[0]) + "' has no digest");
        ExpectedDigest entry{std::string(words[0]), {}};
        for (const ExpectedDigest& earlier : list)
            if (earlier.path == entry.path) throw fail("'" + entry.path + "' is listed twice");
        for (size_t i = 1; i < words.size(); ++i) {
            try {
                entry.accepted.push_back(digestFromHex(words[i]));
            } catch (const Error& error) {
                // Wraps the digest's own message to add the line number.
                throw fail(error.what());
            }
        }
        list.push_back(std::move(entry));
    }
    return list;
}

// The release is told by the presence of a file name alone; contents are compared later, in
// checkHash.
bool isJapanese() { return FS::input->exists("SLPS_255.86"); }

bool isUSA() { return FS::input->exists("SLUS_213.86"); }

// Returns only if the user answers Ok; any other answer throws an Error without text, as there is
// nothing more to report.
void askContinue(const std::string& message) {
    UiMessage box;
    box.text = message;
    box.caption = "Atención";
    box.buttons = UiButtons::OkCancel;
    box.icon = UiIcon::Warning;
    box.secondButtonDefault = true;
    box.owner = boxOwner;
    if (ui().ask(box) != UiAnswer::Ok) throw Error("");
}

// Does not return normally, so callers need no return after it.
void failWithMessage(const std::string& message) {
    UiMessage box;
    box.text = message;
    box.caption = "Error";
    box.buttons = UiButtons::Ok;
    box.icon = UiIcon::Warning;
    box.secondButtonDefault = true;
    box.owner = boxOwner;
    ui().ask(box);
    throw Error("");
}

// A mismatch is added to failureText instead of thrown, so that one run can name every bad file.
// Errors while reading do throw, after the file is closed.
void checkHash(const std::string& path, const std::vector<Md5Digest>& accepted, std::string& failureText) {
    print(strprintf("Comprobando HASH: '%s'...", path.c_str()));
    ContainerPtr file = FS::input->get(path);
    Md5Digest digest;
    try {
        digest = md5OfStream(*file->open(FileMode::Read));
    } catch (...) {
        file->close();
        throw;
    }
    file->close();
    bool good = false;
    for (const Md5Digest& expected : accepted) good = good || expected == digest;
    if (good) {
        print("OK\n");
        return;
    }
    print("Error!\n");
    // An empty list of accepted digests matches nothing, and is reported with an empty expected
    // value.
    std::string expected = accepted.empty() ? std::string() : toHex(accepted.front());
    failureText +=
        strprintf("\n'%s'. Esperado:'%s'. Obtenido:'%s'.", path.c_str(), expected.c_str(), toHex(digest).c_str());
}

// The Japanese release is tested first to get its own message; otherwise it would fall under the
// general one below.
void checkRelease() {
    if (isJapanese())
        throw Error(
            "Versión no soportada: Se ha detectado que ha especificado la ISO de la versión japonesa del 'Orrathel' "
            "(no soportada por nuestro parcheador). Este parcheador solo acepta la versión americana (USA)");
    if (!isUSA()) throw Error("La ISO especificada no es la versión USA de 'Orrathel'");
}

void checkInputImage(void* owner) {
    // Stored before anything below can show a box.
    boxOwner = owner;
    checkRelease();
    const std::string undubTail = " : 'Pack de vídeos en castellano para Orrathel (para la UNDUB)'";
    const std::string packTail = " : 'Pack de vídeos en castellano para Orrathel'";
    const bool undub = isUndub();
    if (undub) {
        // The undubbed image needs a different pack, so the user's consent comes before the search
        // for that pack.
        askContinue(
            "Versión UNDUB detectada. No hemos probado esta versión extensivamente, así que no podemos garantizar que "
            "funcione correctamente de principio a fin. La primera versión de la UNDUB no tiene voces en las skits. Y "
            "aún la segunda versión tiene algunas skits desincronizadas. ¿Deseas continuar con el proceso de parcheo "
            "igualmente?");
        if (!fileExists(kMoviePackUndub))
            failWithMessage(missingPackMessage(
                "No se ha encontrado el fichero 'quorvex-movies-undub.pak'. Este fichero es obligatorio. Se puede "
                "descargar de ",
                undubTail));
    } else if (!fileExists(kMoviePack)) {
        failWithMessage(missingPackMessage(
            "No se ha encontrado el fichero 'quorvex-movies.pak. Este fichero es obligatorio. Se puede descargar de ",
            packTail));
    }
    // A pack that is there but can't be read would leave every movie in
    // English: it is refused here, before anything is copied.
    try {
        openMoviePack();
    } catch (const std::exception& error) {
        // Thrown from the handler, this Error replaces the pack's own, whose text is quoted in the
        // message.
        failWithMessage(missingPackMessage(strprintf("No se ha podido leer el fichero '%s' (%s). Este fichero es "
                                                     "obligatorio y parece dañado o incompleto. Se puede descargar de ",
                                                     moviePackName(), error.what()),
                                           undub ? undubTail : packTail));
    }
    std::string failureText;
    for (const ExpectedDigest& entry : expectedDigests) checkHash(entry.path, entry.accepted, failureText);
    // Each mismatch starts with a line break, so they list one below another after this heading.
    if (!failureText.empty()) throw Error("Fallo de comprobación de md5 en los siguientes ficheros:" + failureText);
}

// Needs both images open. The sizes must be exactly equal.
void checkLengths() {
    if (FS::imageSize(FS::input) != FS::imageSize(FS::output))
        failWithMessage("Las isos de entrada y salida tienen longitudes diferentes.");
}

}  // namespace quorvex
