#include "tool_test_support.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tool_test {

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvmoc-tool-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// After the tests of a program, /dev/null must still be the null device: a
// tool writing over it would break every program run after it.
class null_device_check : public ::testing::Environment {
public:
    void TearDown() override {
        struct stat st {};
        // lstat does not follow links, so a symbolic link put in place of the device fails the
        // check too.
        ASSERT_EQ(::lstat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3)
            << "/dev/null is no longer the null device";
    }
};
// Registered during static initialisation, before the tests run; googletest takes ownership of the
// object.
const auto* const null_device_registered = ::testing::AddGlobalTestEnvironment(new null_device_check);

}  // namespace

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

run_result run_tool(const scratch_dir& dir, const std::string& arguments, const std::string& wrapper) {
    const std::string out = dir / ".stdout", err = dir / ".stderr";
    // A cross build's tool runs under its emulator, after any wrapper.
    const std::string command = "cd '" + dir.path() + "' && " + wrapper + " " QV_PROGRAM_RUNNER " '" QVMOC_CLI "' " +
                                arguments + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    run_result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read_text(out);
    result.err = read_text(err);
    return result;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    const std::string text = read_text(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
    struct stat st {};
    // A dangling symbolic link counts as existing here, whereas file_mode follows links.
    return ::lstat(path.c_str(), &st) == 0;
}

int file_mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

std::string sample_dir() {
    // QV_DATA_DIR, when set, names the sample images' root, as for the library's tests.
    const char* env = std::getenv("QV_DATA_DIR");
    // An empty variable counts as unset.
    const std::string dir = env != nullptr && *env != '\0' ? env : QV_SOURCE_DIR "/../shared/data";
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

}  // namespace tool_test
