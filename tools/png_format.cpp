// PNG reading and writing through libpng, entirely in memory.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "image_io.h"

namespace qvtool {
namespace {

// Read position in a borrowed buffer. pos never passes size, which keeps the subtraction in
// read_from_memory from wrapping.
struct memory_source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// A fixed array in the caller's frame: the text can be stored without allocating and is still
// there after the longjmp.
struct png_failure {
    char message[200];
};

// libpng requires that an error handler does not return. The text is copied first, cut to 199
// characters if longer, then control jumps to the setjmp in decode or encode.
void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<png_failure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

// Without a handler libpng would print its warnings to standard error; here they are dropped and
// the work goes on.
void on_png_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<memory_source*>(png_get_io_ptr(png));
    // Compares with the bytes left instead of adding length to pos, which could overflow.
    // png_error does not return, so the copy below runs only when all its bytes exist.
    if (length > source->size - source->pos) png_error(png, "file cut short");
    std::memcpy(out, source->data + source->pos, length);
    source->pos += length;
}

void write_to_vector(png_structp png, png_bytep in, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), in, in + length);
}

// The vector has nothing to flush. Passing null instead would make libpng use its default flush,
// which takes the io pointer for a FILE.
void flush_nothing(png_structp) {}

// The libpng calls of one decode, kept free of C++ objects with destructors
// because an error returns here by longjmp.
bool decode(const std::uint8_t* data, std::size_t size, png_failure* failure,
            std::vector<std::uint8_t>* rows, std::vector<png_bytep>* pointers, png_uint_32* width, png_uint_32* height,
            int* channels, int* depth, png_uint_32* x_ppm, png_uint_32* y_ppm) {
    memory_source source{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(failure->message, sizeof failure->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Volatile because it is changed after setjmp and read after a possible longjmp; a plain local
    // would then have an indeterminate value.
    volatile bool ok = false;
    // setjmp gives 0 on the first pass. A libpng error comes back here with 1, skips the block and
    // reaches the cleanup with ok still false.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, read_from_memory);
        // Makes libpng refuse a side above the limit while it reads the header. The area needs its
        // own test further down, since 20000 x 20000 would pass this one.
        png_set_user_limits(png, MAX_IMAGE_SIDE, MAX_IMAGE_SIDE);
        png_read_info(png, info);
        *width = png_get_image_width(png, info);
        *height = png_get_image_height(png, info);
        int unit = 0;
        // Without a pHYs chunk, or with one that gives only the pixel shape and no unit, both
        // values become 0, which means no stated resolution.
        if (!png_get_pHYs(png, info, x_ppm, y_ppm, &unit) || unit != PNG_RESOLUTION_METER) {
            *x_ppm = 0;
            *y_ppm = 0;
        }
        const int colour_type = png_get_color_type(png, info);
        // With palettes turned into RGB and small gray samples widened to 8 bits, read_png has to
        // deal only with samples of one or two bytes.
        if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (colour_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        // Alpha is kept only to tell a fully transparent image; the gray
        // values ignore it, as they always have.
        png_set_interlace_handling(png);
        // From here on the info describes the converted rows. Channels, depth and row size taken
        // before this call would be those of the file, and the buffer could come out too small.
        png_read_update_info(png, info);
        *channels = png_get_channels(png, info);
        *depth = png_get_bit_depth(png, info);
        const png_size_t stride = png_get_rowbytes(png, info);
        if (static_cast<std::uint64_t>(*width) * *height <= MAX_IMAGE_PIXELS) {
            rows->resize(stride * *height);
            pointers->resize(*height);
            // The pointers lead into rows, so rows must not be resized until the image has been
            // read.
            for (png_uint_32 y = 0; y < *height; ++y) (*pointers)[y] = rows->data() + stride * y;
            png_read_image(png, pointers->data());  // all passes of an interlaced image
            // Reads on to the end of the file's chunks, so a file cut off after its pixel data
            // still fails; ok is set only after that.
            png_read_end(png, nullptr);
            ok = true;
        } else {
            std::snprintf(failure->message, sizeof failure->message, "image larger than 64 Mpixel");
        }
    }
    // Success and error both end here, so the libpng structures are freed in one place.
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return ok;
}

// channels must fit colour_type, 1 for gray and 3 for RGB, and pixels must hold width x height x
// channels bytes without padding between rows.
std::vector<std::uint8_t> encode(const std::uint8_t* pixels, std::uint32_t width,
                                 std::uint32_t height, int colour_type, std::size_t channels) {
    std::vector<std::uint8_t> out;
    png_failure failure{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (png == nullptr) throw image_error("out of memory writing PNG");
    png_infop info = png_create_info_struct(png);
    volatile bool ok = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &out, write_to_vector, flush_nothing);
        png_set_IHDR(png, info, width, height, 8, colour_type, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // 500 dpi, the resolution the library works at.
        png_set_pHYs(png, info, 19685, 19685, PNG_RESOLUTION_METER);
        png_write_info(png, info);
        for (std::uint32_t y = 0; y < height; ++y)
            png_write_row(png, pixels + static_cast<std::size_t>(y) * width * channels);
        png_write_end(png, nullptr);
        ok = true;
    }
    // Freed before the throw below, which would otherwise leave the structures behind.
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!ok) throw image_error(std::string("PNG encoding failed: ") + failure.message);
    return out;
}

// The messages this reader gives itself, as opposed to libpng's.
bool is_own_message(const char* message) {
    // These texts must match the ones set in read_from_memory and decode letter for letter; one
    // changed on one side only is reported as a damaged file.
    for (const char* own : {"file cut short", "out of memory", "image larger than 64 Mpixel"})
        if (std::strcmp(message, own) == 0) return true;
    return false;
}

}  // namespace

