// The tool's decoder of card byte strings (headers, templates, verification
// data of every form) on arbitrary bytes: a report or decode_error.
#include <cstdint>
#include <vector>

#include "decode.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    const auto kind = static_cast<qvtool::byte_kind>(mode % 4);
    try {
        (void)qvtool::decode_bytes(bytes, kind, (mode & 0x10) != 0, (mode & 0x20) != 0);
    } catch (const qvtool::decode_error&) {
    }
    return 0;
}
