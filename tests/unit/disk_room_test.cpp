/*
 * Checks when an output image is refused for lack of disk space, and the Spanish wording of the
 * refusal. `roomShortage` gives no value when the copy fits and the whole message otherwise. The
 * sizes inside that message have the form that `sizeText` is tested for on its own.
 */
#include "app/disk_room.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvex {
namespace {

TEST(OutputRoom, TheCopyMustFitUnlessItSharesTheInputsExtents) {
    struct Case {
        const char* name;
        OutputRoom room;
        const char* refusal;  // null: it fits
    };
    // More than 32 bits can hold. Divided by 1024 three times it is 4.19, shown as 4,2 GB, the
    // same as for one byte less; only the full byte counts tell the two apart.
    const uint64_t image = 4'500'000'000;
    const Case cases[] = {
        {"plenty of room", {image, image * 2, 0, false}, nullptr},
        {"exactly the image", {image, image, 0, false}, nullptr},
        {"one byte short",
         {image, image - 1, 0, false},
         "No hay espacio suficiente para la imagen de salida 'out.iso': la copia necesita 4.500.000.000 bytes (4,2 GB) "
         "y en su disco quedan 4.499.999.999 bytes (4,2 GB) libres. Libera espacio o elige otra carpeta para la imagen "
         "de salida."},
        // An output of another size is replaced: its bytes are room.
        {"replaced output", {image, 1'000'000'000, 3'500'000'000, false}, nullptr},
        {"shared extents", {image, 1024, 0, true}, nullptr},
        {"full disk",
         {2048, 0, 0, false},
         "No hay espacio suficiente para la imagen de salida 'out.iso': la copia necesita 2.048 bytes (2,0 KB) y en su "
         "disco quedan 0 bytes libres. Libera espacio o elige otra carpeta para la imagen de salida."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> refusal = roomShortage("out.iso", c.room);
        // Stops the test on a mismatch, so the text below is read only when there is one.
        ASSERT_EQ(refusal.has_value(), c.refusal != nullptr);
        if (c.refusal) {
            EXPECT_EQ(*refusal, c.refusal);
        }
    }
}

// Dots group the thousands and a comma marks the one decimal. Units step by 1024 and start there:
// 1023 has no second form, while 1536 / 1024 gives 1,5 KB.
TEST(OutputRoom, SizesForPeople) {
    EXPECT_EQ(sizeText(0), "0 bytes");
    EXPECT_EQ(sizeText(1023), "1.023 bytes");
    EXPECT_EQ(sizeText(1536), "1.536 bytes (1,5 KB)");
    EXPECT_EQ(sizeText(15'771'648), "15.771.648 bytes (15,0 MB)");
    EXPECT_EQ(sizeText(1ull << 40), "1.099.511.627.776 bytes (1,0 TB)");
}

}  // namespace
}  // namespace quorvex
