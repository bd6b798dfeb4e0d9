/*
 * Writes a run's rows to two .part files and, on resume, reads them back to find where the earlier
 * run stopped. Threads hand in probes through add() in whatever order they finish; the rows wait
 * in a map until next_place_ reaches them, and flush_ready() then writes them, notes them in the
 * record and counts them. A run ends with pause(), which leaves the .part files, or finish(),
 * which renames them. add(), recorded(), pause() and finish() take the same mutex.
 */
#include "record_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvtool {

namespace {

std::string part_of(const std::string& path) { return path + ".part"; }

[[noreturn]] void fail(const std::string& path, const std::string& what) { throw evaluation_error(path + ": " + what); }

// A new file of our own: an old .part (or a planted link) is removed, not
// followed, and the name is created afresh.
std::FILE* create_part(const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) fail(path, std::strerror(errno));
    // O_EXCL makes the open fail if the name has come back since the unlink, instead of writing
    // into a file made by someone else.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail(path, std::strerror(errno));
    std::FILE* f = fdopen(fd, "w");
    if (f == nullptr) close(fd), fail(path, std::strerror(errno));
    return f;
}

// An interrupted run's file: a regular file of ours, never through a link.
int open_part(const std::string& path) {
    // Opened for reading and writing, because the constructor reads the rows through this
    // descriptor and continue_at then truncates and extends the file through it.
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail(path, errno == ENOENT ? std::string("no interrupted run to resume here (run without --resume)") : std::strerror(errno));
    struct stat st {};
    // Asked of the open descriptor, not of the path, so the file checked is the file used.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        close(fd), fail(path, "not a regular file of this user's; start again without --resume");
    return fd;
}

std::FILE* continue_at(int fd, off_t length, const std::string& path) {
    // Reading has moved the position past the kept part, so cutting the file is not enough:
    // without the seek, new rows would start beyond its end and leave a hole.
    if (ftruncate(fd, length) != 0 || lseek(fd, length, SEEK_SET) != length) close(fd), fail(path, std::strerror(errno));
    // Unlike fopen, fdopen does not truncate with "w"; the kept rows stay.
    std::FILE* f = fdopen(fd, "w");
    if (f == nullptr) close(fd), fail(path, std::strerror(errno));
    return f;
}

void write_text(std::FILE* f, const std::string& text, const std::string& path) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) fail(path, std::strerror(errno));
}

void sync_and_close(std::FILE** f, const std::string& path) {
    if (*f == nullptr) return;
    // fflush hands the stdio buffer to the system and fsync puts it on disk, so they must run in
    // this order.
    const bool ok = std::fflush(*f) == 0 && fsync(fileno(*f)) == 0;
    // Saved here because fclose may overwrite errno.
    const int error = errno;
    std::fclose(*f);
    *f = nullptr;
    if (!ok) fail(path, std::strerror(error));
}

}  // namespace

