// The per-comparison records of a run, written as the comparisons finish:
// REPORT.csv (every comparison; what `eval merge` and `--resume` read) and
// REPORT.records.jsonl (the comparisons --records asks for).  A run writes
// PREFIX.csv.part and PREFIX.records.jsonl.part and renames them when it is
// complete, so an interrupted run leaves its records where --resume finds
// them.  Rows go probe by probe in a fixed order whatever the threads do,
// so a run gives the same files however often it was interrupted.
#pragma once
#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "evaluation_report.h"

namespace qvtool {

class record_stream {
public:
    // A new run's records, or with resume those of an interrupted run of
    // the same evaluation, cut back to its last complete probe; the
    // comparisons recorded there are noted in the record and in done().
    // Throws evaluation_error (or file_error) naming the file.
    record_stream(const std::string& prefix, evaluation_record* record, bool resume);
    ~record_stream();
    record_stream(const record_stream&) = delete;
    record_stream& operator=(const record_stream&) = delete;

    // A probe's finished comparisons, at its place in the run's order of
    // probes (0, 1, ...; those of a resumed run continue the count);
    // written once every place before it is.  Safe from any thread.
    void add(std::size_t place, std::vector<std::pair<std::size_t, comparison_outcome>> rows);
    // The comparisons recorded so far, and which they are.
    std::size_t recorded() const;
    const std::vector<char>& done() const { return done_; }
    // Everything added is on disk; the .part files become the records.
    void finish();
    // Everything added is on disk; the .part files stay for --resume.
    void pause();

private:
    void flush_ready();
    std::string prefix_;
    evaluation_record* record_;
    std::FILE* csv_ = nullptr;
    std::FILE* jsonl_ = nullptr;
    std::vector<char> done_;
    std::size_t next_place_ = 0;
    std::size_t recorded_ = 0;
    std::map<std::size_t, std::vector<std::pair<std::size_t, comparison_outcome>>> waiting_;
    mutable std::mutex lock_;
};

}  // namespace qvtool
