// Helpers of the tool's tests: a scratch directory, running the built
// `qvmoc` binary, and small file utilities.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tool_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool with the arguments (a shell command line tail) in `dir`;
// `wrapper` (e.g. "strace -o log") comes before the tool's path.
run_result run_tool(const scratch_dir& dir, const std::string& arguments, const std::string& wrapper = "");

std::vector<std::uint8_t> read_bytes(const std::string& path);
std::string read_text(const std::string& path);
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool exists(const std::string& path);
// Permission bits of a file (e.g. 0600), -1 when it does not exist.
int file_mode(const std::string& path);
// The directory of the public sample images, or "" when absent.
std::string sample_dir();

}  // namespace tool_test