// Keeps the record pointer and writes through it later, so the record must outlive the stream.
// done_ has one flag per planned comparison, in the plan's order.
record_stream::record_stream(const std::string& prefix, evaluation_record* record, bool resume)
    : prefix_(prefix), record_(record), done_(record->plan.comparisons.size(), 0) {
    const std::string csv_path = part_of(prefix + ".csv"), jsonl_path = part_of(prefix + ".records.jsonl");
    if (!resume) {
        csv_ = create_part(csv_path);
        jsonl_ = create_part(jsonl_path);
        write_text(csv_, csv_header(*record), csv_path);
        return;
    }
    // The comparisons of each probe in this run, to know which probes the
    // interrupted run finished.
    std::map<std::size_t, std::size_t> per_probe;
    for (std::size_t i = 0; i < record->present.size(); ++i)
        if (record->present[i]) ++per_probe[record->plan.comparisons[i].probe];

    const int csv_fd = open_part(csv_path);
    const std::string header = csv_header(*record);
    // kept is the CSV length up to the last complete probe and wanted_lines the number of JSONL
    // lines that belong to it. The batch counters hold the same for the probe being read, until it
    // proves complete.
    std::size_t kept = 0, wanted_lines = 0, batch_rows = 0, batch_wanted = 0;
    std::size_t batch_probe = SIZE_MAX;
    std::vector<std::pair<std::size_t, comparison_outcome>> batch;
    // The file is read a block at a time (a large run's CSV is gigabytes);
    // a line goes once it is whole, and a row cut short stays unread.  The
    // blocks are small enough that a short run's records cross several.
    std::string pending;
    std::size_t pending_at = 0;  // file offset of pending[0]
    bool header_seen = false;
    char buffer[1 << 12];
    for (;;) {
        const ssize_t got = read(csv_fd, buffer, sizeof buffer);
        if (got < 0) close(csv_fd), fail(csv_path, std::strerror(errno));
        if (got == 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t at = 0;
        if (!header_seen) {
            // The header may arrive over several reads; until it is whole, nothing is taken out of
            // pending.
            if (pending.size() < header.size()) continue;
            if (pending.compare(0, header.size(), header) != 0) break;
            header_seen = true;
            at = kept = header.size();
        }
        for (std::size_t end; (end = pending.find('\n', at)) != std::string::npos;) {
            const csv_row_fields row = parse_csv_row(pending.substr(at, end - at), record->levels.size(), csv_path);
            at = end + 1;
            // The range test comes first because it guards the two lookups after it.
            if (row.index >= done_.size() || !record->present[row.index] || done_[row.index])
                close(csv_fd), fail(csv_path, "row " + std::to_string(row.index) + " does not belong to this run");
            const std::size_t probe = record->plan.comparisons[row.index].probe;
            if (probe != batch_probe) batch.clear(), batch_rows = batch_wanted = 0, batch_probe = probe;
            batch.emplace_back(row.index, row.outcome);
            ++batch_rows;
            batch_wanted += record_wanted(record->records, row.outcome) ? 1 : 0;
            // A probe counts once it has as many rows as this run plans for it. If the file ends
            // with 2 rows of a probe that needs 3, neither is noted, kept stays before them and
            // the probe is compared again.
            if (batch_rows == per_probe[probe]) {
                for (const auto& [index, outcome] : batch) {
                    record->note(index, outcome);
                    done_[index] = 1;
                }
                recorded_ += batch.size();
                wanted_lines += batch_wanted;
                // The file offset just after this row's newline. next_place_ goes up with it, so
                // the first probe added after a resume takes the next number.
                kept = pending_at + at;
                ++next_place_;
                batch.clear();
                batch_probe = SIZE_MAX;
            }
        }
        // Whole lines go, a row cut short stays for the next block, and pending_at moves along so
        // that offsets into the file stay right.
        pending.erase(0, at);
        pending_at += at;
    }
    if (!header_seen)
        close(csv_fd), fail(csv_path, "written by another evaluation (its header lines differ); start again without --resume");
    csv_ = continue_at(csv_fd, static_cast<off_t>(kept), csv_path);

    const int jsonl_fd = open_part(jsonl_path);
    std::size_t end = 0, lines = 0, offset = 0;  // end: just after the last wanted line
    // Both files are written in the same order, so the first wanted_lines lines are those of the
    // kept rows and counting newlines is enough. With none wanted, end stays 0 and the file is
    // emptied.
    while (lines < wanted_lines) {
        const ssize_t got = read(jsonl_fd, buffer, sizeof buffer);
        if (got < 0) close(jsonl_fd), fail(jsonl_path, std::strerror(errno));
        if (got == 0) close(jsonl_fd), fail(jsonl_path, "fewer records than the CSV; start again without --resume");
        for (std::size_t k = 0; k < static_cast<std::size_t>(got) && lines < wanted_lines; ++k)
            if (buffer[k] == '\n') ++lines, end = offset + k + 1;
        offset += static_cast<std::size_t>(got);
    }
    jsonl_ = continue_at(jsonl_fd, static_cast<off_t>(end), jsonl_path);
}

// Closes without renaming, so a run that ends by an exception leaves its .part files under their
// names.
record_stream::~record_stream() {
    if (csv_ != nullptr) std::fclose(csv_);
    if (jsonl_ != nullptr) std::fclose(jsonl_);
}

void record_stream::add(std::size_t place, std::vector<std::pair<std::size_t, comparison_outcome>> rows) {
    std::lock_guard<std::mutex> hold(lock_);
    waiting_[place] = std::move(rows);
    flush_ready();
}

// The caller must hold lock_. With next_place_ at 3 and places 4 and 5 waiting, the arrival of 3
// writes all three; the arrival of 6 would write nothing.
void record_stream::flush_ready() {
    const std::string csv_path = part_of(prefix_ + ".csv"), jsonl_path = part_of(prefix_ + ".records.jsonl");
    bool wrote = false;
    for (auto next = waiting_.find(next_place_); next != waiting_.end(); next = waiting_.find(next_place_)) {
        for (const auto& [index, outcome] : next->second) {
            write_text(csv_, csv_row(*record_, index, outcome), csv_path);
            if (record_wanted(record_->records, outcome)) write_text(jsonl_, record_line(*record_, index, outcome), jsonl_path);
            record_->note(index, outcome);
            done_[index] = 1;
            ++recorded_;
        }
        waiting_.erase(next);
        ++next_place_;
        wrote = true;
    }
    // Each finished probe reaches the file, so an interruption loses at
    // most the probes in flight.
    if (wrote && (std::fflush(csv_) != 0 || std::fflush(jsonl_) != 0)) fail(csv_path, std::strerror(errno));
}

std::size_t record_stream::recorded() const {
    std::lock_guard<std::mutex> hold(lock_);
    return recorded_;
}

void record_stream::pause() {
    std::lock_guard<std::mutex> hold(lock_);
    sync_and_close(&csv_, part_of(prefix_ + ".csv"));
    sync_and_close(&jsonl_, part_of(prefix_ + ".records.jsonl"));
}

void record_stream::finish() {
    std::lock_guard<std::mutex> hold(lock_);
    // Rows still waiting mean that a place before them never came. Checked before the renames, so
    // an incomplete run does not get the final names.
    if (!waiting_.empty()) throw evaluation_error("eval: a probe's records were never written");
    for (const char* suffix : {".csv", ".records.jsonl"}) {
        const std::string path = prefix_ + suffix;
        // Synced before the rename, so the final name does not appear ahead of the data.
        sync_and_close(std::string(suffix) == ".csv" ? &csv_ : &jsonl_, part_of(path));
        if (rename(part_of(path).c_str(), path.c_str()) != 0) fail(path, std::strerror(errno));
    }
}

}  // namespace qvtool
