// Input: the first bytes of a picture file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "show/ExifOrientation.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const unsigned orientation = ExifOrientation(data, size);
    Check(orientation <= 8);
    if (orientation != 0)
        Check(size >= 2 && data[0] == 0xFF && data[1] == 0xD8);
    // A file cut short may lose its orientation, never gain another one.
    for (const std::size_t cut : {size / 2, size ? size - 1 : 0}) {
        const unsigned fromCut = ExifOrientation(data, cut);
        Check(fromCut == 0 || fromCut == orientation);
    }
    return 0;
}
