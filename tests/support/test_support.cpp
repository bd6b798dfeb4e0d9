#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

namespace qv_test {

// The library is given the address of observer_, which in turn holds this, so the object must stay
// where it is while registered. observer_ is declared before previous_ and is thus complete when
// it is registered.
allocation_tracker::allocation_tracker()
    : observer_{&before_allocate, &after_allocate, &before_release, this, &after_wipe},
      previous_(qv::set_allocation_observer(&observer_)) {}

// Putting the earlier observer back lets trackers nest, provided they are destroyed in reverse
// order of construction.
allocation_tracker::~allocation_tracker() { qv::set_allocation_observer(previous_); }

bool allocation_tracker::before_allocate(std::size_t, void* self) {
    auto* t = static_cast<allocation_tracker*>(self);
    // The refused call is counted too: with fail_at_ = 2 the second request fails and the third
    // goes through.
    ++t->allocations_;
    return t->fail_at_ == 0 || t->allocations_ != t->fail_at_;
}

void allocation_tracker::after_allocate(void* p, std::size_t n, void* self) {
    auto* t = static_cast<allocation_tracker*>(self);
    t->live_[p] = n;
    t->live_bytes_ += n;
    t->peak_bytes_ = std::max(t->peak_bytes_, t->live_bytes_);
}

void allocation_tracker::before_release(const void* p, std::size_t n, bool wiped, void* self) {
    auto* t = static_cast<allocation_tracker*>(self);
    ++t->releases_;
    if (!wiped) ++t->unwiped_;
    const auto* bytes = static_cast<const std::uint8_t*>(p);
    if (std::any_of(bytes, bytes + n, [](std::uint8_t b) { return b != 0; })) ++t->dirty_;
    // Buffers from before the tracker was made are not counted.
    if (t->live_.erase(p) != 0) t->live_bytes_ -= n;
}

void allocation_tracker::after_wipe(const void* p, std::size_t n, bool wiped, void* self) {
    auto* t = static_cast<allocation_tracker*>(self);
    const auto* bytes = static_cast<const std::uint8_t*>(p);
    // Releases without a wipe are left out, since their bytes may still hold data.
    if (wiped && std::any_of(bytes, bytes + n, [](std::uint8_t b) { return b != 0; })) ++t->unzeroed_;
}

fingerprint_image gray_image::record(int finger_position) const {
    fingerprint_image r{};
    r.width = width;
    r.height = height;
    r.x_dpi = 500;
    r.y_dpi = 500;
    r.finger_position = finger_position;
    // The record only borrows the pixels: the image must outlive it and must not be resized
    // meanwhile.
    r.pixels = pixels.empty() ? nullptr : pixels.data();
    return r;
}

gray_image ring_image(int width, int height, double cx, double cy, double period) {
    gray_image g;
    g.width = width;
    g.height = height;
    g.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            // The centre and each whole period from it are brightest at 228, the half periods
            // darkest at 28, so the value fits a byte.
            const double v = 128.0 + 100.0 * std::cos(2.0 * 3.14159265358979 * r / period);
            g.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(v);
        }
    return g;
}

gray_image uniform_image(int width, int height, std::uint8_t value) {
    gray_image g;
    g.width = width;
    g.height = height;
    g.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value);
    return g;
}

void set_ridge_bits(qv::feature_context* context, std::uint32_t width, std::uint32_t height,
                    const std::function<int(int row, int column)>& sample) {
    // Rows are width / 8 bytes apart, so width has to be a multiple of 8.
    const std::size_t size = std::size_t{width} * height / 8;
    context->ridge_bits = static_cast<std::uint8_t*>(qv::qv_allocate(size));
    std::memset(context->ridge_bits, 0, size);
    // The leftmost pixel is the top bit of its byte: column 10 sets 0x20 in byte 1 of its row.
    // Only the lowest bit of the sample counts.
    for (std::uint32_t r = 0; r < height; ++r)
        for (std::uint32_t c = 0; c < width; ++c)
            if (sample(static_cast<int>(r), static_cast<int>(c)) & 1)
                context->ridge_bits[r * (width / 8) + c / 8] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
    context->ridge_bits_width = width;
    context->ridge_bits_height = height;
    context->ridge_bits_x_dpi = 250;
    context->ridge_bits_y_dpi = 250;
}

