/*
 * Builds message texts and adds the place of a failure to them. withPlace's catch handler calls
 * rethrowWithPlace, which gets its text from placedMessage and throws either the exception it
 * caught or a new Error. Nested handlers each do this on the way out, and a place the message
 * already names is not added twice.
 */
#include "util/error.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace quorvex {

std::string strprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up `args`, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    // A zero or negative length gives an empty string, and an Error made from that counts as
    // silent.
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        out.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(again);
    return out;
}

namespace {

// Characters that continue a path or a line number: a place found in a
// message counts only where none of them touches it.
bool continuesName(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '/' || c == '\\' || c == '-';
}

bool namesPlace(std::string_view message, std::string_view place) {
    if (place.empty()) return true;
    // A rejected hit doesn't end the search: for "a.txt" in "b/a.txt, a.txt" the slash rules out
    // the first, and the second counts.
    for (size_t at = message.find(place); at != std::string_view::npos; at = message.find(place, at + 1)) {
        const size_t end = at + place.size();
        if ((at == 0 || !continuesName(message[at - 1])) && (end == message.size() || !continuesName(message[end])))
            return true;
    }
    return false;
}

}  // namespace

std::string quotedList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        if (!list.empty()) list += ", ";
        list += "'" + name + "'";
    }
    return list;
}

std::string linePlace(std::string_view file, int line) { return std::string(file) + ":" + std::to_string(line); }

std::string placedMessage(std::string_view place, std::string_view message) {
    if (namesPlace(message, place)) return std::string(message);
    std::string out(place);
    out += ": ";
    out += message;
    return out;
}

void rethrowWithPlace(std::string_view place) {
    try {
        throw;
    } catch (const Error& error) {
        if (error.silent()) throw;
        const std::string message = placedMessage(place, error.what());
        // An unchanged text rethrows the original object, which keeps its type.
        if (message == error.what()) throw;
        throw Error(message);
    } catch (const std::exception& error) {
        throw Error(placedMessage(place, error.what()));
    }
}

}  // namespace quorvex
