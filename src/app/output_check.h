// The last look at the output image before a run reports success. The
// image is written in place while the jobs run, and anything may happen to
// the file meanwhile (truncated, deleted, replaced by another program): a
// run only says "done" for the image it made. So it notes which file the
// output path named once the image was opened, and at its end checks that
// the path still names that file, of the size it must have, and that it
// opens as the game's image with its containers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/host_files.h"

namespace quorvex {

struct MadeImage {
    std::string path;
    std::optional<platform::FileIdentity> identity;
    uint64_t size = 0;
    // The mounts the image must open with: those the input image has.
    std::vector<std::string> mounts;
};

// Notes the output image at `path`, open as FS.output, and what it must end
// as: the size and the mounted containers of the input image set FS.input.
MadeImage noteOutputImage(const std::string& path);

// Fails with outputChangedMessage unless `made.path` still names the noted
// file, of the noted size, and opens read-only as the game's image with the
// noted containers.
void verifyOutputImage(const MadeImage& made);

// "La imagen de salida '<path>' ha cambiado durante el parcheo (<what>): no
// es la que se ha generado. Vuelve a parchear."
std::string outputChangedMessage(const std::string& path, const std::string& what);

}  // namespace quorvex
