// The program's own patch archive: the image assembled beside this file and
// the module initialiser that unpacks it before the program entry runs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "embedded_digest.h"
#include "util/pfs.h"
#include "util/tocommon/run/work_area.h"

extern "C" {
extern uint8_t quorvex_embedded_image[];
extern uint8_t quorvex_embedded_image_end[];
}

namespace quorvex {

std::span<uint8_t> embeddedArchiveImage() { return {quorvex_embedded_image, quorvex_embedded_image_end}; }

namespace {

// Module initialisation: FS::patch is constant-initialised (empty), so it
// may be set here whichever module initialiser runs first. A damaged image
// makes start-up fail with the decoder's or the archive's message.
[[maybe_unused]] const bool embeddedArchiveUnpacked = [] {
    try {
        FS::patch = unpackEmbeddedArchive();
        embeddedArchiveDigest = QUORVEX_EMBEDDED_DIGEST;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::exit(1);
    }
    return true;
}();

}  // namespace

}  // namespace quorvex
