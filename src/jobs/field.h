// The world map job: item and location records, world-map scripts and
// the compass picture.
#pragma once

namespace quorvex {

void updateWorldMap();

}  // namespace quorvex
