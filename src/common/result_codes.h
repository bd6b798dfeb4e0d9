// Result codes shared by every stage (the same values as the public ones).
#pragma once
#include <cstdint>

#include "qvmoc.h"

namespace qv {
using result = std::int32_t;
}
