/*
 * Lists the fingerprint readers libfprint finds and takes an image from one of them. The
 * constructor fills the device list, and capture uses an index into it to open the reader, wait
 * for a finger and copy the image out. A timer and a SIGINT source act on the wait through one
 * cancellable, each leaving a flag that tells afterwards why the wait ended. Guards undo the
 * set-up on every way out, and failures leave capture as a capture_error with a fault kind.
 */
#include "capture/fprint_reader.h"

#include <fprint.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

namespace qvtool {

namespace {

std::string retry_words(int code) {
    switch (code) {
    case FP_DEVICE_RETRY_TOO_SHORT: return "too short: swipe the whole finger, more slowly";
    case FP_DEVICE_RETRY_CENTER_FINGER: return "centre the finger on the reader";
    case FP_DEVICE_RETRY_REMOVE_FINGER: return "remove the finger, then place it again";
    default: return "the reader did not get a usable image; place the finger again";
    }
}

// What a GError says, in a line, owned here.
std::string error_text(const GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// libfprint logs its own progress and warnings (e.g. "No minutiae found"
// before a retry); the retry reaches the user in words, so only its
// critical messages are shown.
void library_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    // The level is a set of bits that may carry flags beside the severity, so it is tested with a
    // mask and not compared.
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) g_log_default_handler(domain, level, message, nullptr);
}

// Shared by the two callbacks and capture. Cancelling looks the same to libfprint whatever caused
// it, so the flags record the cause; each is set before the cancel.
struct cancel_flags {
    GCancellable* cancellable = nullptr;
    bool timed_out = false;
    bool interrupted = false;
};

gboolean on_timeout(gpointer data) {
    auto* flags = static_cast<cancel_flags*>(data);
    flags->timed_out = true;
    g_cancellable_cancel(flags->cancellable);
    // The timer fires once and removes itself, which is why the guard in capture has to look it up
    // before destroying it.
    return G_SOURCE_REMOVE;
}

gboolean on_interrupt(gpointer data) {
    auto* flags = static_cast<cancel_flags*>(data);
    flags->interrupted = true;
    g_cancellable_cancel(flags->cancellable);
    // The source stays installed, so a second Ctrl-C during the wind-down is caught too, and the
    // guard can remove it by its id.
    return G_SOURCE_CONTINUE;
}

// A GLib reference released when it goes out of scope.
template <typename T>
struct glib_ref {
    T* p = nullptr;
    ~glib_ref() {
        if (p != nullptr) g_object_unref(p);
    }
};

struct error_ref {
    GError* p = nullptr;
    ~error_ref() { g_clear_error(&p); }
};

}  // namespace

// Applies to the whole process, and to log domains that have no handler of their own.
void hush_library_log() { g_log_set_default_handler(library_log, nullptr); }

struct fprint_session::state {
    FpContext* context = nullptr;
    GPtrArray* devices = nullptr;  // owned by the context
};

// Every device is entered, also one that gives no images, so that an index into devices_ is the
// same index in the libfprint array. Leaving one out here would make capture open the wrong
// reader.
fprint_session::fprint_session() : state_(std::make_unique<state>()) {
    state_->context = fp_context_new();
    if (state_->context == nullptr) throw capture_error("libfprint cannot start", capture_fault::reader);
    state_->devices = fp_context_get_devices(state_->context);
    if (state_->devices == nullptr) return;
    for (guint i = 0; i < state_->devices->len; ++i) {
        FpDevice* device = FP_DEVICE(g_ptr_array_index(state_->devices, i));
        reader_device d;
        const char* name = fp_device_get_name(device);
        const char* driver = fp_device_get_driver(device);
        // The library's strings may be null, which std::string must not be built from.
        d.name = name != nullptr ? name : "";
        d.driver = driver != nullptr ? driver : "";
        d.swipe = fp_device_get_scan_type(device) == FP_SCAN_TYPE_SWIPE;
        d.images = fp_device_has_feature(device, FP_DEVICE_FEATURE_CAPTURE);
        devices_.push_back(d);
    }
}

fprint_session::~fprint_session() {
    // This also ends the life of the borrowed device array, so no device may be used after it.
    if (state_->context != nullptr) g_object_unref(state_->context);
}

