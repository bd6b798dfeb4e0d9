// Every reader gives the same pixels as the PGM of the same image, refuses
// damaged files with a message, and bounds the sizes it takes from a file.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstring>
#include <functional>
#include <string>

#include "image_io.h"
#include "tool_test_support.h"

using namespace qvtool;

namespace {

// Odd sizes, so that row padding and partial strips and tiles matter.
constexpr std::uint32_t W = 37, H = 23;

// Pixels go in row by row, so (x, y) sits at y * W + x, the index the writers below use. The x * y
// term gives each row its own slope: row 0 climbs by 7 a column, row 1 by 8, so shifted rows or
// swapped axes change the pixels. At the last pixel, (36, 22), the sum is 252 + 286 + 792 = 1330,
// stored as 50.
gray_image pattern() {
    gray_image image;
    image.width = W;
    image.height = H;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) image.pixels.push_back(static_cast<std::uint8_t>((x * 7 + y * 13 + x * y) % 256));
    return image;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// The kind is the digit after P: 2 and 3 write samples as decimal text, 5 and 6 as bytes, and 3
// and 6 repeat each gray value as red, green and blue. The samples are scaled for a maxval of 255
// or 65535 only. The comment line in the header makes the reader skip one before it reaches the
// sizes.
std::vector<std::uint8_t> pnm(const gray_image& g, char kind, std::uint32_t maxval) {
    std::string text = std::string("P") + kind + "\n# a comment\n" + std::to_string(W) + " " + std::to_string(H) + "\n" +
                       std::to_string(maxval) + "\n";
    std::vector<std::uint8_t> out = bytes_of(text);
    const int channels = kind == '3' || kind == '6' ? 3 : 1;
    for (const std::uint8_t v : g.pixels)
        for (int c = 0; c < channels; ++c) {
            // Multiplying by 257 maps 0..255 onto 0..65535 exactly: 255 becomes 65535 and 0x12
            // becomes 0x1212, so scaling back down recovers v without rounding loss.
            const std::uint32_t s = maxval == 255 ? v : v * 257u;
            if (kind == '2' || kind == '3') {
                const std::string t = std::to_string(s) + " ";
                out.insert(out.end(), t.begin(), t.end());
            } else if (maxval > 255) {
                // PNM stores two-byte samples with the high byte first.
                out.push_back(static_cast<std::uint8_t>(s >> 8));
                out.push_back(static_cast<std::uint8_t>(s));
            } else {
                out.push_back(static_cast<std::uint8_t>(s));
            }
        }
    return out;
}

// libpng calls this repeatedly with successive pieces of the file. The target vector is the
// pointer handed to png_set_write_fn, so it must outlive the writing.
void append_png(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// colour_type: gray, RGB, palette or gray+alpha; depth 8 or 16.
std::vector<std::uint8_t> png(const gray_image& g, int colour_type, int depth, bool interlaced = false) {
    std::vector<std::uint8_t> out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_set_write_fn(p, &out, append_png, nullptr);
    png_set_IHDR(p, info, W, H, depth, colour_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        // The palette runs backwards and the indices written below are inverted to match: gray 7
        // is stored as index 248, whose entry is 255 - 248 = 7. A reader that returned raw indices
        // would give a negative image and fail the comparison.
        for (int i = 0; i < 256; ++i) palette[i] = {static_cast<png_byte>(255 - i), static_cast<png_byte>(255 - i), static_cast<png_byte>(255 - i)};
        png_set_PLTE(p, info, palette, 256);
    }
    // This writes the header and the palette, so both must be set before it, and it must come
    // before any pixel data.
    png_write_info(p, info);
    const int channels = colour_type == PNG_COLOR_TYPE_RGB ? 3 : colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    std::vector<std::uint8_t> rows;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::uint8_t v = g.pixels[y * W + x];
            for (int c = 0; c < channels; ++c) {
                std::uint8_t s = colour_type == PNG_COLOR_TYPE_PALETTE ? static_cast<std::uint8_t>(255 - v) : v;
                if (colour_type == PNG_COLOR_TYPE_GRAY_ALPHA && c == 1) s = 77;  // alpha is ignored
                rows.push_back(s);
                if (depth == 16) rows.push_back(s);  // v x 257
            }
        }
    std::vector<png_bytep> pointers;
    // Row addresses are taken only once rows is complete, because growing the vector could move
    // its storage. A 16-bit RGB row is 37 * 3 * 2 = 222 bytes long.
    for (std::uint32_t y = 0; y < H; ++y) pointers.push_back(rows.data() + y * W * channels * (depth / 8));
    // Takes whole rows of the full image and makes the Adam7 passes itself, so the interlaced case
    // needs no other row layout.
    png_write_image(p, pointers.data());
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    return out;
}

// How write_tiff lays out one file. min_is_white belongs with a single sample: it inverts the
// stored values, and only a one-sample file gets the photometric tag that tells the reader so.
struct tiff_layout {
    int samples;   // 1 gray or 3 RGB
    int bits;      // 8 or 16
    bool tiled;
    bool separate;
    bool min_is_white;
};

// libtiff writes to a real file, which is then read back as bytes. Each call reuses t.tif in the
// directory and overwrites the one before, so callers keep the returned bytes and not the path.
std::vector<std::uint8_t> write_tiff(const gray_image& g, const tiff_layout& l, const tool_test::scratch_dir& dir) {
    const std::string path = dir / "t.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.samples == 3 ? PHOTOMETRIC_RGB : l.min_is_white ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 500.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 500.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // With separate planes a block carries one sample per pixel and the whole set of blocks is
    // written once per plane; otherwise the samples of a pixel lie side by side.
    const int per_block = l.separate ? 1 : l.samples;
    const int bytes = l.bits / 8;
    // All channels get the same value, so one lookup serves every plane. Inversion comes before
    // widening: gray 7 in a 16-bit min-is-white file would be 248 * 257 = 63736.
    const auto sample = [&](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
        std::uint32_t v = g.pixels[y * W + x];
        if (l.min_is_white) v = 255 - v;
        return l.bits == 16 ? v * 257 : v;
    };
    // Builds one full block, zero-filled first so that the part of a tile beyond the image is
    // padding. The tile at (32, 16) has 5 real columns and 7 real rows of 16. Offsets step by the
    // block width bw, not by the clipped width, which keeps each row at its place in the tile.
    const auto fill = [&](std::vector<std::uint8_t>& block, std::uint32_t x0, std::uint32_t y0, std::uint32_t bw, std::uint32_t bh) {
        block.assign(static_cast<std::size_t>(bw) * bh * per_block * bytes, 0);
        for (std::uint32_t r = 0; r < bh && y0 + r < H; ++r)
            for (std::uint32_t c = 0; c < bw && x0 + c < W; ++c)
                for (int k = 0; k < per_block; ++k) {
                    const std::uint32_t v = sample(x0 + c, y0 + r);
                    std::uint8_t* p = block.data() + ((static_cast<std::size_t>(r) * bw + c) * per_block + k) * bytes;
                    if (bytes == 2) {
                        // libtiff takes 16-bit samples in the machine's own byte order, so the
                        // value is copied as a native integer and not split by hand.
                        const std::uint16_t w = static_cast<std::uint16_t>(v);
                        std::memcpy(p, &w, 2);
                    } else {
                        *p = static_cast<std::uint8_t>(v);
                    }
                }
    };
    const int planes = l.separate ? l.samples : 1;
    std::vector<std::uint8_t> block;
    if (l.tiled) {
        // TIFF requires tile sides to be multiples of 16.
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < H; y += 16)
                for (std::uint32_t x = 0; x < W; x += 16) {
                    fill(block, x, y, 16, 16);
                    // The tile is addressed by pixel coordinates and plane, not by a running tile
                    // number.
                    TIFFWriteTile(t, block.data(), x, y, 0, static_cast<std::uint16_t>(plane));
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5);
        // Rounds up: 23 rows in strips of 5 make (23 + 4) / 5 = 5 strips, the last with 23 - 20 =
        // 3 rows.
        const std::uint32_t strips = (H + 4) / 5;
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t s = 0; s < strips; ++s) {
                const std::uint32_t rows = std::min<std::uint32_t>(5, H - s * 5);
                fill(block, 0, s * 5, W, rows);
                // Strips are numbered through plane after plane, so with 5 strips to a plane,
                // strip 0 of plane 1 is number 5. The byte count comes from the block, which is
                // shorter for the last strip.
                TIFFWriteEncodedStrip(t, plane * strips + s, block.data(), static_cast<tmsize_t>(block.size()));
            }
    }
    // Closing writes out the TIFF directory, so the file can be read back only after this.
    TIFFClose(t);
    return tool_test::read_bytes(path);
}

