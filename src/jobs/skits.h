// The zone-animation job (pictures and animation data of the zone files)
// and the skit job (the skits' script strings).
#pragma once

namespace quorvex {

void translateZoneAnimations();
void translateSkits();

}  // namespace quorvex
