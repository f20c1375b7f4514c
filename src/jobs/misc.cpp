#include "jobs/misc.h"

#include "util/error.h"

namespace quorvex {

void miscJob(bool) { throw Error("miscJob: not built yet"); }
void regenerateRoot() { throw Error("regenerateRoot: not built yet"); }

}  // namespace quorvex