// Appends the low n bytes of v, lowest first, as BMP fields are stored: 500 in 4 bytes is F4 01 00
// 00. n must not exceed 4, or the shift would pass the width of v.
void le(std::vector<std::uint8_t>& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> bmp(const gray_image& g, int bits, bool top_down) {
    // BMP rows are padded to a multiple of 4 bytes. At 37 pixels, 24 bits give 111 bytes padded to
    // 112, 8 bits give 37 padded to 40, and 32 bits give 148 with no padding.
    const std::uint32_t stride = (bits * W + 31) / 32 * 4;
    const std::uint32_t palette = bits == 8 ? 1024 : 0;
    std::vector<std::uint8_t> out = {'B', 'M'};
    // 54 is the 14-byte file header plus the 40-byte info header. The palette of 256 four-byte
    // entries follows them, so 8-bit pixels start at 1078.
    le(out, 54 + palette + stride * H, 4);
    le(out, 0, 4);
    le(out, 54 + palette, 4);
    le(out, 40, 4);
    le(out, W, 4);
    // A negative height marks rows stored from the top down; the cast stores -23 in two's
    // complement.
    le(out, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(H)) : H, 4);
    le(out, 1, 2);
    le(out, static_cast<std::uint32_t>(bits), 2);
    le(out, 0, 4);
    le(out, stride * H, 4);
    // Resolution is in pixels per metre: 19685 * 0.0254 is just under 500 dpi.
    le(out, 19685, 4);
    le(out, 19685, 4);
    le(out, 0, 4);
    le(out, 0, 4);
    for (std::uint32_t i = 0; i < palette / 4; ++i) le(out, (255 - i) * 0x010101u, 4);  // inverted gray palette
    for (std::uint32_t row = 0; row < H; ++row) {
        // In a bottom-up file the first stored row is the last image row, y = 22.
        const std::uint32_t y = top_down ? row : H - 1 - row;
        std::size_t written = 0;
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::uint8_t v = g.pixels[y * W + x];
            if (bits == 8) {
                out.push_back(static_cast<std::uint8_t>(255 - v));
                written += 1;
            } else {
                for (int c = 0; c < bits / 8; ++c) out.push_back(c == 3 ? 0 : v);
                written += static_cast<std::size_t>(bits / 8);
            }
        }
        for (; written < stride; ++written) out.push_back(0);
    }
    return out;
}

