// Decodes the fuzz bytes as game text in each style and encodes the result
// with the parameters of that decoding. In script style the bytes come back
// exactly; in the other styles too, except that a line break right after a
// page break is taken for the page break's own. Encoding the fuzz bytes as
// tagged text must end in bytes or an error, never a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "util/error.h"
#include "util/tocommon/formats/text.h"
#include "util/vfs/memory_stream.h"

using namespace quorvex;

// Unknown tag names are reported on standard output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> game(data, data + size);
    for (int style = 0; style < 3; ++style) {
        bool plainCodes = style == 1;
        bool scriptStyle = style == 2;
        MemoryStream stream(game);
        StringEncoder::Decoded decoded;
        try {
            decoded = StringEncoder::decode(stream, plainCodes, scriptStyle);
        } catch (const Error&) {
            continue;  // the text ends inside a control code
        }
        const std::string& text = decoded.text;
        const std::vector<StringEncoder::PARAM>& params = decoded.params;
        std::vector<uint8_t> again;
        std::vector<std::string> warnings;
        try {
            again = StringEncoder::encode(text, params, &warnings);
        } catch (const Error& error) {
            // A decoded text always encodes, unless the game bytes end a
            // two-byte character's lead byte without its trail byte, which
            // the game can't hold.
            if (std::string_view(error.what()).rfind(kLeadByteError, 0) != 0) std::abort();
            continue;
        }
        // What the encoder must give back: the bytes decode consumed, walked
        // by the same grammar, without the terminator. Outside script style
        // a page break carries no line break of its own, so the line break
        // right after one is taken for it.
        std::vector<uint8_t> expected;
        size_t consumed = static_cast<size_t>(stream.position());
        for (size_t i = 0; i < consumed;) {
            uint8_t c = game[i];
            if (c == 0) break;
            size_t length = c == 0x0B                                                                 ? 2
                            : (c < 0x20 && c != 0x0A && c != 0x0C)                                    ? 5
                            : (scriptStyle && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF))) ? 2
                                                                                                      : 1;
            if (i + length > consumed) std::abort();  // decode read a partial code without an error
            expected.insert(expected.end(), game.begin() + static_cast<std::ptrdiff_t>(i),
                            game.begin() + static_cast<std::ptrdiff_t>(i + length));
            i += length;
            if (!scriptStyle && c == 0x0C && i < consumed && game[i] == 0x0A) ++i;
        }
        if (again != expected) std::abort();
    }

    try {
        std::string tagged(reinterpret_cast<const char*>(data), size);
        (void)StringEncoder::encode(tagged, {{8, 40}, {5, 1}});
    } catch (const Error&) {
    }
    return 0;
}
