// TIFF reading through libtiff from memory: strips and tiles, contiguous or
// separate planes, 8 or 16 bits per sample, gray, RGB and palette images.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "image_io.h"

namespace qvtool {
namespace {

// A read position over bytes owned by the caller of read_tiff. The position may lie past the end.
struct memory_file {
    const std::uint8_t* data;
    std::size_t size;
    std::uint64_t pos;
};

// The error handler is shared by the whole process, but each thread keeps its own message, so
// parallel reads do not mix their errors.
thread_local std::string last_tiff_error;

void on_tiff_error(const char* module, const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    last_tiff_error = module != nullptr ? std::string(module) + ": " + text : std::string(text);
}

// Returns fewer bytes than asked for near the end, and 0 at or past it. The position is compared
// with the size first, because the unsigned subtraction below would wrap otherwise.
tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
    auto* file = static_cast<memory_file*>(handle);
    if (size <= 0 || file->pos >= file->size) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file->size - file->pos);
    std::memcpy(out, file->data + file->pos, static_cast<std::size_t>(n));  // n <= size
    file->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }

// The offset is unsigned, so a move backwards arrives as a huge value and works through wrapping:
// from position 10, an offset of 2^64 - 4 leads to 6.
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<memory_file*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->pos;
    else if (whence == SEEK_END) base = file->size;
    file->pos = base + offset;  // may point past the end; reads then return 0
    return file->pos;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<memory_file*>(handle)->size; }
// Returning 0 tells libtiff that the data cannot be mapped, so it goes through read_proc.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// Closes the handle on each way out of read_tiff, including the exceptions thrown by fail.
struct tiff_closer {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

[[noreturn]] void fail(const std::string& what) {
    // libtiff's own message (module names, "scanline 4294967295") tells a
    // user nothing; it only decides whether the file is damaged.
    std::string reason = "TIFF: " + what;
    // An error recorded at any point since read_tiff began adds this ending, not just one from the
    // step that failed. Without one, the text stays as given, for example "TIFF: no image size".
    if (!last_tiff_error.empty()) reason += ": the file is cut short or damaged";
    last_tiff_error.clear();
    throw image_error(reason);
}

// 256 MiB. The size of a strip or tile follows from tags in the file, so it is limited before a
// buffer of that size is allocated.
constexpr std::uint64_t MAX_BLOCK_BYTES = 256ull << 20;

}  // namespace

