#include "mkgame/sample_game.h"

namespace quorvex::mkgame {

void addExecutableContent(SampleGame&) {}

}  // namespace quorvex::mkgame
