/*
 * Catches whatever a handler throws, keeps the first error and ends the loop with code 1;
 * takeHandlerError hands that error over and clears it.
 */
#include "app/gui/guarded.h"

#include <QCoreApplication>

namespace quorvex {

namespace {
std::exception_ptr keptError;
}

void runGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        if (!keptError) keptError = std::current_exception();
        QCoreApplication::exit(1);
    }
}

std::exception_ptr takeHandlerError() {
    std::exception_ptr error = keptError;
    keptError = nullptr;
    return error;
}

}  // namespace quorvex
