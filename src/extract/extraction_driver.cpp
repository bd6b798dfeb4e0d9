#include "extract/extract_minutiae.h"

namespace qv {

// Placeholder until the extraction pipeline lands.
result extract_minutiae(feature_context*) { return QV_ERR_UNSUPPORTED; }

}  // namespace qv
