/*
 * Merges the shards' CSVs while holding one row per shard. Each header is checked against the
 * first one, then the lowest waiting row by probe and index is taken again and again, entered in
 * the merged record and collected in a batch. When the probe changes, the batch goes to a
 * record_stream, which writes it under the next place. On failure the .part files are removed and
 * the exception goes on to the caller.
 */
#include "shard_merge.h"

#include <fstream>
#include <memory>
#include <unistd.h>

#include "record_stream.h"

namespace qvtool {

namespace {

// One shard's CSV, read a row at a time.
struct shard_rows {
    std::string name;
    std::ifstream in;
    bool has_row = false;
    csv_row_fields row;
    std::size_t probe = 0;  // the row's probe image: with the index, its place in the order
    std::size_t levels = 0;

    // Replaces the held row by the shard's next one. The merge compares only the rows held at the
    // moment, so it relies on the order checked here.
    void next(const std::map<std::string, std::size_t>& image_index) {
        const bool had = has_row;
        const std::size_t last_probe = probe, last_index = row.index;
        std::string line;
        has_row = static_cast<bool>(std::getline(in, line));
        if (!has_row) {
            // getline fails both at the end of the file and on a read error; bad() tells them
            // apart, so a broken read is not taken for the end.
            if (in.bad()) throw evaluation_error(name + ": cannot be read to its end");
            return;
        }
        row = parse_csv_row(line, levels, name);
        const auto p = image_index.find(row.probe);
        if (p == image_index.end()) throw evaluation_error(name + ": unknown image in a row");
        probe = p->second;
        // The first row has no predecessor to compare with. An equal index is refused too, which
        // catches a row repeated within a shard.
        if (had && (probe < last_probe || (probe == last_probe && row.index <= last_index)))
            throw evaluation_error(name + ": row " + std::to_string(row.index) +
                                   " out of the run's order (probe by probe, then by index)");
    }
};

std::string part_name(const std::string& path) { return path + ".part"; }

}  // namespace

evaluation_record merge_shard_files(const std::vector<std::string>& csv_paths, const std::string& records,
                                    const std::string& prefix) {
    if (csv_paths.empty()) throw evaluation_error("eval merge: no reports");
    check_records_mode(records);
    std::vector<std::unique_ptr<shard_rows>> shards;
    evaluation_record merged;
    std::vector<char> seen;
    for (const std::string& path : csv_paths) {
        auto s = std::make_unique<shard_rows>();
        s->name = path;
        s->in.open(path, std::ios::binary);
        if (!s->in) throw evaluation_error(path + ": cannot be read");
        evaluation_record header = read_csv_header(s->in, path);
        s->levels = header.levels.size();
        if (shards.empty()) merged = header;
        check_shard_of(header, merged, &seen);
        shards.push_back(std::move(s));
    }
    // Set before the record_stream is made, because that writes its header from merged.
    merged.shard_index = merged.shard_count = 1;
    merged.records = records;
    const std::map<std::string, std::size_t> image_index = image_index_of(merged);
    for (const auto& s : shards) s->next(image_index);

    const std::string csv_part = part_name(prefix + ".csv"), jsonl_part = part_name(prefix + ".records.jsonl");
    try {
        record_stream out(prefix, &merged, false);
        std::size_t place = 0;
        std::vector<std::pair<std::size_t, comparison_outcome>> batch;
        std::size_t batch_probe = 0;
        for (;;) {
            // With (probe 2, index 7), (1, 9) and (1, 4) waiting, the third is taken. Shards that
            // have run out are passed over.
            shard_rows* first = nullptr;
            for (const auto& s : shards)
                if (s->has_row && (first == nullptr || s->probe < first->probe ||
                                   (s->probe == first->probe && s->row.index < first->row.index)))
                    first = s.get();
            // The finished batch must leave before the new row joins, since one add() covers one
            // probe.
            if (first != nullptr && !batch.empty() && first->probe != batch_probe) {
                out.add(place++, std::move(batch));
                batch.clear();
            }
            if (first == nullptr) break;
            // Comes before the outcome is moved out of the row, and next() comes last because it
            // overwrites the row.
            take_csv_row(&merged, first->row, image_index, first->name);
            batch_probe = first->probe;
            batch.emplace_back(first->row.index, std::move(first->row.outcome));
            first->next(image_index);
        }
        if (!batch.empty()) out.add(place, std::move(batch));
        // Checked before finish(), so a merge that fails here never gets the final names.
        check_merged(merged, seen);
        out.finish();
    } catch (...) {
        // The stream was destroyed on the way into this handler, so its files are already closed.
        unlink(csv_part.c_str());
        unlink(jsonl_part.c_str());
        throw;
    }
    return merged;
}

}  // namespace qvtool
