// The pattern class of a generated finger and where its cores and deltas
// lie.  Classes come in about their natural frequencies: arch 3.7 %,
// tented arch 2.9 %, left loop 33.8 %, right loop 31.7 %, whorl 27.9 %.
#pragma once
#include <string>
#include <vector>

#include "synthesis/random_fields.h"

namespace qvtool::synthesis {

enum class finger_class { arch, tented_arch, left_loop, right_loop, whorl };

const char* class_name(finger_class kind);  // "arch", "tented-arch", "left-loop", ...
// False when the text names no class.
bool parse_class(const std::string& text, finger_class* kind);
finger_class draw_class(random_stream& random);

// A point in finger coordinates: pixels from the centre of the finger area,
// x to the right and y down as on the image.
struct finger_point {
    double x = 0, y = 0;
};

struct singular_points {
    std::vector<finger_point> cores, deltas;
};

// Cores and deltas of the class.  Left loops open to the left of the image
// (their delta lies right of the core), right loops to the right.  `scale`
// is the finger area's size relative to a 300 x 360 image.
// `turn` (radians, clockwise on screen) slants the whole pattern.
singular_points place_singular_points(finger_class kind, random_stream& random, double scale, double turn);

}  // namespace qvtool::synthesis
