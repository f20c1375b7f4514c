// The map script job: the map packages' scripts, staged under "temp/map",
// and the rebuilt map container.
#pragma once

namespace quorvex {

void translateMapScripts();

}  // namespace quorvex