// One way of writing the pattern. The directory is there for the writers that go through a file;
// the others ignore it.
struct format_case {
    const char* name;
    std::function<std::vector<std::uint8_t>(const gray_image&, const tool_test::scratch_dir&)> write;
};

// Every writer here stores equal colour channels and undoes its own inversion through a palette or
// tag, so all the files must read back as the same gray pixels.
std::vector<format_case> all_formats() {
    using D = const tool_test::scratch_dir&;
    return {
        {"P2", [](const gray_image& g, D) { return pnm(g, '2', 255); }},
        {"P3", [](const gray_image& g, D) { return pnm(g, '3', 255); }},
        {"P5", [](const gray_image& g, D) { return pnm(g, '5', 255); }},
        {"P5 16-bit", [](const gray_image& g, D) { return pnm(g, '5', 65535); }},
        {"P6", [](const gray_image& g, D) { return pnm(g, '6', 255); }},
        {"P6 16-bit", [](const gray_image& g, D) { return pnm(g, '6', 65535); }},
        {"PNG gray", [](const gray_image& g, D) { return png(g, PNG_COLOR_TYPE_GRAY, 8); }},
        {"PNG gray 16-bit interlaced", [](const gray_image& g, D) { return png(g, PNG_COLOR_TYPE_GRAY, 16, true); }},
        {"PNG RGB 16-bit", [](const gray_image& g, D) { return png(g, PNG_COLOR_TYPE_RGB, 16); }},
        {"PNG palette", [](const gray_image& g, D) { return png(g, PNG_COLOR_TYPE_PALETTE, 8); }},
        {"PNG gray+alpha", [](const gray_image& g, D) { return png(g, PNG_COLOR_TYPE_GRAY_ALPHA, 8); }},
        {"TIFF gray strips", [](const gray_image& g, D d) { return write_tiff(g, {1, 8, false, false, false}, d); }},
        {"TIFF gray 16-bit tiles", [](const gray_image& g, D d) { return write_tiff(g, {1, 16, true, false, false}, d); }},
        {"TIFF min-is-white", [](const gray_image& g, D d) { return write_tiff(g, {1, 8, false, false, true}, d); }},
        {"TIFF RGB tiles", [](const gray_image& g, D d) { return write_tiff(g, {3, 8, true, false, false}, d); }},
        {"TIFF RGB 16-bit separate planes", [](const gray_image& g, D d) { return write_tiff(g, {3, 16, false, true, false}, d); }},
        {"BMP palette", [](const gray_image& g, D) { return bmp(g, 8, false); }},
        {"BMP 24-bit", [](const gray_image& g, D) { return bmp(g, 24, false); }},
        {"BMP 32-bit top-down", [](const gray_image& g, D) { return bmp(g, 32, true); }},
    };
}

}  // namespace

