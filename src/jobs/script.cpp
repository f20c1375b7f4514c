#include "jobs/script.h"

#include "util/error.h"

namespace quorvex {

void translateMapScripts() { throw Error("translateMapScripts: not built yet"); }

}  // namespace quorvex
