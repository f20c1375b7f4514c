// The executable's memory as the dump reads it: the English main executable
// and its overlays in the executable job's image, addressed like the job
// addresses them.
#pragma once

#include <span>
#include <string>

#include "jobs/exe/image.h"

namespace quorvex::tool {

class DumpFolder;

// Whether a tagged text holds a parameterised control code, which the
// executable's text files can't carry (they are encoded without
// parameters).
bool hasParameterCodes(const std::string& text);

// The pointer and text files of one program part: "main", the main
// executable (the `overlays` are loaded into the image in turn, to see the
// texts they reach too), or "btl" and "field", the overlay loaded in the
// image.
void dumpPointerTexts(DumpFolder& out, exe::ExeImage& image, const std::string& part,
                      std::span<const StreamPtr> overlays = {});

}  // namespace quorvex::tool
