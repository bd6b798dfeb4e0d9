// Capturing through the real libfprint: its virtual image reader listens on
// a socket in the test's own directory (FP_VIRTUAL_IMAGE), and
// virtual_reader_feed plays the finger, sending each image or reader
// command once the tool has asked for a finger.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "byte_files.h"
#include "image_io.h"
#include "tool_test_support.h"

namespace {

using tool_test::run_result;
using tool_test::run_tool;
using tool_test::scratch_dir;

// Decodes the file first, so a TIFF, a PGM and a PNG of the same picture compare equal although
// their bytes differ.
std::vector<std::uint8_t> pixels_of(const std::string& path) {
    const std::vector<std::uint8_t> file = qvtool::read_file(path, 1u << 24);
    return qvtool::read_image(file.data(), file.size()).pixels;
}

// GoogleTest builds a new fixture object for every test, so each test has its own scratch
// directory, socket and input image.
class VirtualReader : public ::testing::Test {
protected:
    // The variable has to be set before the tool starts, because the child process takes its copy
    // of the environment then.
    void SetUp() override {
        ::setenv("FP_VIRTUAL_IMAGE", socket_path().c_str(), 1);
        const std::string samples = tool_test::sample_dir();
        if (!samples.empty()) {
            // With samples present a real scan is fed; otherwise one is generated below, and
            // genuine_ names the file to send in both cases.
            genuine_ = samples + "/fvc2002-db1b/101_1.tif";
            return;
        }
        genuine_ = dir_ / "finger.pgm";
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // input image.
        ASSERT_EQ(run_tool(dir_, "synth --finger 1 -o finger.pgm").status, 0);
    }
    // The environment belongs to the whole process, so the setting would otherwise reach tests
    // that run later.
    void TearDown() override { ::unsetenv("FP_VIRTUAL_IMAGE"); }

    // The reader's variable and the feeder's command line both take the path from here; the two
    // must agree or the feeder cannot connect.
    std::string socket_path() const { return dir_ / "reader.sock"; }

    // Runs qvmoc while the feeder sends the items, one per prompt.
    run_result run_fed(const std::string& arguments, const std::vector<std::string>& items) {
        const std::string prompts = dir_ / ".stderr";
        std::remove(prompts.c_str());  // no prompt of an earlier run may count
        std::string command = "'" VIRTUAL_READER_FEED "' '" + socket_path() + "' '" + prompts + "'";
        // The items pass through a shell inside single quotes: spaces are fine, but an item must
        // not contain a single quote itself.
        for (const std::string& item : items) command += " '" + item + "'";
        int feed_status = -1;
        // The feeder needs its own thread because run_tool returns only when the tool has ended,
        // and the tool is waiting for the finger meanwhile.
        std::thread feeder([&] { feed_status = std::system(command.c_str()); });
        run_result r = run_tool(dir_, arguments);
        // feed_status is written by the other thread, so it may be read only after the join.
        feeder.join();
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(WIFEXITED(feed_status) && WEXITSTATUS(feed_status) == 0) << "the feeder did not send every item";
        return r;
    }

