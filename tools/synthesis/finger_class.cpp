/*
 * Draws a fingerprint class at random and places the cores and deltas that belong to it. One
 * table, CLASSES, supplies the names for both directions of text conversion and the shares for the
 * draw. place_singular_points works in units of scale around the origin, with y growing downward,
 * and turns the finished points by the given angle.
 */
#include "synthesis/finger_class.h"

#include <cmath>

namespace qvtool::synthesis {
namespace {

struct class_entry {
    finger_class kind;
    const char* name;
    double share;
};

constexpr class_entry CLASSES[] = {
    {finger_class::arch, "arch", 0.037},         {finger_class::tented_arch, "tented-arch", 0.029},
    {finger_class::left_loop, "left-loop", 0.338}, {finger_class::right_loop, "right-loop", 0.317},
    {finger_class::whorl, "whorl", 0.279},
};

}  // namespace

const char* class_name(finger_class kind) {
    for (const class_entry& c : CLASSES)
        if (c.kind == kind) return c.name;
    return "unknown";
}

// Accepts only an exact name from the table and leaves the result untouched otherwise.
bool parse_class(const std::string& text, finger_class* kind) {
    for (const class_entry& c : CLASSES)
        if (text == c.name) {
            *kind = c.kind;
            return true;
        }
    return false;
}

finger_class draw_class(random_stream& random) {
    double u = random.uniform();
    for (const class_entry& c : CLASSES) {
        // Each share is taken off u in turn: 0.05 is not below 0.037, the remaining 0.013 is below
        // 0.029, so the class is tented_arch.
        if (u < c.share) return c.kind;
        u -= c.share;
    }
    return finger_class::whorl;  // the shares add up to 1; rounding lands here
}

singular_points place_singular_points(finger_class kind, random_stream& random, double scale, double turn) {
    singular_points p;
    // The core sits a little above the middle of the finger area.
    const finger_point core{random.uniform(-35, 35) * scale, random.uniform(-60, 15) * scale};
    switch (kind) {
    // An arch has neither core nor delta, though the two draws for core have been used.
    case finger_class::arch:
        break;
    case finger_class::tented_arch:
        p.cores.push_back(core);
        p.deltas.push_back({core.x + random.uniform(-8, 8) * scale, core.y + random.uniform(40, 70) * scale});
        break;
    case finger_class::left_loop:
    case finger_class::right_loop: {
        // The two loops mirror each other: the delta lies toward larger x for left_loop, smaller
        // for right_loop.
        const double side = kind == finger_class::left_loop ? 1.0 : -1.0;
        p.cores.push_back(core);
        p.deltas.push_back({core.x + side * random.uniform(40, 120) * scale, core.y + random.uniform(70, 150) * scale});
        break;
    }
    case finger_class::whorl: {
        // Two cores close together (a plain whorl when they nearly meet, a
        // spiral or double loop when apart), a delta on either side below.
        const double angle = random.uniform(0, M_PI), gap = random.uniform(4, 30) * scale;
        // Half the gap to each side puts the cores gap apart: angle 0 and gap 10 give x offsets of
        // 5 and -5.
        p.cores.push_back({core.x + std::cos(angle) * gap * 0.5, core.y + 20 * scale + std::sin(angle) * gap * 0.5});
        p.cores.push_back({core.x - std::cos(angle) * gap * 0.5, core.y + 20 * scale - std::sin(angle) * gap * 0.5});
        const double below = core.y + random.uniform(95, 135) * scale;
        p.deltas.push_back({core.x - random.uniform(70, 110) * scale, below + random.uniform(-15, 15) * scale});
        p.deltas.push_back({core.x + random.uniform(70, 110) * scale, below + random.uniform(-15, 15) * scale});
        break;
    }
    }
    // Rotates about the origin; both new coordinates are computed from the old ones before the
    // assignment. A quarter turn takes (1, 0) to (0, 1).
    const double c = std::cos(turn), s = std::sin(turn);
    for (auto* list : {&p.cores, &p.deltas})
        for (finger_point& q : *list) q = {q.x * c - q.y * s, q.x * s + q.y * c};
    return p;
}

}  // namespace qvtool::synthesis