std::string sample_data_dir() {
    const char* env = std::getenv("QV_DATA_DIR");
    // An empty QV_DATA_DIR is treated like an unset one and falls back to the path beside the
    // source tree.
    std::string dir = env != nullptr && *env != '\0' ? env : std::string(QV_SOURCE_DIR) + "/../shared/data";
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    return dir;
}

std::vector<std::string> sample_images(const std::string& set) {
    std::vector<std::string> files;
    const std::string root = sample_data_dir();
    if (root.empty()) return files;
    const std::string dir = root + "/" + set;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The size test keeps the subtraction from wrapping on short names such as "." and
            // "..".
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tif") == 0)
                files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes each run visit the files alike.
    std::sort(files.begin(), files.end());
    return files;
}

namespace {

struct tiff_reader {
    std::vector<std::uint8_t> bytes;
    bool little = true;
    // Comparing with the remaining size, not with at + n, keeps large numbers from the file from
    // wrapping the sum.
    bool ok(std::size_t at, std::size_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
    // Neither reader checks bounds, so ok() has to cover the range first.
    std::uint32_t u16(std::size_t at) const {
        return little ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1];
    }
    std::uint32_t u32(std::size_t at) const {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    }
};

}  // namespace

bool read_gray_tiff(const std::string& path, gray_image* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    tiff_reader t;
    t.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!t.ok(0, 8)) return false;
    if (t.bytes[0] == 'I' && t.bytes[1] == 'I') t.little = true;
    else if (t.bytes[0] == 'M' && t.bytes[1] == 'M') t.little = false;
    else return false;
    const std::uint32_t ifd = t.u32(4);
    if (!t.ok(ifd, 2)) return false;
    const std::uint32_t entries = t.u16(ifd);
    std::uint32_t width = 0, height = 0, bits = 8, compression = 1, rows_per_strip = 0;
    std::vector<std::uint32_t> offsets, counts;
    auto values = [&](std::size_t entry, std::vector<std::uint32_t>* v) {
        const std::uint32_t type = t.u16(entry + 2), count = t.u32(entry + 4);
        const std::size_t size = type == 3 ? 2 : 4;
        // Values of up to four bytes sit in the entry itself, larger ones at the offset stored
        // there: one 16-bit value is inline, three take 6 bytes and are not.
        std::size_t at = count * size <= 4 ? entry + 8 : t.u32(entry + 8);
        if (!t.ok(at, count * size)) return false;
        for (std::uint32_t i = 0; i < count; ++i)
            v->push_back(type == 3 ? t.u16(at + i * size) : t.u32(at + i * size));
        return true;
    };
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (!t.ok(e, 12)) return false;
        std::vector<std::uint32_t> v;
        // An entry whose values lie outside the file is skipped, so its variable keeps the default
        // set above.
        if (!values(e, &v) || v.empty()) continue;
        switch (t.u16(e)) {
            case 256: width = v[0]; break;
            case 257: height = v[0]; break;
            case 258: bits = v[0]; break;
            case 259: compression = v[0]; break;
            case 273: offsets = v; break;
            case 278: rows_per_strip = v[0]; break;
            case 279: counts = v; break;
            default: break;
        }
    }
    (void)rows_per_strip;
    // Files without the bits or compression tag pass on the defaults 8 and 1. Offsets and counts
    // must pair up, one of each per strip.
    if (bits != 8 || compression != 1 || width == 0 || height == 0 || offsets.size() != counts.size())
        return false;
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->pixels.clear();
    for (std::size_t s = 0; s < offsets.size(); ++s) {
        // From here on a false return can leave *out with its new size but incomplete pixels.
        if (!t.ok(offsets[s], counts[s])) return false;
        out->pixels.insert(out->pixels.end(), t.bytes.begin() + offsets[s],
                           t.bytes.begin() + offsets[s] + counts[s]);
    }
    if (out->pixels.size() < static_cast<std::size_t>(width) * height) return false;
    // Strips may hold more than the picture needs; cutting the surplus leaves exactly width x
    // height bytes.
    out->pixels.resize(static_cast<std::size_t>(width) * height);
    return true;
}

}  // namespace qv_test
