// Where the tool's outputs go.  Headers, templates, verification data and
// feature files are biometric data, and the tool usually runs as root, so
// an output is written in one of three ways, chosen by what the target is:
//
//  - "-", or another name of the file that is standard output (or error):
//    written through that descriptor;
//  - an existing device, FIFO or socket (or a symlink to one, such as
//    /dev/stdout): opened and written in place, never renamed over;
//  - a new or existing regular file: written to a new temporary file in the
//    same directory (mode 0600, created with O_EXCL, never through a planted
//    name), flushed to disk and renamed over the target, so either the
//    complete file appears or the old one stays.
//
// An empty name, a name ending in '/' and a directory are refused.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvtool {

struct output_rules {
    bool no_clobber = false;  // refuse to replace an existing regular file
};

// One output, staged: a regular target's temporary is written and synced
// when the object is made; nothing reaches the target before commit.  An
// output never committed leaves no temporary behind.  Throws file_error.
class staged_output {
public:
    staged_output(const std::string& path, const std::vector<std::uint8_t>& bytes, const output_rules& rules);
    ~staged_output();
    staged_output(const staged_output&) = delete;
    staged_output& operator=(const staged_output&) = delete;

    const std::string& path() const { return path_; }
    bool to_standard_output() const { return kind_ == target::standard_output; }
    bool in_place() const { return kind_ != target::replaced_file; }

private:
    friend void commit_outputs(const std::vector<staged_output*>& outputs);
    enum class target { standard_output, standard_error, in_place, replaced_file };
    void write_in_place();
    std::string path_;
    std::vector<std::uint8_t> bytes_;
    output_rules rules_;
    target kind_ = target::replaced_file;
    std::string temporary_;  // of a replaced file, until committed
    bool existed_ = false;   // the regular target was there before
};

// Puts the outputs in place, all or none as far as files allow: the writes
// in place come first (a device that fails stops everything before any
// file is renamed), then the renames; should a rename fail, the targets
// already renamed get their old contents back (or are removed when they
// were new).  Throws file_error naming the output at fault.
void commit_outputs(const std::vector<staged_output*>& outputs);

// Stages and commits one output.
void write_output(const std::string& path, const std::vector<std::uint8_t>& bytes, const output_rules& rules = {});

}  // namespace qvtool