TEST(ImageReaders, EveryFormatGivesThePixelsOfThePgm) {
    tool_test::scratch_dir dir;
    const gray_image expected = pattern();
    const std::vector<std::uint8_t> pgm = encode_pgm(expected);
    const gray_image reference = read_image(pgm.data(), pgm.size());
    // The PGM path is checked against the pattern first and stops the test if it is wrong, so a
    // later mismatch points to the format named in the trace.
    ASSERT_EQ(reference.pixels, expected.pixels);
    for (const format_case& f : all_formats()) {
        SCOPED_TRACE(f.name);
        const std::vector<std::uint8_t> file = f.write(expected, dir);
        gray_image image;
        ASSERT_NO_THROW(image = read_image(file.data(), file.size()));
        EXPECT_EQ(image.width, W);
        EXPECT_EQ(image.height, H);
        EXPECT_EQ(image.pixels, reference.pixels);
    }
}

TEST(ImageReaders, EveryCutShortFileIsRefused) {
    tool_test::scratch_dir dir;
    for (const format_case& f : all_formats()) {
        SCOPED_TRACE(f.name);
        const std::vector<std::uint8_t> file = f.write(pattern(), dir);
        // Lengths 0 to 16 are all tried, then the step grows with n (16, 18, 20 and on), so
        // headers are cut densely while long files need few rounds. The full length is left out,
        // since that file is whole.
        for (std::size_t n = 0; n < file.size(); n += 1 + n / 16) {
            // A copy of exactly n bytes, so that ASan sees any read beyond it.
            const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<long>(n));
            EXPECT_THROW(read_image(cut.data(), cut.size()), image_error) << "cut at " << n;
        }
    }
}

TEST(ImageReaders, ColourAndDeepSamplesFollowTheStatedRules) {
    EXPECT_EQ(luma(255, 0, 0), 76);    // 0.299 x 255 = 76.2
    EXPECT_EQ(luma(0, 255, 0), 150);   // 149.7
    EXPECT_EQ(luma(0, 0, 255), 29);    // 29.07
    // 0x8080 is 128 * 257, so it comes back as exactly 128; 1 of 3 is a third of 255, which is 85.
    EXPECT_EQ(scale_to_8_bits(0x8080, 65535), 128);
    EXPECT_EQ(scale_to_8_bits(65535, 65535), 255);
    EXPECT_EQ(scale_to_8_bits(1, 3), 85);
    const std::vector<std::uint8_t> p3 = bytes_of("P3 1 1 255 255 0 0");
    EXPECT_EQ(read_pnm(p3.data(), p3.size()).pixels[0], 76);
    // The header says 2 x 1 with maxval 3, leaving the samples 1 and 3, which scale to 85 and 255.
    const std::vector<std::uint8_t> p2 = bytes_of("P2 2 1 3 1 3");
    EXPECT_EQ(read_pnm(p2.data(), p2.size()).pixels, (std::vector<std::uint8_t>{85, 255}));
}

