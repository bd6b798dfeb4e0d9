// Wiping: the context overwrites its image and feature buffers itself
// before releasing them, every other buffer the library frees goes through
// the wiping release, and only buffers handed to the caller are freed
// unwiped (by qv_free_template).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "assess/quality.h"
#include "common/allocation.h"
#include "common/feature_context.h"
#include "extract/extract_minutiae.h"
#include "interface/image_intake.h"
#include "reliability_calls.h"

namespace {

using namespace qv_reliability;

// Records, for every release on this thread, whether the buffer was all
// zeros before the allocator's own wipe, whether that wipe follows, and
// whether the buffer was all zeros after it, just before the memory is freed.
class release_recorder {
public:
    struct release {
        // The observer callbacks fill these in two steps: on_release sets the first two, and the
        // last stays false unless on_wiped later reports the same address.
        bool zero;
        bool wiped_by_release;
        bool zero_when_freed;
    };
    // Members are initialised in declaration order, so releases and observer_ are complete before
    // the initialiser of previous_ installs the observer. Moving previous_ up would register an
    // observer that is not yet filled in.
    release_recorder()
        : observer_{nullptr, nullptr, &on_release, this, &on_wiped}, previous_(qv::set_allocation_observer(&observer_)) {}
    // Puts the earlier observer back, so recorders must end in the reverse order of their
    // creation, as nested scopes do.
    ~release_recorder() { qv::set_allocation_observer(previous_); }
    // Keyed by address. If the allocator reuses an address while the recorder lives, the later
    // release replaces the earlier entry.
    std::map<const void*, release> releases;

private:
    static bool all_zero(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        return std::all_of(b, b + n, [](std::uint8_t v) { return v == 0; });
    }
    static void on_release(const void* p, std::size_t n, bool wiped, void* self) {
        static_cast<release_recorder*>(self)->releases[p] = {all_zero(p, n), wiped, false};
    }
    static void on_wiped(const void* p, std::size_t n, bool, void* self) {
        // at() rather than [] because on_release must already have made the entry; a wipe reported
        // for an unknown address throws instead of creating a record with false flags.
        static_cast<release_recorder*>(self)->releases.at(p).zero_when_freed = all_zero(p, n);
    }
    // Holds this as its callback argument and is registered by address, so a recorder must stay
    // where it was built.
    qv::allocation_observer observer_;
    const qv::allocation_observer* previous_;
};

TEST(ReliabilityWipe, ContextOverwritesImageAndFeaturesBeforeRelease) {
    const fingerprint_image record = first_impression().record();
    qv::feature_context* context = nullptr;
    ASSERT_EQ(qv::intake_image(&record, &context), QV_OK);
    std::int32_t quality = 0;
    ASSERT_EQ(qv::assess_quality(context, &quality, nullptr, nullptr), QV_OK);
    ASSERT_EQ(qv::extract_minutiae(context), QV_OK);
    // The addresses are taken now because destroy_context sets the pointer to null, after which
    // the fields cannot be reached.
    const void* buffers[] = {context->gray, context->ridge_map, context->ridge_bits, context->minutiae};
    const char* names[] = {"gray image", "ridge map", "ridge bits", "minutia list"};
    for (const void* b : buffers) ASSERT_NE(b, nullptr) << "a finger gives every feature buffer";

    // Installed only after the features exist, so the map holds the releases of destroy_context
    // and none from the earlier steps.
    release_recorder recorder;
    ASSERT_EQ(qv::destroy_context(&context), QV_OK);
    EXPECT_EQ(context, nullptr);
    for (int i = 0; i < 4; ++i) {
        const auto it = recorder.releases.find(buffers[i]);
        ASSERT_NE(it, recorder.releases.end()) << names[i] << " not released";
        // zero is sampled before the allocator's wipe, so it is true only if the buffer was
        // cleared earlier; the release's own wipe could not make this pass.
        EXPECT_TRUE(it->second.zero) << names[i] << " not overwritten by the context";
        EXPECT_TRUE(it->second.wiped_by_release) << names[i];
    }
}

TEST(ReliabilityWipe, ExportsFreeEverythingButTheirOutputsThroughTheWipingRelease) {
    const enrolment tile = enrol(first_impression(), false);
    ASSERT_EQ(tile.result, QV_OK);
    const bytes header = tile.header, moc_template = tile.moc_template;
    struct path {
        const char* name;
        // Number of buffers the call hands to the caller, which must be exactly what is still
        // allocated when it returns.
        std::size_t outputs;
        std::function<void(std::vector<std::uint8_t*>*)> call;
    };
    const fingerprint_image image = second_impression().record(3);
    const bytes orientation = orientation_header();
    const path paths[] = {
        {"enrolment with quality", 2,
         [&](std::vector<std::uint8_t*>* out) {
             std::uint8_t *h = nullptr, *t = nullptr;
             std::int32_t hl = 0, tl = 0, q = 0;
             EXPECT_EQ(qv_image_to_moc_template(&image, FAR_ONE_IN_10000, FORMAT_MOC_TILES, &h, &hl, &t, &tl, &q), QV_OK);
             *out = {h, t};
         }},
        {"verification, tile header", 1,
         [&](std::vector<std::uint8_t*>* out) {
             std::uint8_t* d = nullptr;
             std::int32_t dl = 0;
             EXPECT_EQ(qv_image_to_verification_data(&image, header.data(), static_cast<std::int32_t>(header.size()), &d, &dl), QV_OK);
             *out = {d};
         }},
        {"verification, orientation header", 1,
         [&](std::vector<std::uint8_t*>* out) {
             std::uint8_t* d = nullptr;
             std::int32_t dl = 0;
             EXPECT_EQ(qv_image_to_verification_data(&image, orientation.data(), static_cast<std::int32_t>(orientation.size()), &d, &dl), QV_OK);
             *out = {d};
         }},
        {"validation", 0,
         [&](std::vector<std::uint8_t*>*) {
             std::int32_t score = 0;
             EXPECT_EQ(qv_image_validate_moc_template(&image, header.data(), static_cast<std::int32_t>(header.size()),
                                                      moc_template.data(), static_cast<std::int32_t>(moc_template.size()), &score),
                       QV_OK);
         }},
    };
    for (const path& p : paths) {
        SCOPED_TRACE(p.name);
        std::vector<std::uint8_t*> outputs;
        {
            // The tracker lives only for the call, so live() counts what this path left behind,
            // and it is gone before the recorder below is installed.
            qv_test::allocation_tracker tracker;
            p.call(&outputs);
            EXPECT_EQ(tracker.unwiped_releases(), 0u) << "a buffer freed without the wipe";
            EXPECT_EQ(tracker.unzeroed_after_wipe(), 0u) << "a buffer freed with bytes left after the wipe";
            // Keeps the two checks above from passing for want of data: at least one freed buffer
            // must have held non-zero bytes before its wipe.
            EXPECT_GT(tracker.dirty_releases(), 0u) << "no buffer for the wipe to clear";
            EXPECT_EQ(tracker.live(), p.outputs);
            EXPECT_GT(tracker.releases(), 0u);
        }
        // The caller's buffers are released as they are, by design.
        release_recorder recorder;
        for (std::uint8_t* b : outputs) {
            ASSERT_NE(b, nullptr);
            qv_free_template(b);
            // The address is used only as a key here; the memory is already freed.
            EXPECT_FALSE(recorder.releases.at(b).wiped_by_release);
        }
    }
}

TEST(ReliabilityWipe, ReleaseWipesAndCallerReleaseDoesNot) {
    release_recorder recorder;
    // Both buffers are live together, so their addresses differ and each gets its own record.
    auto* a = static_cast<std::uint8_t*>(qv::qv_allocate(64));
    auto* b = static_cast<std::uint8_t*>(qv::qv_allocate(64));
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // A non-zero fill, so that a buffer found all zero later can only have been wiped.
    std::memset(a, 0xA5, 64);
    std::memset(b, 0xA5, 64);
    qv::qv_release(a);
    qv_free_template(b);
    EXPECT_TRUE(recorder.releases.at(a).wiped_by_release);
    EXPECT_FALSE(recorder.releases.at(a).zero);
    EXPECT_TRUE(recorder.releases.at(a).zero_when_freed) << "the release left the bytes in memory";
    EXPECT_FALSE(recorder.releases.at(b).wiped_by_release);
    EXPECT_FALSE(recorder.releases.at(b).zero_when_freed) << "the caller's release is not the wiping one";
}

}  // namespace
