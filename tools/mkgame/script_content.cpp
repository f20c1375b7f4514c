#include "mkgame/sample_game.h"

namespace quorvex::mkgame {

void addScriptContent(SampleGame&) {}

}  // namespace quorvex::mkgame