TEST(ImageReaders, SizesFromTheFileAreBoundedBeforeAllocating) {
    const std::vector<std::vector<std::uint8_t>> huge = {
        bytes_of("P5 30000 30000 255\n"),
        bytes_of("P5 10000 10000 255\n"),  // sides allowed, 100 Mpixel not
        bytes_of("P2 99999999999 1 255\n"),
    };
    for (const auto& file : huge) EXPECT_THROW(read_image(file.data(), file.size()), image_error);
    std::vector<std::uint8_t> big_bmp = bmp(pattern(), 24, false);
    // The width is the little-endian field at offset 18. Its fourth byte is already zero, so 00 00
    // 01 00 reads as 65536.
    big_bmp[18] = 0x00, big_bmp[19] = 0x00, big_bmp[20] = 0x01;  // width 65536
    EXPECT_THROW(read_image(big_bmp.data(), big_bmp.size()), image_error);
    EXPECT_THROW(read_raw(nullptr, 0, 0, 10), image_error);
    const std::vector<std::uint8_t> nine(9, 0);
    // A 2 x 5 image needs 10 bytes and only 9 are given; 3 x 3 fits exactly and is accepted below.
    EXPECT_THROW(read_raw(nine.data(), nine.size(), 2, 5), image_error);
    EXPECT_EQ(read_raw(nine.data(), nine.size(), 3, 3).pixels.size(), 9u);
    const std::vector<std::uint8_t> unknown = bytes_of("GIF89a");
    EXPECT_THROW(read_image(unknown.data(), unknown.size()), image_error);
}

TEST(ImageReaders, StatedResolutionIsReportedAndResamplingScalesToIt) {
    tool_test::scratch_dir dir;
    const std::vector<std::uint8_t> file = write_tiff(pattern(), {1, 8, false, false, false}, dir);
    EXPECT_DOUBLE_EQ(read_image(file.data(), file.size()).x_dpi, 500.0);
    const std::vector<std::uint8_t> bitmap = bmp(pattern(), 24, false);
    // The file holds a whole number of pixels per metre, so 500 dpi comes back only nearly, unlike
    // the TIFF value, which is stored per inch and compared exactly.
    EXPECT_NEAR(read_image(bitmap.data(), bitmap.size()).y_dpi, 500.0, 0.1);

    gray_image fine;  // 1000 dpi: a 4 x 2 image of two flat halves
    fine.width = 4;
    fine.height = 2;
    fine.pixels = {10, 10, 200, 200, 10, 10, 200, 200};
    fine.x_dpi = fine.y_dpi = 1000;
    // Each output pixel covers a 2 x 2 block of one flat half, so the values stay 10 and 200. Half
    // the width over the same finger area means half the resolution, 1000 * 2 / 4 = 500.
    const gray_image coarse = resample(fine, 2, 1);
    EXPECT_EQ(coarse.pixels, (std::vector<std::uint8_t>{10, 200}));
    EXPECT_DOUBLE_EQ(coarse.x_dpi, 500.0);
    // Each output column covers 4/3 source columns. The middle one spans 1.33 to 2.67, equal parts
    // of 10 and 200, and (10 + 200) / 2 = 105.
    const gray_image between = resample(fine, 3, 2);  // centre column takes the mean
    EXPECT_EQ(between.pixels[1], 105);
}

// The encoder is given no resolution, yet the reader must report about 500 dpi. The tolerance is
// needed because PNG also stores whole pixels per metre.
TEST(ImageWriters, PngRoundTripsThroughTheReader) {
    const gray_image g = pattern();
    const std::vector<std::uint8_t> file = encode_png_gray(g.pixels.data(), W, H);
    const gray_image back = read_png(file.data(), file.size());
    EXPECT_EQ(back.pixels, g.pixels);
    EXPECT_NEAR(back.x_dpi, 500.0, 0.1);
}
