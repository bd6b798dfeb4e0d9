// Several files replaced as one, as a database commits: before the first
// rename a small journal beside them names each new file's staged name and
// a hard link keeping the old file, and is synced; a "commit" line decides
// the outcome, an "abort" line undoes it.  Whoever finds a journal later
// (the next enrolment of the same prefix, or `enrol --recover`) settles
// it: without "commit" the staged names are removed (all old), with
// "commit" the remaining renames are done (all new), with "abort" the old
// files are put back.  Each step can be repeated, so a crash while
// settling is settled by the next run.
#pragma once
#include <string>
#include <vector>

namespace qvtool {

struct journal_member {
    std::string target;  // last component of the file in the folder
    std::string staged;  // the new file's name until it is renamed
    std::string backup;  // hard link to the old file until the end
};

// What a journal says: its members, whether the list is complete, and the
// lines that decide.
struct journal_state {
    std::vector<journal_member> members;
    bool listed = false, committed = false, aborted = false;
};

// Names for the member `target`: TARGET.<random>.new and TARGET.<random>.old.
journal_member plan_member(const std::string& target);

class pair_journal {
public:
    // Creates NAME in the folder (never over an existing name), writes the
    // members and syncs it and the folder.  Throws file_error; an existing
    // journal is named as an interrupted commit.
    pair_journal(int folder_fd, const std::string& shown_path, const std::string& name, std::vector<journal_member> members);
    // Settles what is on disk when the commit did not finish.
    ~pair_journal();
    pair_journal(const pair_journal&) = delete;
    pair_journal& operator=(const pair_journal&) = delete;

    const std::vector<journal_member>& members() const { return state_.members; }
    // Appends "commit" and syncs it: from here on the new files win.
    void commit();
    // After a failed rename: appends "abort" and puts the old files back
    // (or removes the new ones); throws file_error naming what failed.
    void undo(const std::string& why);
    // Removes the backups and the journal.
    void finish();

private:
    void append(const char* line);
    int folder_fd_;
    std::string shown_path_, name_;
    journal_state state_;  // as written to the journal
    int fd_ = -1;
    bool settled_ = false;
};

enum class settled_outcome { nothing_to_do, completed, undone };

// Settles the journal at `path` left by an interrupted commit.  A journal
// that belongs to another user, or that another qvmoc holds, is refused
// (file_error) and left alone.
settled_outcome settle_journal(const std::string& path);

// True when a journal exists at `path`.
bool journal_exists(const std::string& path);

// Syncs the folder so that renames in it are on disk.
void sync_folder(int folder_fd, const std::string& shown_path);

}  // namespace qvtool
