// Minutiae extraction: fills a context's ridge_map, ridge_bits and minutia
// list (at most 123, top to bottom) from its gray image.
#pragma once
#include "common/feature_context.h"

namespace qv {

// QV_OK on success (also when the pipeline itself failed: then an
// all-ones ridge_bits and no minutiae), QV_ERR_NO_MEMORY out of memory,
// QV_ERR_BAD_ARGUMENT without a gray image.  A context that holds its
// features already keeps them: its gray image never changes, so a second
// run would give the same bytes.
result extract_minutiae(feature_context* context);

}  // namespace qv
