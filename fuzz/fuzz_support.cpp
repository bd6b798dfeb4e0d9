/*
 * Cuts one fuzz input into heap buffers of exact size and turns a broken expectation into an
 * abort. split_input reads a two-byte length and copies the two parts behind it; join_input writes
 * the same layout, so a seed splits back into its parts. The finger image is made once and then
 * shared. The require functions print the reason to stderr before they abort.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qv_fuzz {

exact_copy::exact_copy(const std::uint8_t* data, std::size_t size) : size_(size) {
    if (size != 0) {
        bytes_.reset(new std::uint8_t[size]);
        std::memcpy(bytes_.get(), data, size);
    }
}

namespace {

std::size_t first_length(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t wanted = static_cast<std::size_t>(data[0]) << 8 | data[1];
    // The modulus is the remaining size plus one, so the result never exceeds what is left: with
    // size 10 and a wanted length of 300, 300 % 9 = 3 and the second part gets 5 bytes.
    return wanted % (size - 2 + 1);
}

}  // namespace

split_input::split_input(const std::uint8_t* data, std::size_t size)
    : first(size < 2 ? nullptr : data + 2, first_length(data, size)),
      second(size < 2 ? nullptr : data + 2 + first_length(data, size),
             size < 2 ? 0 : size - 2 - first_length(data, size)) {}

// The caller provides out with room for 2 + first_size + second_size bytes.
void join_input(const std::uint8_t* first, std::size_t first_size, const std::uint8_t* second,
                std::size_t second_size, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(first_size >> 8);
    out[1] = static_cast<std::uint8_t>(first_size);
    if (first_size != 0) std::memcpy(out + 2, first, first_size);
    if (second_size != 0) std::memcpy(out + 2 + first_size, second, second_size);
}

const qv_test::gray_image& fixed_finger() {
    static const qv_test::gray_image image = [] {
        qv_test::gray_image g;
        const std::vector<std::string> files = qv_test::sample_images("fvc2002-db1b");
        if (!files.empty() && qv_test::read_gray_tiff(files.front(), &g)) return g;
        return qv_test::ring_image(300, 360, 150, 180);
    }();
    return image;
}

void require_code(std::int32_t code, std::initializer_list<std::int32_t> allowed, const char* where) {
    for (std::int32_t a : allowed)
        if (code == a) return;
    std::fprintf(stderr, "%s: undocumented result code %d\n", where, static_cast<int>(code));
    std::abort();
}

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

}  // namespace qv_fuzz
