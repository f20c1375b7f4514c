#include "dump.h"
namespace quorvex::tool {
void dumpBattle(DumpFolder&) {}
}  // namespace quorvex::tool
