// The program's entry into the windows, for a build that has none: the
// command line is the whole program, and starting it without an option
// says how to patch from the terminal.
#include "util/error.h"

namespace quorvex {

int runMainWindow(int, char**) {
    throw Error(
        "Esta versión no tiene ventanas: parchea desde el terminal con 'quorvex patch ENTRADA SALIDA' "
        "(quorvex --help)");
}

}  // namespace quorvex
