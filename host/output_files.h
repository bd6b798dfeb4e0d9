// Where the tool's outputs go.  Headers, templates, verification data and
// feature files are biometric data, and the tool usually runs as root in
// folders other users can write to, so every target is opened once,
// without following a link and without truncating, and what the open
// descriptor is decides how it is written:
//
//  - "-", or any name of the very file that is standard output (or error),
//    same device and inode: written through that descriptor;
//  - a device or FIFO owned by root or by us: written in place through the
//    descriptor opened (a FIFO without a reader is refused at once, never
//    waited for); a socket whose listener runs as root or as us: connected
//    and written; one owned by another user is refused, naming the owner;
//  - anything else (a new name, a regular file, a link to a regular file):
//    the data goes to an unnamed temporary in the target's folder (mode
//    0600; a randomly named one created with O_EXCL where the file system
//    has no unnamed files), is flushed to disk and renamed over the name,
//    through a descriptor of the folder opened once.  The name is replaced,
//    never written through, so a planted link cannot redirect the data.
//
// An empty name, a name ending in '/' and a directory are refused.  No
// temporary survives a failure, SIGINT, SIGTERM or SIGHUP.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "removal_on_signal.h"

namespace qvtool {

struct output_rules {
    bool no_clobber = false;  // refuse to replace an existing file
};

// One output, staged: the target is examined (and a device, FIFO or socket
// opened) and a replaced file's temporary written and synced when the
// object is made; nothing reaches the target before commit.  An output
// never committed leaves nothing behind.  Throws file_error.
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
    friend void commit_outputs(const std::vector<staged_output*>& outputs, const std::string& journal_path);
    enum class target { standard_output, standard_error, in_place, replaced_file };
    void examine();
    void accept_in_place(int fd);
    void connect_socket();
    void write_temporary();
    void write_in_place();
    // Gives the temporary the name `name` in the target's folder.
    void name_temporary(const std::string& name);
    void close_descriptor();

    std::string path_;
    std::vector<std::uint8_t> bytes_;
    output_rules rules_;
    target kind_ = target::replaced_file;
    std::string folder_;   // of a replaced file, as given
    std::string name_;     // its last component
    int folder_fd_ = -1;   // the folder, opened once
    int fd_ = -1;          // the in-place target, or the temporary
    bool unnamed_ = false;  // the temporary has no name yet (O_TMPFILE)
    std::string temporary_;  // the temporary's name in the folder, while it has one
    removal_on_signal temporary_removal_;
};

// Puts the outputs in place, all or none as far as files allow: the writes
// in place come first (a device that fails stops everything before any
// file is renamed), then the renames.  Two or more replaced files (they
// must share a folder) are committed through the journal `journal_path`
// (pair_journal.h; by default FIRST.journal beside the first of them), so
// that even a crash leaves them all old or all new.
// Throws file_error naming the output at fault.
void commit_outputs(const std::vector<staged_output*>& outputs, const std::string& journal_path = "");

// Stages and commits one output.
void write_output(const std::string& path, const std::vector<std::uint8_t>& bytes, const output_rules& rules = {});

// Why the files PREFIX.* cannot be written, or "" when they can: "-", an
// empty prefix, one ending in '/', and one whose folder is (or resolves
// into) /dev, /proc or /sys are refused.
std::string prefix_refusal(const std::string& prefix);

// For tests only: called at the named points of writing an output
// ("examined": the target was opened and examined; "staged": a replaced
// file's temporary is written and synced; "named": a replaced
// file's temporary has its name, just before the rename), so a test can
// change the file system there deterministically.  Null in the tool.
extern void (*output_test_hook)(const char* point, const std::string& path);
// For tests only: false makes temporaries named ones, as on a file system
// without unnamed files.
extern bool output_unnamed_temporaries;

}  // namespace qvtool
