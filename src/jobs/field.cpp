#include "jobs/field.h"

#include "util/error.h"

namespace quorvex {

void updateWorldMap() { throw Error("updateWorldMap: not built yet"); }

}  // namespace quorvex
