/* Enrols a generated fingerprint-like image, verifies and validates it,
 * and prints what comes back.  Plain C against the public header only.
 * Exits with 1 when a call fails or the image does not match itself. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "qvmoc.h"

/* Ridges as rings around an off-centre core, 9 pixels apart. */
static uint8_t *make_image(int width, int height, double shift) {
    /* The caller frees the buffer. Widening both sides before multiplying keeps the product out of
       int arithmetic. */
    uint8_t *pixels = malloc((size_t)width * (size_t)height);
    if (pixels == NULL) return NULL;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            /* For a 300 x 360 image with no shift the core lies at column 135, row 144. */
            double dx = x - width * 0.45 - shift, dy = y - height * 0.4;
            double r = sqrt(dx * dx + dy * dy);
            /* The cosine keeps v between 28 and 228, so the cast to a byte cannot overflow: 228 at
               the core, 28 at radius 4.5, 228 again at 9. */
            double v = 128.0 + 100.0 * cos(2.0 * 3.14159265358979 * r / 9.0);
            pixels[(size_t)y * (size_t)width + (size_t)x] = (uint8_t)v;
        }
    return pixels;
}

static void print_bytes(const char *name, const uint8_t *p, int32_t n) {
    printf("%s: %d bytes", name, (int)n);
    /* Shows at most the first 12 bytes; the dots after them mark a longer string. */
    for (int32_t i = 0; i < n && i < 12; ++i) printf(" %02X", p[i]);
    printf("%s\n", n > 12 ? " ..." : "");
}

int main(void) {
    fingerprint_image image = {300, 360, 500, 500, 0, 0, 2, NULL};
    uint8_t *pixels = make_image(image.width, image.height, 0.0);
    if (pixels == NULL) return 2;
    image.pixels = pixels;

    uint8_t *header = NULL, *moc_template = NULL, *data = NULL;
    int32_t header_length = 0, template_length = 0, data_length = 0, quality = 0, score = 0;
    /* Failures are collected here instead of returning early, so the clean-up at the end is
       reached. */
    int failed = 0;
    int32_t r = qv_image_to_moc_template(&image, 214748, FORMAT_MOC_TILES, &header, &header_length,
                                         &moc_template, &template_length, &quality);
    printf("enrolment: result %d, quality %d\n", (int)r, (int)quality);
    if (r != QV_OK) {
        failed = 1;
    } else {
        print_bytes("  enrolment header", header, header_length);
        print_bytes("  card template", moc_template, template_length);

        r = qv_image_to_verification_data(&image, header, header_length, &data, &data_length);
        printf("verification: result %d\n", (int)r);
        if (r == QV_OK) print_bytes("  verification data", data, data_length);
        /* An empty result counts as a failure even when the call reports success. */
        if (r != QV_OK || data_length == 0) failed = 1;

        /* Compares the image itself with the template, so it does not need the verification data
           and runs even if that step failed. */
        r = qv_image_validate_moc_template(&image, header, header_length, moc_template,
                                           template_length, &score);
        printf("validation: result %d, score %d (%s)\n", (int)r, (int)score,
               score > 0 ? "match" : "no match");
        /* The image must match its own enrolment. */
        if (r != QV_OK || score == 0) failed = 1;
    }
    /* The library's buffers go back through its own function; the pixels came from malloc and go
       to free. */
    qv_free_template(header);
    qv_free_template(moc_template);
    qv_free_template(data);
    free(pixels);
    if (failed) fprintf(stderr, "enrol_and_verify: failed\n");
    return failed;
}
