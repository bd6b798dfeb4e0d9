/* A program of a qvmoc user: enrols the first 8-bit binary PGM image named
 * on the command line (or a built-in ring pattern), then builds the
 * verification data of every image against that enrolment and validates
 * it, printing every byte in hex.  Integer arithmetic only, so that its
 * output depends on the library alone and can be compared between builds
 * (shared, static, 32-bit, Windows). */
#include <stdio.h>
#include <stdlib.h>

#include <qvmoc.h>

#if !defined(QVMOC_VERSION_MAJOR) || !defined(QVMOC_VERSION_MINOR) || !defined(QVMOC_VERSION_PATCH)
#error "qvmoc.h does not define its version"
#endif

/* Loads gray images into memory, enrols the first through the library and checks every image, the
   first included, against that enrolment. main owns the pixel buffers and lends them to the
   library through descriptors from as_fingerprint, which copy the pointer and not the pixels. The
   header and template from enrolment are inputs to the later calls, so the loop over the images
   runs only if enrolment returned QV_OK. Library results are printed without changing the exit
   status, whereas an image that cannot be loaded ends the program with status 2. */
typedef struct {
    int32_t width, height;
    uint8_t *pixels;
} gray_image;

/* Rings around an off-centre core, 9 pixels apart, as a triangle wave. */
static int ring_image(gray_image *out, int shift) {
    out->width = 300;
    out->height = 360;
    out->pixels = malloc(300u * 360u);
    if (out->pixels == NULL) return 0;
    for (int32_t y = 0; y < out->height; ++y)
        for (int32_t x = 0; x < out->width; ++x) {
            long dx = (long)x - 135 - shift, dy = (long)y - 144;
            /* The factor 256 is 16 squared, so the integer root comes out in sixteenths of a
               pixel. Three pixels right of the core and four below it, squared is 25 * 256 = 6400
               and r stops at 80. */
            long squared = (dx * dx + dy * dy) * 256, r = 0; /* r in 1/16 pixel */
            while ((r + 1) * (r + 1) <= squared) ++r;
            /* 144 sixteenths are the 9 pixels between rings. For r = 80 the wave is 144 - 80 = 64
               and the pixel 28 + 12800 / 72 = 205; the extremes are 28 and 228. */
            long phase = r % 144;
            long wave = phase < 72 ? phase : 144 - phase; /* 0..72 */
            out->pixels[y * out->width + x] = (uint8_t)(28 + wave * 200 / 72);
        }
    return 1;
}

static int next_number(FILE *f, long *value) {
    int c = fgetc(f);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
        if (c == '#')
            while (c != '\n' && c != EOF) c = fgetc(f);
        c = fgetc(f);
    }
    if (c < '0' || c > '9') return 0;
    *value = 0;
    while (c >= '0' && c <= '9') {
        *value = *value * 10 + (c - '0');
        /* Testing after each digit keeps the value at or below 1000009, which fits a 32-bit long. */
        if (*value > 100000) return 0;
        c = fgetc(f);
    }
    return 1; /* the single white-space byte after the number is consumed */
}

static int read_pgm(const char *path, gray_image *out) {
    FILE *f = fopen(path, "rb");
    long width = 0, height = 0, maximum = 0;
    /* The operands read the file in order, so they must keep the sequence magic, width, height,
       maximum; a null file stops the chain before the first read. */
    int ok = f != NULL && fgetc(f) == 'P' && fgetc(f) == '5' && next_number(f, &width) &&
             next_number(f, &height) && next_number(f, &maximum) && maximum == 255 && width > 0 &&
             height > 0;
    if (ok) {
        out->width = (int32_t)width;
        out->height = (int32_t)height;
        out->pixels = malloc((size_t)width * (size_t)height);
        ok = out->pixels != NULL &&
             fread(out->pixels, 1, (size_t)width * (size_t)height, f) == (size_t)width * (size_t)height;
    }
    if (f != NULL) fclose(f);
    if (!ok) fprintf(stderr, "%s: not an 8-bit binary PGM image\n", path);
    return ok;
}

static void print_hex(const char *name, const uint8_t *bytes, int32_t length) {
    printf("%s %d", name, (int)length);
    for (int32_t i = 0; i < length; ++i) printf("%s%02x", i % 32 ? "" : "\n  ", bytes[i]);
    printf("\n");
}

static fingerprint_image as_fingerprint(const gray_image *g) {
    fingerprint_image image = {g->width, g->height, 500, 500, 0, 0, 2, g->pixels};
    return image;
}

int main(int argc, char **argv) {
    /* Without arguments two ring images are made, the second with its core moved 4 pixels to the
       right. */
    int count = argc > 1 ? argc - 1 : 2;
    gray_image *images = calloc((size_t)count, sizeof *images);
    if (images == NULL) return 2;
    for (int i = 0; i < count; ++i)
        if (!(argc > 1 ? read_pgm(argv[i + 1], &images[i]) : ring_image(&images[i], 4 * i))) return 2;

    printf("qvmoc %d.%d.%d\n", QVMOC_VERSION_MAJOR, QVMOC_VERSION_MINOR, QVMOC_VERSION_PATCH);
    fingerprint_image enrolled = as_fingerprint(&images[0]);
    /* These variables are printed or released after the call even when enrolment fails, so they
       need defined starting values. */
    uint8_t *header = NULL, *card_template = NULL;
    int32_t header_length = 0, template_length = 0, quality = -1;
    int32_t r = qv_image_to_moc_template(&enrolled, 214748, FORMAT_MOC_TILES, &header, &header_length,
                                         &card_template, &template_length, &quality);
    printf("enrol: result %d quality %d\n", (int)r, (int)quality);
    if (r == QV_OK) {
        print_hex("header", header, header_length);
        print_hex("template", card_template, template_length);
        for (int i = 0; i < count; ++i) {
            fingerprint_image probe = as_fingerprint(&images[i]);
            uint8_t *data = NULL;
            int32_t data_length = 0, score = -1;
            r = qv_image_to_verification_data(&probe, header, header_length, &data, &data_length);
            printf("image %d: verification result %d\n", i + 1, (int)r);
            if (r == QV_OK) print_hex("data", data, data_length);
            qv_free_template(data);
            /* Validation starts from the probe image again, not from data, and runs even if
               building the data failed. */
            r = qv_image_validate_moc_template(&probe, header, header_length, card_template,
                                               template_length, &score);
            printf("image %d: validation result %d score %d\n", i + 1, (int)r, (int)score);
        }
    }
    qv_free_template(header);
    qv_free_template(card_template);
    for (int i = 0; i < count; ++i) free(images[i].pixels);
    free(images);
    return 0;
}
