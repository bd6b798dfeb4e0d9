// The tool's PGM/PPM reader on arbitrary file bytes.
#include "image_reader_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qv_fuzz::fuzz_image_reader(qvtool::read_pnm, data, size);
}
