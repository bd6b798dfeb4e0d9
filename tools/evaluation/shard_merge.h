// eval merge without holding the shards' rows: each shard's CSV is in the
// order of its run (probe by probe, then by index), so the rows of all
// shards are merged a row at a time into the order of an unsharded run.
#pragma once
#include <string>
#include <vector>

#include "evaluation_report.h"

namespace qvtool {

// Reads the CSVs of all the shards of one evaluation and writes PREFIX.csv
// and PREFIX.records.jsonl (the comparisons `records` asks for) as the
// unsharded run writes them, each through PREFIX's .part name until
// complete; returns the merged record (compact scores) for the summary
// outputs.  Throws evaluation_error when the files do not belong together,
// leave gaps or are out of order, and file_error when one cannot be read.
evaluation_record merge_shard_files(const std::vector<std::string>& csv_paths, const std::string& records,
                                    const std::string& prefix);

}  // namespace qvtool
