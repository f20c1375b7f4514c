// The place an error names: game files and translation lines put in front
// of a message once, nested places outermost first.
#include "util/error.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "support/error_of.h"

namespace quorvex {
namespace {

// Each case runs twice: on the bare text through `placedMessage`, and on an Error thrown inside
// `withPlace`. Both must give the same message.
TEST(ErrorPlace, ThePlaceGoesInFrontOnce) {
    struct Case {
        const char* place;
        const char* message;
        const char* expected;
    };
    // A place counts as named only where the match is a whole name. In the last case "main.txt:3"
    // is also the start of "main.txt:30", which is another line, so the place is still added.
    const Case cases[] = {
        {"se/CHT_003.SKT", "Skit file larger than original (2233 > 1707)",
         "se/CHT_003.SKT: Skit file larger than original (2233 > 1707)"},
        // Named already, as a whole name.
        {"npc/TV_ANI.npc", "'npc/TV_ANI.npc': the picture offset lies past the end",
         "'npc/TV_ANI.npc': the picture offset lies past the end"},
        {"exe/pointers/main.txt", "exe/pointers/main.txt:3: Invalid pointer line: 'zzzz garbage'",
         "exe/pointers/main.txt:3: Invalid pointer line: 'zzzz garbage'"},
        // A longer name that only contains the place does not name it.
        {"se/CHT_003.SKT", "Can't open 'temp/se/CHT_003.SKT'", "se/CHT_003.SKT: Can't open 'temp/se/CHT_003.SKT'"},
        {"exe/pointers/main.txt:3", "exe/pointers/main.txt:30: Invalid char",
         "exe/pointers/main.txt:3: exe/pointers/main.txt:30: Invalid char"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        EXPECT_EQ(placedMessage(c.place, c.message), c.expected);
        EXPECT_EQ(test::errorOf([&] { withPlace(c.place, [&] { throw Error(c.message); }); }), c.expected);
    }
}

// The innermost place is added first and the outer one goes in front as the error passes outwards,
// which gives file, then text line, then message. Without an error the inner result comes back
// through both levels: "Hola" returns its length, 4.
TEST(ErrorPlace, PlacesNestOutermostFirstAndResultsPassThrough) {
    auto work = [](const std::string& line) {
        return withPlace("se/CHT_003.SKT", [&] {
            return withPlace(linePlace("skits2/CHT_003.SKT.txt", 4), [&] {
                if (line.empty()) throw Error("StringEncoder::parameterMismatch::1");
                return line.size();
            });
        });
    };
    EXPECT_EQ(work("Hola"), 4u);
    EXPECT_EQ(test::errorOf([&] { work(""); }),
              "se/CHT_003.SKT: skits2/CHT_003.SKT.txt:4: StringEncoder::parameterMismatch::1");
    // The same place twice is named once.
    EXPECT_EQ(test::errorOf([] {
                  // The inner call has already put the name in the message, so the outer one finds
                  // it there and adds nothing.
                  withPlace("btl/BTL_USU.BIN", [] { withPlace("btl/BTL_USU.BIN", [] { throw Error("ERROR_BAD_INPUT"); }); });
              }),
              "btl/BTL_USU.BIN: ERROR_BAD_INPUT");
}

// An empty message stays empty instead of turning into a bare place.
TEST(ErrorPlace, ASilentErrorStaysSilentAndOtherExceptionsBecomeErrors) {
    EXPECT_EQ(test::errorOf([] { withPlace("map/ABC.PKB", [] { throw Error(""); }); }), "");
    EXPECT_EQ(test::errorOf([] {
                  // `at` on an empty map throws std::out_of_range. Its wording belongs to the
                  // standard library, so only the start of the message is compared.
                  withPlace("exe/journal/0001.txt", [] { std::map<int, int>().at(0); });
              }).rfind("exe/journal/0001.txt: ", 0),
              0u);
    // An int is not a std::exception: it passes through with its type unchanged and gets no place.
    EXPECT_THROW(withPlace("map/ABC.PKB", [] { throw 7; }), int);
}

}  // namespace
}  // namespace quorvex