// Reads the tags and refuses unsupported layouts, decodes strips or tiles into one array of
// samples or palette indices, then turns that array into gray pixels. Failures found here leave
// through fail as an image_error.
gray_image read_tiff(const std::uint8_t* data, std::size_t size) {
    // A read that succeeded may still have left a message on this thread; it must not colour the
    // errors of this one.
    last_tiff_error.clear();
    TIFFSetErrorHandler(on_tiff_error);
    TIFFSetWarningHandler(nullptr);
    // Declared before the handle so that it is destroyed after it: libtiff keeps this address and
    // uses it until the file is closed.
    memory_file file{data, size, 0};
    std::unique_ptr<TIFF, tiff_closer> tif(TIFFClientOpen("image", "rm", &file, read_proc, write_proc,
                                                          seek_proc, close_proc, size_proc, map_proc,
                                                          unmap_proc));
    if (!tif) fail("cannot read its directory of tags");
    TIFF* t = tif.get();

    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    std::uint16_t sample_format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height))
        fail("no image size");
    // The defaulted calls fill in the standard's value when a tag is absent. A file without a bit
    // depth counts as 1 bit and is refused below.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sample_format);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
    // Must stay ahead of the allocations below, whose sizes come from width and height.
    check_image_size(width, height);
    if (bits != 8 && bits != 16) fail(std::to_string(bits) + " bits per sample (8 and 16 are read)");
    if (sample_format != SAMPLEFORMAT_UINT) fail("samples are not unsigned integers");
    if (spp < 1 || spp > 8) fail(std::to_string(spp) + " samples per pixel");
    const bool rgb = photometric == PHOTOMETRIC_RGB;
    const bool palette = photometric == PHOTOMETRIC_PALETTE;
    if (!rgb && !palette && photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE)
        fail("photometric interpretation " + std::to_string(photometric) + " (gray, RGB and palette are read)");
    if (rgb && spp < 3) fail("RGB image with fewer than 3 samples per pixel");
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // The three tables belong to libtiff and last as long as the handle is open, which covers
    // their use in the final loop.
    if (palette && !TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) fail("palette image without colour map");

    // Samples of the (at most three) channels that make the gray value,
    // already scaled to 8 bits (palette indices are kept as they are).
    const unsigned channels = rgb ? 3 : 1;
    const std::uint32_t maxval = bits == 16 ? 65535 : 255;
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height * channels);
    std::vector<std::uint16_t> indices;
    if (palette) indices.resize(static_cast<std::size_t>(width) * height);

    // With a single sample per pixel both layouts are the same, so such files take the contiguous
    // path.
    const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    // Only planes that make the gray value are read. RGB with a fourth sample gives 3 planes with
    // stride 1 when separate, and 1 plane with stride 4 when contiguous; the fourth sample is
    // skipped either way.
    const unsigned planes = separate ? channels : 1;
    const unsigned stride = separate ? 1 : spp;  // samples per pixel within one block
    const unsigned bytes = bits / 8;

    // Stores one decoded block (rows y0.., columns x0.., block_width wide).
    const auto store = [&](const std::uint8_t* block, std::size_t block_bytes, std::uint32_t x0,
                           std::uint32_t y0, std::uint32_t block_width, std::uint32_t block_rows,
                           unsigned plane) {
        // The row length follows the block, not the image: a contiguous 16-bit RGB tile 64 pixels
        // wide has 64 * 3 * 2 = 384 bytes per row.
        const std::uint64_t row_bytes = static_cast<std::uint64_t>(block_width) * stride * bytes;
        // Tiles at the right and bottom edges reach beyond the image; both loops stop at its
        // border and ignore the padding.
        for (std::uint32_t r = 0; r < block_rows && y0 + r < height; ++r) {
            // Checks against the bytes that were really decoded, so a short block raises an error
            // instead of passing on what the buffer held before.
            if ((r + 1) * row_bytes > block_bytes) fail("block data cut short");
            const std::uint8_t* row = block + r * row_bytes;
            for (std::uint32_t c = 0; c < block_width && x0 + c < width; ++c) {
                const std::size_t pixel = static_cast<std::size_t>(y0 + r) * width + x0 + c;
                for (unsigned k = 0; k < (separate ? 1u : channels); ++k) {
                    const std::uint8_t* s = row + (static_cast<std::size_t>(c) * stride + k) * bytes;
                    std::uint32_t v = s[0];
                    if (bytes == 2) {
                        std::uint16_t w;
                        std::memcpy(&w, s, 2);  // libtiff delivers host order
                        v = w;
                    }
                    const unsigned channel = separate ? plane : k;
                    if (palette) {
                        // An index selects a colour, so scaling or inverting it would pick another
                        // entry.
                        indices[pixel] = static_cast<std::uint16_t>(v);
                    } else {
                        // Inverted at full depth, before scaling, so that 0 stays white: an 8-bit
                        // 0 becomes 255.
                        if (photometric == PHOTOMETRIC_MINISWHITE) v = maxval - v;
                        samples[pixel * channels + channel] = scale_to_8_bits(v, maxval);
                    }
                }
            }
        }
    };

    if (TIFFIsTiled(t)) {
        std::uint32_t tile_width = 0, tile_height = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_height);
        const tmsize_t tile_size = TIFFTileSize(t);
        if (tile_width == 0 || tile_height == 0 || tile_size <= 0 ||
            static_cast<std::uint64_t>(tile_size) > MAX_BLOCK_BYTES)
            fail("unusable tile size");
        std::vector<std::uint8_t> block(static_cast<std::size_t>(tile_size));
        for (unsigned plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < height; y += tile_height)
                for (std::uint32_t x = 0; x < width; x += tile_width) {
                    // Tiles are addressed by the pixel position of their corner. The plane number
                    // matters only for separate planes and is 0 otherwise.
                    const tmsize_t n = TIFFReadTile(t, block.data(), x, y, 0, static_cast<std::uint16_t>(plane));
                    if (n < 0) fail("cannot read tile at " + std::to_string(x) + "," + std::to_string(y));
                    store(block.data(), static_cast<std::size_t>(n), x, y, tile_width, tile_height, plane);
                }
    } else {
        std::uint32_t rows_per_strip = height;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        // The tag's default is 2^32 - 1, meaning one strip for the whole image. Clamping turns
        // that into height, rules out a division by zero and keeps the sum below from overflowing.
        rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, height);
        const tmsize_t strip_size = TIFFStripSize(t);
        if (strip_size <= 0 || static_cast<std::uint64_t>(strip_size) > MAX_BLOCK_BYTES)
            fail("unusable strip size");
        std::vector<std::uint8_t> block(static_cast<std::size_t>(strip_size));
        // Rounds up: 500 rows in strips of 64 give 563 / 64 = 8 strips, the last with 500 - 448 =
        // 52 rows.
        const std::uint32_t strips_per_plane = (height + rows_per_strip - 1) / rows_per_strip;
        for (unsigned plane = 0; plane < planes; ++plane)
            for (std::uint32_t s = 0; s < strips_per_plane; ++s) {
                // Strips are numbered through one plane after the other: with 8 per plane, strip 3
                // of plane 2 is number 19.
                const tmsize_t n = TIFFReadEncodedStrip(t, plane * strips_per_plane + s, block.data(), strip_size);
                if (n < 0) fail("cannot read strip " + std::to_string(s));
                // The last strip may hold fewer rows than stated here; store stops at the image
                // height before it would ask for their bytes.
                store(block.data(), static_cast<std::size_t>(n), 0, s * rows_per_strip, width,
                      rows_per_strip, plane);
            }
    }

    gray_image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    // The colour map has 256 entries per colour at 8 bits and 65536 at 16 bits; the limit below
    // keeps the index inside it.
    const std::size_t palette_entries = std::size_t{1} << bits;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        if (palette) {
            const std::size_t k = std::min<std::size_t>(indices[i], palette_entries - 1);
            // Colour map entries have 16 bits whatever the depth of the indices, hence 65535 as
            // their maximum.
            image.pixels[i] = luma(scale_to_8_bits(red[k], 65535), scale_to_8_bits(green[k], 65535),
                                   scale_to_8_bits(blue[k], 65535));
        } else if (rgb) {
            image.pixels[i] = luma(samples[i * 3], samples[i * 3 + 1], samples[i * 3 + 2]);
        } else {
            image.pixels[i] = samples[i];
        }
    }

    float x_resolution = 0, y_resolution = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Converts to dots per inch: 200 per centimetre become 200 * 2.54 = 508. A file with no
    // absolute unit gives 0, while a file without the resolution tags leaves the image's initial
    // values.
    const double per_inch = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x_resolution)) image.x_dpi = x_resolution * per_inch;
    if (TIFFGetField(t, TIFFTAG_YRESOLUTION, &y_resolution)) image.y_dpi = y_resolution * per_inch;
    return image;
}

}  // namespace qvtool
