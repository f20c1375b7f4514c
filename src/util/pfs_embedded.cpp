// The start-up unpacking of the program's own archive. Kept apart from the
// rest of the module: it is the one place that refers to the embedded image,
// so a program that never unpacks it (quorvex-tool builds the image) links
// without one.
#include <mutex>

#include "util/pfs.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

std::shared_ptr<PFS> unpackEmbeddedArchive() {
    // Runs during module initialisation, on the main thread, before any
    // other thread exists; the guard only keeps a second call from unpacking
    // an image that has already been wiped.
    static std::mutex guard;
    static std::shared_ptr<PFS> held;
    std::lock_guard<std::mutex> hold(guard);
    if (held) return held;
    // The archive's line ("Usando fichero intrínseco 'patch.bin' para
    // parche.") is the program entry's to write, into the log: at this
    // point the standard output is still the terminal, which `--help` and
    // `--version` keep for their own text alone.
    held = unpackArchiveImage(embeddedArchiveImage(), &FS::archiveLock);
    return held;
}

}  // namespace quorvex