    scratch_dir dir_;
    std::string genuine_;
};

TEST_F(VirtualReader, CapturedPixelsAreThoseFedAndEnrolmentEqualsEnrolmentOfTheFile) {
    run_result r = run_fed("capture --timeout 20 -o one.pgm", {genuine_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pixels_of(dir_ / "one.pgm"), pixels_of(genuine_));
    EXPECT_NE(r.err.find("place your finger on Virtual image device for debugging"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("states no resolution; the image is taken as 500 dpi"), std::string::npos) << r.err;
    EXPECT_EQ(tool_test::file_mode(dir_ / "one.pgm"), 0600);

    // The second item is the file captured just before, so a saved capture must survive being fed
    // back unchanged. With --count 2 the number goes before the extension: two-1.png, two-2.png.
    r = run_fed("capture --count 2 --timeout 20 -o two.png", {genuine_, dir_ / "one.pgm"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pixels_of(dir_ / "two-1.png"), pixels_of(genuine_));
    EXPECT_EQ(pixels_of(dir_ / "two-2.png"), pixels_of(genuine_));

    r = run_fed("enrol --capture --timeout 20 -o captured", {genuine_});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run_tool(dir_, "enrol '" + genuine_ + "' -o from-file").status, 0);
    // Byte equality also requires enrolment to be deterministic: the same pixels must give the
    // same header and template by either route.
    EXPECT_EQ(tool_test::read_bytes(dir_ / "captured.hdr"), tool_test::read_bytes(dir_ / "from-file.hdr"));
    EXPECT_EQ(tool_test::read_bytes(dir_ / "captured.tpl"), tool_test::read_bytes(dir_ / "from-file.tpl"));
}

TEST_F(VirtualReader, EveryRetryIsNamedAndTheCaptureGoesOn) {
    // The codes are libfprint's FpDeviceRetry values in order: general, too short, centre finger,
    // remove finger.
    const struct {
        int code;
        const char* words;
    } retries[] = {
        {0, "the reader did not get a usable image; place the finger again"},
        {1, "too short: swipe the whole finger, more slowly"},
        {2, "centre the finger on the reader"},
        {3, "remove the finger, then place it again"},
    };
    for (const auto& retry : retries) {
        // Two items make one capture here: the retry uses up the first prompt, and the image
        // answers the second.
        const run_result r = run_fed("capture --timeout 20 -o retried.pgm", {"retry:" + std::to_string(retry.code), genuine_});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("qvmoc: ") + retry.words + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(pixels_of(dir_ / "retried.pgm"), pixels_of(genuine_));
    }
}

TEST_F(VirtualReader, ReaderErrorsExitSixAndWriteNothing) {
    for (int code = 0; code <= 8; ++code) {
        const run_result r = run_fed("capture --timeout 20 -o failed.pgm", {"error:" + std::to_string(code)});
        EXPECT_EQ(r.status, 6) << code << ": " << r.err;
        EXPECT_NE(r.err.find("qvmoc: Virtual image device for debugging: capture failed: "), std::string::npos) << r.err;
        EXPECT_FALSE(tool_test::exists(dir_ / "failed.pgm")) << code;
    }
    // An error in the middle of several captures: none of them is written.
    const run_result r = run_fed("capture --count 2 --timeout 20 -o partial.pgm", {genuine_, "error:4"});
    // The first image arrives intact before the error, so this holds only if the tool keeps its
    // images back until the last one is in.
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_FALSE(tool_test::exists(dir_ / "partial-1.pgm"));
}

TEST_F(VirtualReader, NoFingerTimesOutAndCtrlCCancels) {
    // Run without a feeder, so nothing ever answers the prompt and the half second runs out.
    run_result r = run_tool(dir_, "capture --timeout 0.5 -o none.pgm");
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("no finger on Virtual image device for debugging within 0.5 s"), std::string::npos) << r.err;

    // SIGINT half a second into a capture with a long timeout.
    const std::string command = "cd '" + dir_.path() + "' && timeout --preserve-status -s INT 0.5 " QV_PROGRAM_RUNNER " '" QVMOC_CLI
                                "' capture --timeout 60 -o none.pgm 2>'" + (dir_ / "cancel.err") + "'";
    // --preserve-status makes timeout pass on the tool's own exit status instead of its usual 124.
    // The tool's limit of 60 s is far off, so only the signal can end this run early.
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    // 128 + 2, the shell convention for a program ended by SIGINT (signal 2).
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    EXPECT_NE(tool_test::read_bytes(dir_ / "cancel.err").size(), 0u);
    const std::vector<std::uint8_t> err = tool_test::read_bytes(dir_ / "cancel.err");
    // The message shows that the tool handled the signal itself; a process simply killed by it
    // would print nothing.
    EXPECT_NE(std::string(err.begin(), err.end()).find("qvmoc: capture cancelled"), std::string::npos);
    EXPECT_FALSE(tool_test::exists(dir_ / "none.pgm"));
}

TEST_F(VirtualReader, DevicesListTheReaderAndATooSmallCaptureIsRefused) {
    run_result r = run_tool(dir_, "devices");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0: Virtual image device for debugging (driver virtual_image, swipe, gives images)\n");
    r = run_tool(dir_, "--json devices");
    EXPECT_NE(r.out.find("\"driver\": \"virtual_image\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"images\": true"), std::string::npos) << r.out;

    // No feeder is needed: the number is refused before any prompt, as the exact match on the
    // error output confirms.
    r = run_tool(dir_, "capture --device 1 -o x.pgm");
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "qvmoc: there is no reader 1 (the readers are 0..0)\n");
    r = run_tool(dir_, "capture -o x.tif");
    // Status 2 is a refused command line, unlike the 6 of reader trouble: TIFF can be read as
    // input but is not accepted as an output name.
    EXPECT_EQ(r.status, 2);

    ASSERT_EQ(run_tool(dir_, "synth --size 120x140 -o small.pgm").status, 0);
    // The capture itself succeeds; it is enrolment that refuses the image, 120 being under 129 and
    // 140 under 144, hence status 4 and not 6.
    r = run_fed("enrol --capture --timeout 20 -o small", {dir_ / "small.pgm"});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("gave 120 x 140 pixels; enrol needs at least 129 x 144 pixels at 500 dpi"), std::string::npos)
        << r.err;
    EXPECT_FALSE(tool_test::exists(dir_ / "small.hdr"));
}

TEST(NoReader, DevicesAndCaptureSaySoClearly) {
    scratch_dir dir;
    ::unsetenv("FP_VIRTUAL_IMAGE");
    run_result r = run_tool(dir, "devices");
    // A real reader would make the checks below meaningless, so the test is skipped before any of
    // them runs.
    if (r.out != "no fingerprint readers\n") GTEST_SKIP() << "this machine has a reader: " << r.out;
    // An empty list gives status 1, whereas a capture that needs a reader and finds none gives 6.
    EXPECT_EQ(r.status, 1);
    r = run_tool(dir, "capture -o x.pgm");
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "qvmoc: no fingerprint reader found\n");
    r = run_tool(dir, "enrol --capture -o x");
    EXPECT_EQ(r.status, 6);
    EXPECT_FALSE(tool_test::exists(dir / "x.hdr"));
}

}  // namespace