gray_image read_png(const std::uint8_t* data, std::size_t size) {
    png_failure failure{};
    std::vector<std::uint8_t> rows;
    std::vector<png_bytep> pointers;
    png_uint_32 width = 0, height = 0, x_ppm = 0, y_ppm = 0;
    int channels = 0, depth = 0;
    if (!decode(data, size, &failure, &rows, &pointers, &width, &height, &channels, &depth, &x_ppm, &y_ppm))
        // libpng's own wording (chunk names, "CRC error") is replaced by the fault.
        throw image_error(is_own_message(failure.message) ? std::string("PNG: ") + failure.message
                                                          : "PNG: the file is damaged or not a PNG image");
    gray_image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    const std::size_t sample_bytes = depth == 16 ? 2 : 1;
    // Equals the row size decode used, as samples now have 8 or 16 bits: 100 RGB pixels of 16 bits
    // take 600 bytes.
    const std::size_t stride = static_cast<std::size_t>(width) * channels * sample_bytes;
    // After the conversions, 2 channels are gray with alpha and 4 are RGB with alpha.
    const bool with_alpha = channels == 2 || channels == 4;
    bool transparent = true;
    for (png_uint_32 y = 0; y < height; ++y) {
        const std::uint8_t* row = rows.data() + stride * y;
        for (png_uint_32 x = 0; x < width; ++x) {
            std::uint8_t s[3] = {0, 0, 0};
            // Stops at three channels, which leaves out the alpha of RGBA. For gray with alpha,
            // s[1] receives the alpha, but only s[0] is used below.
            for (int c = 0; c < channels && c < 3; ++c) {
                const std::uint8_t* p = row + (static_cast<std::size_t>(x) * channels + c) * sample_bytes;
                // PNG stores 16-bit samples high byte first: 0x80 0x00 is 32768 and becomes 128.
                s[c] = sample_bytes == 2 ? scale_to_8_bits(static_cast<std::uint32_t>(p[0] << 8 | p[1]), 65535)
                                         : p[0];
            }
            image.pixels[static_cast<std::size_t>(y) * width + x] = channels >= 3 ? luma(s[0], s[1], s[2]) : s[0];
            if (with_alpha) {
                const std::uint8_t* a = row + (static_cast<std::size_t>(x) * channels + channels - 1) * sample_bytes;
                // Tests the unscaled alpha, since a 16-bit alpha of 1 would round to 0 in 8 bits
                // although the pixel is not fully transparent. One such pixel settles it for the
                // image.
                if (a[0] != 0 || (sample_bytes == 2 && a[1] != 0)) transparent = false;
            }
        }
    }
    image.fully_transparent = with_alpha && transparent && width != 0 && height != 0;
    // Converts pixels per metre to dots per inch: 19685 gives 499.999, and 0 stays 0 for unknown.
    image.x_dpi = x_ppm * 0.0254;
    image.y_dpi = y_ppm * 0.0254;
    return image;
}

std::vector<std::uint8_t> encode_png_gray(const std::uint8_t* pixels, std::uint32_t width,
                                          std::uint32_t height) {
    return encode(pixels, width, height, PNG_COLOR_TYPE_GRAY, 1);
}

std::vector<std::uint8_t> encode_png_rgb(const std::uint8_t* rgb, std::uint32_t width,
                                         std::uint32_t height) {
    return encode(rgb, width, height, PNG_COLOR_TYPE_RGB, 3);
}

}  // namespace qvtool
