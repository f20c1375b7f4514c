#include "jobs/skits.h"

#include "util/error.h"

namespace quorvex {

void translateZoneAnimations() { throw Error("translateZoneAnimations: not built yet"); }
void translateSkits() { throw Error("translateSkits: not built yet"); }

}  // namespace quorvex