// Refuses a bad index or a reader without images before touching the device, then opens it and
// loops until an image arrives or the wait ends. Locals are destroyed in reverse order: the device
// is closed first, then the sources go, and last the flags and the cancellable they point to.
captured_image fprint_session::capture(std::size_t index, double timeout_seconds, const capture_prompt& prompt) {
    if (devices_.empty()) throw capture_error("no fingerprint reader found", capture_fault::no_reader);
    if (index >= devices_.size())
        throw capture_error("there is no reader " + std::to_string(index) + " (the readers are 0.." +
                                std::to_string(devices_.size() - 1) + ")",
                            capture_fault::no_reader);
    const reader_device& about = devices_[index];
    if (!about.images)
        throw capture_error(about.name + " gives no images (it compares fingers on the chip)", capture_fault::no_images);
    FpDevice* device = FP_DEVICE(g_ptr_array_index(state_->devices, index));

    glib_ref<GCancellable> cancellable{g_cancellable_new()};
    cancel_flags flags;
    flags.cancellable = cancellable.p;
    // Both sources live on the default main context, which libfprint's
    // synchronous calls run while they wait.
    // GLib resets SIGINT to its default once its source goes; the caller's
    // own handler (an interpreter's, say) is put back instead.
    struct sigaction caller_sigint {};
    ::sigaction(SIGINT, nullptr, &caller_sigint);
    // The timer counts milliseconds, so 2.5 s becomes 2500. It is armed once, before the device is
    // opened, so the limit covers opening and all retries together.
    const guint timer = g_timeout_add(static_cast<guint>(timeout_seconds * 1000), on_timeout, &flags);
    const guint interrupt = g_unix_signal_add(SIGINT, on_interrupt, &flags);
    struct sources_guard {
        guint timer, interrupt;
        struct sigaction caller_sigint;
        ~sources_guard() {
            // A source that already ran and removed itself is gone.
            GSource* t = g_main_context_find_source_by_id(nullptr, timer);
            if (t != nullptr) g_source_destroy(t);
            // The caller's handler is restored after this removal, since the removal resets SIGINT
            // and would overwrite it.
            g_source_remove(interrupt);
            ::sigaction(SIGINT, &caller_sigint, nullptr);
        }
    } guard{timer, interrupt, caller_sigint};

    // Builds the error for the caller to throw. The flags come before the library's text, and an
    // interrupt before a timeout, so a user who cancelled late is still told of a cancellation.
    const auto ended = [&](const std::string& what) -> capture_error {
        if (flags.interrupted) return capture_error("capture cancelled", capture_fault::cancelled);
        if (flags.timed_out) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", timeout_seconds);
            return capture_error("no finger on " + about.name + " within " + seconds + " s", capture_fault::timed_out);
        }
        return capture_error(about.name + ": " + what, capture_fault::reader);
    };

    {
        error_ref error;
        // Thrown before the close guard exists, so a device that did not open is not closed.
        if (!fp_device_open_sync(device, cancellable.p, &error.p)) throw ended("cannot open: " + error_text(error.p));
    }
    struct close_guard {
        FpDevice* device;
        // Closes without the cancellable, which may already be cancelled and would then get in the
        // way of closing.
        ~close_guard() { fp_device_close_sync(device, nullptr, nullptr); }
    } closer{device};

    for (;;) {
        prompt("place your finger on " + about.name);
        error_ref error;
        glib_ref<FpImage> image{fp_device_capture_sync(device, TRUE, cancellable.p, &error.p)};
        if (image.p != nullptr) {
            captured_image out;
            out.device = about.name;
            out.ppmm = fp_image_get_ppmm(image.p);
            gsize length = 0;
            const guchar* data = fp_image_get_data(image.p, &length);
            const guint width = fp_image_get_width(image.p), height = fp_image_get_height(image.p);
            // One byte per pixel is expected: 256 x 360 needs 92160 bytes. The cast makes the
            // product as wide as gsize before it is compared.
            if (data == nullptr || width == 0 || height == 0 || length != static_cast<gsize>(width) * height)
                throw capture_error(about.name + " gave an image of " + std::to_string(length) + " bytes for " +
                                        std::to_string(width) + " x " + std::to_string(height) + " pixels",
                                    capture_fault::reader);
            try {
                // The size limit's image_error is turned into a capture_error, so callers have one
                // type to catch for a bad reader image.
                check_image_size(width, height);
            } catch (const image_error& e) {
                throw capture_error(about.name + ": " + e.what(), capture_fault::reader);
            }
            out.image.width = width;
            out.image.height = height;
            // The pixels belong to the FpImage, which is released on return, so they are copied.
            out.image.pixels.assign(data, data + length);
            return out;
        }
        // A retry asks for another placement, unless a flag is set: the cancellable would then
        // still be cancelled, and the next attempt could not wait for a finger.
        if (error.p != nullptr && error.p->domain == FP_DEVICE_RETRY && !flags.interrupted && !flags.timed_out) {
            prompt(retry_words(error.p->code));
            continue;
        }
        throw ended("capture failed: " + error_text(error.p));
    }
}

}  // namespace qvtool
