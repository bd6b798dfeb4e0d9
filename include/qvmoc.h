/*
 * qvmoc - fingerprint features for match-on-card biometrics.
 *
 * The host holds a 500-dpi, 8-bit gray fingerprint image; the smart card
 * stores the enrolled reference and compares fingerprints itself.  This
 * library does the host-side image work:
 *
 *   qv_image_to_moc_template       image -> card template + enrolment header
 *   qv_image_to_verification_data  image + header -> data sent to the card
 *   qv_image_validate_moc_template image + header + template -> card's score
 *   qv_free_template               release any buffer returned above
 *
 * Every call is independent and thread-safe; the library keeps no state
 * between calls and needs no initialisation.
 *
 * Rejected arguments.  A function given a null pointer where it needs one
 * (the image, or an output pointer: header, header_length, template_out,
 * template_length; data, data_length; score), a wrong format code, or an
 * image record that describes no readable image (negative width or height,
 * width x height beyond 32 bits, null pixels with a non-zero area) returns
 * QV_ERR_BAD_ARGUMENT and leaves every output untouched, so outputs that
 * were never initialised stay so.  Once those checks pass, the outputs are
 * set to NULL / 0 (quality and score to 0) before anything else, and every
 * later failure (an unsupported far_value, a null or too-short header or
 * template, an image too small, no memory, ...) leaves them NULL / 0.
 */
#ifndef QVMOC_H
#define QVMOC_H

#include <stdint.h>

/* The library's version; the build reads its own version from here. */
#define QVMOC_VERSION_MAJOR 0
#define QVMOC_VERSION_MINOR 1
#define QVMOC_VERSION_PATCH 0

#if defined(_WIN32)
#  if defined(QVMOC_BUILDING_DLL)
#    define QV_API __declspec(dllexport)
#  elif defined(QVMOC_STATIC)
#    define QV_API
#  else
#    define QV_API __declspec(dllimport)
#  endif
#  define QV_CALL __cdecl
#else
#  if defined(QVMOC_BUILDING_DLL)
#    define QV_API __attribute__((visibility("default")))
#  else
#    define QV_API
#  endif
#  define QV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes.  Every function returns one of these. */
#define QV_OK                 0  /* success */
#define QV_ERR_WRONG_SIZE     1  /* raw template or raw verification data of the wrong size */
#define QV_ERR_NO_DATA        3  /* TLV reader given no data; template weights both 0 */
#define QV_ERR_MALFORMED      4  /* malformed header, template or verification data */
#define QV_ERR_NO_MEMORY      9  /* an allocation failed */
#define QV_ERR_WRONG_PREFIX  11  /* template or verification data without its leading bytes */
#define QV_ERR_UNSUPPORTED   13  /* unsupported rate, header version, pair format or template version */
#define QV_ERR_BAD_ARGUMENT  14  /* null pointer, wrong format code, too-short input, image too small */

/* The only format code the enrolment accepts. */
#define FORMAT_MOC_TILES 0x18002

/* The caller's image.  Fields in this order; 32 bytes on a 32-bit target. */
typedef struct fingerprint_image {
    int32_t width;            /* pixels per row */
    int32_t height;           /* number of rows */
    int32_t x_dpi;            /* recorded only; the pipelines assume 500 dpi */
    int32_t y_dpi;            /* recorded only */
    int32_t reserved_a;       /* ignored */
    int32_t reserved_b;       /* ignored */
    int32_t finger_position;  /* 1..5 right thumb..little, 6..10 left; else unknown */
    const uint8_t *pixels;    /* width x height gray values, top row first, 0 = black */
} fingerprint_image;

#if defined(__cplusplus)
static_assert(sizeof(void *) != 4 || sizeof(fingerprint_image) == 32,
              "fingerprint_image must be 32 bytes on a 32-bit target");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(void *) != 4 || sizeof(fingerprint_image) == 32,
               "fingerprint_image must be 32 bytes on a 32-bit target");
#endif

/*
 * Enrolment.  image: the finger to enrol (not modified).  far_value: the
 * accepted false-match rate times 2147483647 (21474836 = 1 in 100; values
 * below 2147 give QV_ERR_UNSUPPORTED).  format: FORMAT_MOC_TILES.
 * On success *header / *template_out receive buffers owned by the caller
 * (release with qv_free_template) and their lengths.  quality may be NULL;
 * otherwise it receives the image quality 0..100 (0 unless well placed).
 * On failure the outputs are NULL / 0; a rejected argument (see above)
 * leaves them untouched.
 */
QV_API int32_t QV_CALL qv_image_to_moc_template(
    const fingerprint_image *image, int32_t far_value, int32_t format,
    uint8_t **header, int32_t *header_length,
    uint8_t **template_out, int32_t *template_length,
    int32_t *quality);

/*
 * Verification.  header / header_length: the enrolment header as enrolment
 * returned it.  On success *data receives a caller-owned buffer (release
 * with qv_free_template) of *data_length bytes; a length of 0 means that
 * the image gave nothing to compare (no finger, or reference not found).
 * Even then *data is a buffer of its own (of length 0): release it whatever
 * the length, since freeing it only when *data_length > 0 leaks it.
 */
QV_API int32_t QV_CALL qv_image_to_verification_data(
    const fingerprint_image *image,
    const uint8_t *header, int32_t header_length,
    uint8_t **data, int32_t *data_length);

/*
 * Host-side validation: runs the card's comparison of the image with the
 * stored template.  *score receives 0 (no match) or 51..100 (match).
 */
QV_API int32_t QV_CALL qv_image_validate_moc_template(
    const fingerprint_image *image,
    const uint8_t *header, int32_t header_length,
    const uint8_t *template_data, int32_t template_length,
    int32_t *score);

/* Releases a buffer returned by the functions above; NULL is accepted.
 * Always returns QV_OK. */
QV_API int32_t QV_CALL qv_free_template(uint8_t *buffer);

#ifdef __cplusplus
}
#endif

#endif /* QVMOC_H */
