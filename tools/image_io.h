// Image input and output of the command-line tool.
//
// Every reader takes the whole file as a byte buffer, so that a fuzz target
// can call it on arbitrary bytes: it either returns an 8-bit gray image or
// throws image_error with a one-line reason.  No reader reads outside the
// buffer, and every size taken from a file is bounded before anything is
// allocated for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvtool {

struct image_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Largest image accepted: each side and the pixel count.
constexpr std::uint32_t MAX_IMAGE_SIDE = 20000;
constexpr std::uint64_t MAX_IMAGE_PIXELS = 64ull * 1000 * 1000;

struct gray_image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // row after row, 0 = black
    // Resolution the file states, in dots per inch; 0 when it states none.
    double x_dpi = 0;
    double y_dpi = 0;
    // Every pixel has alpha 0: the picture is invisible, whatever its gray values.
    bool fully_transparent = false;
};

enum class image_format { pnm, png, tiff, bmp, unknown };

// Recognises a format by its leading bytes.
image_format sniff_image_format(const std::uint8_t* data, std::size_t size);

// Checks a size read from a file against the limits (throws image_error).
void check_image_size(std::uint64_t width, std::uint64_t height);

// The readers, one per format.  Colour becomes gray with the luma weights
// 0.299, 0.587, 0.114 (rounded to nearest); samples of more than 8 bits are
// scaled to 0..255 as round(v x 255 / maxval).
gray_image read_pnm(const std::uint8_t* data, std::size_t size);
// Refuses (image_error) a PNM file whose header, in the first bytes of the
// file, states a size check_image_size refuses; anything else passes.
void check_pnm_header(const std::uint8_t* data, std::size_t size);
gray_image read_png(const std::uint8_t* data, std::size_t size);
gray_image read_tiff(const std::uint8_t* data, std::size_t size);
gray_image read_bmp(const std::uint8_t* data, std::size_t size);
// Headerless 8-bit gray pixels; the size must be exactly width x height.
gray_image read_raw(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                    std::uint32_t height);

// Picks the reader by sniffing.
gray_image read_image(const std::uint8_t* data, std::size_t size);

// Shared sample conversions of the readers.
std::uint8_t scale_to_8_bits(std::uint32_t value, std::uint32_t maxval);
std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Bilinear resampling to the given size (pixel centres aligned).
gray_image resample(const gray_image& image, std::uint32_t width, std::uint32_t height);

// PNG encoding of an 8-bit gray image or of 8-bit RGB pixels (3 bytes each).
std::vector<std::uint8_t> encode_png_gray(const std::uint8_t* pixels, std::uint32_t width,
                                          std::uint32_t height);
std::vector<std::uint8_t> encode_png_rgb(const std::uint8_t* rgb, std::uint32_t width,
                                         std::uint32_t height);

// Binary PGM (P5) encoding, the tool's neutral format.
std::vector<std::uint8_t> encode_pgm(const gray_image& image);

}  // namespace qvtool
