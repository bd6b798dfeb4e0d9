// The Python module `qvmoc`: the exports on 2-D uint8 numpy arrays, and the
// card byte strings decoded into dicts.  The image is copied into a
// contiguous buffer while the GIL is held; every library call then runs
// with the GIL released, so threads of one process enrol in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#if defined(QVMOC_WITH_FPRINT)
#include "capture/fprint_reader.h"
#endif
#include "internal_api/internal_api.h"
#include "decode.h"
#include "evaluation/evaluation.h"
#include "evaluation/evaluation_figures.h"
#include "evaluation/evaluation_report.h"
#include "image_io.h"
#include "qvmoc.h"

namespace py = pybind11;

namespace {

// qvmoc.Error, created once at import and kept for the interpreter's life.
py::handle error_type;

// Cuts the symbolic name out of the tool's text at the first space. A text without a space comes
// back whole, because find then gives npos and substr takes everything.
std::string code_name(int code) {
    std::string name = qvtool::result_name(code);  // "QV_ERR_MALFORMED (4)"
    return name.substr(0, name.find(' '));
}

// Calls the exception type to get an instance, so that the code and name attributes can be set
// before the instance becomes the pending Python error. It creates Python objects and therefore
// needs the GIL; callers keep their result code and come here after the released block has ended.
[[noreturn]] void raise_error(const std::string& what, int code) {
    const std::string name = code_name(code);
    // A message that names the code already is not given it twice.
    const bool named = what.find(name) != std::string::npos;
    // With what = "enrol" and the malformed code 4 the text becomes "enrol: QV_ERR_MALFORMED (4)".
    // The code attribute is set in both cases, so a caller need not parse the text.
    py::object error = error_type(named ? what : what + ": " + name + " (" + std::to_string(code) + ")");
    error.attr("code") = code;
    error.attr("name") = name;
    PyErr_SetObject(error_type.ptr(), error.ptr());
    // The constructor of error_already_set picks up the error just set, and pybind11 gives it back
    // to the interpreter when the C++ exception reaches the binding layer.
    throw py::error_already_set();
}

// Turns a result code into a Python exception, with what (the Python function's name) as the start
// of the message. Call it with the GIL held and before any output of the library call is used.
void check(const char* what, std::int32_t code) {
    if (code != QV_OK) raise_error(what, code);
}

// A caller's image copied row by row into library layout, whatever its strides.
struct image_copy {
    // Owns the bytes that image.pixels points at. The struct has to outlive the library call, and
    // a copy of it would still point into the vector of the struct it was copied from.
    std::vector<std::uint8_t> pixels;
    fingerprint_image image{};

    // Reads a numpy array, so it has to run with the GIL held. From then on the released blocks
    // use this copy alone, and a Python thread that writes to the array meanwhile cannot change
    // the pixels being worked on.
    image_copy(const py::array& array, std::int32_t finger) {
        if (array.ndim() != 2) throw py::value_error("image: a 2-D array (rows x columns) is needed");
        // Another dtype is refused rather than converted, since a cast from float or uint16 would
        // silently change the gray levels.
        if (!array.dtype().is(py::dtype::of<std::uint8_t>()))
            throw py::type_error("image: the array's dtype must be uint8");
        // Both sides are tested before the product is formed, so the product stays below 2^62 and
        // fits a 64-bit ssize_t. A 50000 x 50000 array passes the side tests and is refused for
        // its 2500000000 pixels, which an int32 cannot count.
        constexpr auto largest = static_cast<py::ssize_t>(std::numeric_limits<std::int32_t>::max());
        if (array.shape(0) > largest || array.shape(1) > largest || array.shape(0) * array.shape(1) > largest)
            throw py::value_error("image: too large");
        // The view drops the bounds test on each access but still applies the array's strides, so
        // a slice or a transposed array is read by its logical rows and columns.
        const auto view = array.unchecked<std::uint8_t, 2>();
        const py::ssize_t height = view.shape(0), width = view.shape(1);
        pixels.resize(static_cast<std::size_t>(width * height));
        // Pixel (y, x) goes to y * width + x: at width 300, row 2 and column 5 land at index 605.
        // Rows are packed without padding.
        for (py::ssize_t y = 0; y < height; ++y)
            for (py::ssize_t x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y * width + x)] = view(y, x);
        image.width = static_cast<std::int32_t>(width);
        image.height = static_cast<std::int32_t>(height);
        // An array carries no resolution, so 500 dpi is declared here for whatever comes in and
        // nothing is resampled. An image of another resolution has to be resampled by the caller
        // first.
        image.x_dpi = 500;
        image.y_dpi = 500;
        image.finger_position = finger;
        // Taken after the resize, which may move the vector's storage. The vector must not grow
        // again while image is in use.
        image.pixels = pixels.data();
    }
};

// The bytes of a buffer an export returned (qv::owned_buffer releases it
// however the call ends).
py::bytes to_bytes(const qv::owned_buffer& buffer) {
    // Copies the bytes into a new Python object, so the result stays valid after the buffer has
    // been released. The length is the distance between the two pointers.
    return py::bytes(reinterpret_cast<const char*>(buffer.begin()), static_cast<std::size_t>(buffer.end() - buffer.begin()));
}

// Any bytes-like object (bytes, bytearray, memoryview, a numpy array's
// buffer) as a string of its bytes; anything else is a TypeError naming the
// argument.
std::string bytes_argument(const py::handle& value, const char* name) {
    // The conversion takes its length from the bytes object, so zero bytes inside a header or
    // template do not end the string early.
    if (py::isinstance<py::bytes>(value)) return std::string(py::reinterpret_borrow<py::bytes>(value));
    // PyBytes_FromObject alone would also accept an iterable of ints such as [1, 2, 3]. Asking for
    // the buffer protocol first keeps lists out and gives the caller an error that names the
    // argument.
    if (!PyObject_CheckBuffer(value.ptr()))
        throw py::type_error(std::string(name) + ": a bytes-like object (bytes, bytearray, memoryview) is needed, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    // Makes one contiguous bytes object even from a memoryview with strides. On failure it returns
    // null with the Python error already set, which the next line passes on.
    const py::object copied = py::reinterpret_steal<py::object>(PyBytes_FromObject(value.ptr()));
    if (!copied) throw py::error_already_set();
    return std::string(py::reinterpret_borrow<py::bytes>(copied));
}

// A byte string of another kind than the argument takes (a template given
// as the header, verification data as the template) is named as what it is.
void check_kind(const char* what, const char* name, const std::string& bytes, qvtool::byte_kind expected) {
    // Compares the kind the tool recognises in the bytes with the kind the argument takes. This
    // runs before the image is copied and before the library is called, so swapped arguments get a
    // message that says what was passed.
    const std::vector<std::uint8_t> view(bytes.begin(), bytes.end());
    const qvtool::byte_kind found = qvtool::identify_bytes(view);
    // A result of automatic means that no kind was recognised. Such bytes are let through here,
    // and the library's own result code decides about them.
    if (found == qvtool::byte_kind::automatic || found == expected) return;
    // Verification data takes no article, the header takes "an" and the template "a", so that the
    // message reads as a sentence.
    const auto with_article = [](qvtool::byte_kind kind) {
        const char* article = kind == qvtool::byte_kind::header ? "an " : kind == qvtool::byte_kind::template_data ? "a " : "";
        return article + std::string(qvtool::byte_kind_name(kind));
    };
    // The mix-up is reported as QV_ERR_MALFORMED, so code that catches qvmoc.Error handles it like
    // bytes the library itself finds malformed.
    raise_error(std::string(what) + ": " + name + " is " + with_article(found) + ", not " + with_article(expected),
                QV_ERR_MALFORMED);
}

// The exports take signed 32-bit lengths, so a string of more than 2147483647 bytes is refused
// instead of being wrapped to a negative length. It throws a plain C++ exception and touches no
// Python object, which is why it can be called inside the released blocks.
int32_t length_of(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw py::value_error("byte string too long");
    return static_cast<std::int32_t>(bytes.size());
}

// The pointer is valid while the string lives and is unchanged. Callers therefore hold their
// strings in named locals that outlast the library call. For an empty string the pointer is still
// not null, and the length is 0.
const std::uint8_t* data_of(const std::string& bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

// The far_value of a false-match rate: a probability as the tool takes it
// (floor of p x 2147483647), or an int taken as the far_value itself.
std::int32_t far_value_of(const py::handle& far) {
    // Python's bool is a subclass of int, so without this test True would pass as the far_value 1.
    if (py::isinstance<py::bool_>(far)) throw py::type_error("far: a probability or an int far_value");
    // The Python type decides the meaning: the int 1 is the far_value 1, while the float 1.0 is
    // the probability 1 and gives 2147483647.
    if (py::isinstance<py::int_>(far)) {
        const long long value = far.cast<long long>();
        if (value < 0 || value > std::numeric_limits<std::int32_t>::max())
            throw py::value_error("far: an int far_value lies between 0 and 2147483647");
        return static_cast<std::int32_t>(value);
    }
    // Strings get the type error here rather than a failed conversion below. Objects that offer a
    // number conversion, numpy's float scalars among them, go on to the cast.
    if (py::isinstance<py::str>(far) || py::isinstance<py::bytes>(far) || !PyNumber_Check(far.ptr()))
        throw py::type_error("far: a probability (float) or an int far_value is needed, not " +
                             std::string(py::str(far.get_type().attr("__name__"))));
    const double p = far.cast<double>();
    // Written as a negated range test so that NaN, for which each comparison is false, is refused
    // too.
    if (!(p >= 0 && p <= 1)) throw py::value_error("far: a probability lies between 0 and 1");
    // The default 1e-4 gives 214748.3647 and so 214748. The upper end p = 1 gives exactly
    // 2147483647, the largest int32, so the cast cannot overflow.
    return static_cast<std::int32_t>(std::floor(p * 2147483647.0));
}

// Gives the finger position for the image, with None as 0. An explicit 0 is refused, so a caller
// states an unknown finger with None and in no other way.
std::int32_t finger_of(const py::object& finger) {
    if (finger.is_none()) return 0;
    // PyIndex_Check accepts whatever can serve as an integer index, numpy integers included, and
    // refuses floats, so 2.0 is an error rather than finger 2. Bool is excluded by itself because
    // it would pass as 0 or 1.
    if (py::isinstance<py::bool_>(finger) || !PyIndex_Check(finger.ptr()))
        throw py::type_error("finger: an int 1..10 or None is needed, not " +
                             std::string(py::str(finger.get_type().attr("__name__"))));
    const long long value = finger.cast<long long>();
    if (value < 1 || value > 10) throw py::value_error("finger: 1..10 (1..5 right thumb..little, 6..10 left) or None");
    return static_cast<std::int32_t>(value);
}

// Arguments are checked and copied with the GIL held, the library runs without it, and results are
// turned into Python objects once it is held again. The other image functions follow the same
// three stages.
py::tuple enrol(const py::array& array, const py::handle& far, const py::object& finger, bool with_quality) {
    // Converted before the image is copied, so a wrong rate is reported without the cost of the
    // copy.
    const std::int32_t far_value = far_value_of(far);
    const image_copy copy(array, finger_of(finger));
    // The library writes its pointers and lengths straight into these owners. They are declared
    // outside the released block because to_bytes reads them after it, and they release the
    // buffers also when check throws.
    qv::owned_buffer header, card_template;
    std::int32_t quality = 0, code = 0;
    {
        py::gil_scoped_release unlocked;
        // A null quality pointer asks for enrolment without the quality figure. The result code is
        // only stored here, because raising the error needs the GIL.
        code = qv_image_to_moc_template(&copy.image, far_value, FORMAT_MOC_TILES, &header.data, &header.length,
                                        &card_template.data, &card_template.length,
                                        with_quality ? &quality : nullptr);
    }
    check("enrol", code);
    // The tuple has three items in both cases, so callers can unpack it the same way; the last one
    // is None when no quality was asked for.
    return py::make_tuple(to_bytes(header), to_bytes(card_template),
                          with_quality ? py::object(py::int_(quality)) : py::object(py::none()));
}

// Builds the data for the card from a new image and the enrolment header. The header's kind is
// checked before the image is copied, and the header string stays alive through the released block
// because the library gets a bare pointer to it.
py::bytes verify(const py::array& array, const py::object& header_bytes, const py::object& finger) {
    const std::string header = bytes_argument(header_bytes, "header");
    check_kind("verify", "header", header, qvtool::byte_kind::header);
    const image_copy copy(array, finger_of(finger));
    qv::owned_buffer data;
    std::int32_t code = 0;
    {
        py::gil_scoped_release unlocked;
        code = qv_image_to_verification_data(&copy.image, data_of(header), length_of(header), &data.data,
                                             &data.length);
    }
    check("verify", code);
    // An OK result with a length of 0 becomes b'' and is not an error, so callers have to look at
    // the length before they send anything.
    return to_bytes(data);
}

// Spells a capture figure as a dict. best_capture reads these keys back by name, so a renamed key
// has to change in both functions.
py::dict capture_figure_dict(const qv::capture_figure& f) {
    py::dict d;
    d["finger_present"] = f.present != 0;
    d["placement"] = f.placement;
    d["quality"] = f.quality;
    d["reference_score"] = f.reference_score;
    d["reference_step"] = f.reference_step;
    d["windows"] = f.windows;
    d["windows_inside"] = f.windows_inside;
    d["data_length"] = f.data_length;
    // The rank is given for information: best_capture does not read it but ranks the figures again
    // under the same default rule. Editing it in the dict therefore has no influence on the
    // choice.
    d["rank"] = qv::capture_rank(f, qv::default_capture_rule());
    return d;
}

// Uses the library's internal steps instead of an export, so that the figures can be read without
// building a result for the card. No finger is taken; the image goes in with position 0.
py::dict capture_figure(const py::array& array, const py::object& header_bytes) {
    const std::string header = bytes_argument(header_bytes, "header");
    check_kind("capture_figure", "header", header, qvtool::byte_kind::header);
    const image_copy copy(array, 0);
    qv::capture_figure figure;
    std::int32_t code = 0;
    {
        py::gil_scoped_release unlocked;
        qv::feature_context* context = nullptr;
        // Each step runs only if the one before it gave QV_OK, and code keeps the first failure.
        // The context exists only once intake_image has run, and describe_capture needs it.
        code = qv::check_image(&copy.image);
        if (code == QV_OK) code = qv::intake_image(&copy.image, &context);
        if (code == QV_OK) code = qv::describe_capture(context, data_of(header), length_of(header), &figure);
        // Runs after a failed step as well, then possibly with a context that is still null. It
        // has to come before check, which leaves the function by an exception.
        qv::destroy_context(&context);
    }
    check("capture_figure", code);
    return capture_figure_dict(figure);
}

// Chooses among dicts made by capture_figure. The result is the position in the caller's list, so
// figures have to be in the order of the captures they describe.
py::object best_capture(const py::list& figures) {
    std::vector<qv::capture_figure> all;
    // Each item is read as a dict without a type test. A missing key raises Python's KeyError, and
    // a value of the wrong type fails in its cast; no default is filled in.
    for (const py::handle item : figures) {
        const py::dict d = py::reinterpret_borrow<py::dict>(item);
        qv::capture_figure f;
        f.present = d["finger_present"].cast<bool>() ? 1 : 0;
        f.placement = d["placement"].cast<int>();
        f.quality = d["quality"].cast<int>();
        f.reference_score = d["reference_score"].cast<int>();
        f.reference_step = d["reference_step"].cast<int>();
        f.windows = d["windows"].cast<int>();
        f.windows_inside = d["windows_inside"].cast<int>();
        f.data_length = d["data_length"].cast<int>();
        all.push_back(f);
    }
    const std::size_t chosen = qv::choose_capture(all.data(), all.size(), qv::default_capture_rule());
    // choose_capture answers with the number of figures when none qualifies, an index one past the
    // end, which becomes None here. A plain 0 is a real answer, so callers should test for None
    // and not for truth.
    if (chosen == all.size()) return py::none();
    return py::int_(chosen);
}

// Compares an image with an enrolment on the host and returns the score alone. A score of 0 is an
// ordinary answer and raises nothing; only a result code other than QV_OK does. explain gives the
// figures behind the score.
int validate(const py::array& array, const py::object& header_bytes, const py::object& template_bytes,
             const py::object& finger) {
    const std::string header = bytes_argument(header_bytes, "header"), card_template = bytes_argument(template_bytes, "template");
    check_kind("validate", "header", header, qvtool::byte_kind::header);
    check_kind("validate", "template", card_template, qvtool::byte_kind::template_data);
    const image_copy copy(array, finger_of(finger));
    std::int32_t score = 0, code = 0;
    {
        py::gil_scoped_release unlocked;
        code = qv_image_validate_moc_template(&copy.image, data_of(header), length_of(header),
                                              data_of(card_template), length_of(card_template), &score);
    }
    check("validate", code);
    return score;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a comparison form is added. The strings are values that Python callers see and compare.
const char* comparison_name(qv::comparison_kind kind) {
    switch (kind) {
        case qv::comparison_kind::tile: return "tile";
        case qv::comparison_kind::raw: return "raw";
        case qv::comparison_kind::orientation: return "orientation";
        case qv::comparison_kind::none: break;
    }
    return "none";
}

// Serves both the card's decision and the whole validation in explain. "unknown" is returned only
// for a value outside the listed enumerators.
const char* reason_name(qv::decision_reason reason) {
    switch (reason) {
        case qv::decision_reason::matched: return "matched";
        case qv::decision_reason::below_threshold: return "below_threshold";
        case qv::decision_reason::too_few_tiles: return "too_few_tiles";
        case qv::decision_reason::no_weights: return "no_weights";
        case qv::decision_reason::refused: return "refused";
        case qv::decision_reason::no_finger: return "no_finger";
        case qv::decision_reason::reference_not_found: return "reference_not_found";
        case qv::decision_reason::build_failed: return "build_failed";
        case qv::decision_reason::header_refused: return "header_refused";
    }
    return "unknown";
}

// The card's decision and the figures it was reached by, per comparison form.
py::dict decision_dict(const qv::card_decision& d) {
    // The first six keys are set for each decision; the rest depends on the comparison form,
    // because the forms share fields. The field combined, for instance, is the score m for tiles,
    // the number of matching tiles for raw and r for orientation.
    py::dict out;
    const auto code = static_cast<int>(d.code);
    out["comparison"] = comparison_name(d.kind);
    out["code"] = code;
    out["code_name"] = code_name(code);
    out["score"] = d.score;
    out["match"] = d.score > 0;
    out["reason"] = reason_name(d.reason);
    // After a failure the figures are left out rather than shown as if they had been reached.
    // compare raises before it gets here with such a code, so this matters to explain.
    if (code != QV_OK) return out;
    py::list similarities;
    // The loop is bounded by the size of the array as well as by the stated tile count, so a count
    // larger than CARD_DECISION_TILES cannot read past its end.
    for (std::uint32_t i = 0; i < d.tile_count && i < qv::CARD_DECISION_TILES; ++i) similarities.append(d.similarity[i]);
    if (d.kind == qv::comparison_kind::tile) {
        out["tile_score"] = d.tile_score;
        out["pair_score"] = d.pair_score;
        out["tile_weight"] = d.tile_weight;
        out["pair_weight"] = d.pair_weight;
        out["m"] = d.combined;
        out["threshold"] = d.threshold;
        out["tiles_compared"] = d.tiles_present;
        out["pair_tables_compared"] = d.pairs_present;
        out["tile_similarities"] = similarities;
        // Every level's score from the one combined score.
        py::dict levels;
        // No second comparison is needed: m is fixed, and only the match threshold differs from
        // level to level. This lets a caller see how the same data would have scored at the other
        // levels.
        for (const qv::security_level& level : qv::SECURITY_LEVELS)
            levels[level.name] = qv::tile_score_at_threshold(d.combined, level.parameters.match_threshold);
        out["score_per_level"] = levels;
    } else if (d.kind == qv::comparison_kind::raw) {
        // In the raw form each tile is held against the agreement threshold, and the number of
        // matching tiles stands beside the minimum. The keys are therefore named differently from
        // the tile form, although threshold and combined are the same fields.
        out["tile_similarities"] = similarities;
        out["agreement_threshold"] = d.threshold;
        out["matching_tiles"] = d.combined;
        out["minimum_tiles"] = d.minimum_tiles;
        out["strictest_raw_level_passed"] = d.raw_level;
    } else if (d.kind == qv::comparison_kind::orientation) {
        out["pair_score"] = d.pair_score;
        out["angle_score"] = d.angle_score;
        out["strength_score"] = d.strength_score;
        // The two tuples run in the same order, pair, angle, strength, so the entries at one
        // position belong together.
        out["weights"] = py::make_tuple(d.pair_weight, d.angle_weight, d.strength_weight);
        out["weighted"] = py::make_tuple(d.weighted_pair, d.weighted_angle, d.weighted_strength);
        out["square_sum"] = d.square_sum;
        out["r"] = d.combined;
        out["threshold"] = d.threshold;
    }
    return out;
}

// Goes through length_of, so a length above the int32 maximum is refused first and the cast to
// unsigned cannot change the value.
std::uint32_t unsigned_length_of(const std::string& bytes) { return static_cast<std::uint32_t>(length_of(bytes)); }

// Decides on two byte strings alone, with no image and no header. The template goes to
// decide_on_card before the data, the reverse of the Python argument order.
py::dict compare(const py::object& data_bytes, const py::object& template_bytes) {
    const std::string data = bytes_argument(data_bytes, "data"), card_template = bytes_argument(template_bytes, "template");
    check_kind("compare", "data", data, qvtool::byte_kind::verification_data);
    check_kind("compare", "template", card_template, qvtool::byte_kind::template_data);
    qv::card_decision decision;
    // Gives the decision a defined state before decide_on_card fills it in.
    qv::reset_card_decision(&decision);
    {
        py::gil_scoped_release unlocked;
        qv::decide_on_card(data_of(card_template), unsigned_length_of(card_template), data_of(data),
                           unsigned_length_of(data), &decision);
    }
    check("compare", static_cast<std::int32_t>(decision.code));
    return decision_dict(decision);
}

// Runs the same inputs as validate through the internal steps and keeps the figures on the way.
// The outer score, match and reason describe the whole validation, while those under "card"
// describe the card's comparison alone.
py::dict explain(const py::array& array, const py::object& header_bytes, const py::object& template_bytes,
                 const py::object& finger) {
    const std::string header = bytes_argument(header_bytes, "header"), card_template = bytes_argument(template_bytes, "template");
    check_kind("explain", "header", header, qvtool::byte_kind::header);
    check_kind("explain", "template", card_template, qvtool::byte_kind::template_data);
    const image_copy copy(array, finger_of(finger));
    // Zero-initialised, so the fields are defined even when an early step fails and
    // explain_validation is not reached.
    qv::validation_explanation e{};
    std::int32_t code = 0;
    {
        py::gil_scoped_release unlocked;
        qv::feature_context* context = nullptr;
        code = qv::check_image(&copy.image);
        if (code == QV_OK) code = qv::intake_image(&copy.image, &context);
        if (code == QV_OK) {
            qv::explain_validation(context, data_of(header), length_of(header), data_of(card_template),
                                   length_of(card_template), &e);
            // explain_validation reports through its structure and not through a return value. The
            // code is copied out so that check below handles it like the failures of the earlier
            // steps.
            code = static_cast<std::int32_t>(e.code);
        }
        qv::destroy_context(&context);
    }
    check("explain", code);
    py::dict out;
    out["score"] = e.score;
    out["match"] = e.score > 0;
    out["reason"] = reason_name(e.reason);
    out["finger_present"] = e.finger_present;
    // The search figures are added only if a search took place. A caller has to test for the key
    // "reference_search" and cannot expect zeros in its place.
    if (e.searched) {
        py::dict search;
        search["step"] = e.search_step;
        search["rotation"] = e.search_rotation;
        search["score_per_mille"] = e.search_score;
        search["minimum_without_pairs"] = e.search_minimum;
        out["reference_search"] = search;
    }
    out["data_length"] = e.data_length;
    // The key "card" appears when a comparison form was reached or data was built. When there was
    // neither, it is missing, and the outer reason tells where the validation ended.
    if (e.decision.kind != qv::comparison_kind::none || e.data_length > 0) out["card"] = decision_dict(e.decision);
    return out;
}

py::object decode(const py::object& bytes_in, const std::string& kind_name) {
    // "auto" leaves automatic in place, so decode_bytes finds the kind itself. Another unknown
    // word is refused before the bytes are looked at.
    qvtool::byte_kind kind = qvtool::byte_kind::automatic;
    if (kind_name == "header") kind = qvtool::byte_kind::header;
    else if (kind_name == "template") kind = qvtool::byte_kind::template_data;
    else if (kind_name == "data") kind = qvtool::byte_kind::verification_data;
    else if (kind_name != "auto") throw py::value_error("kind: 'auto', 'header', 'template' or 'data'");
    const std::string text = bytes_argument(bytes_in, "data");
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    qvtool::report described;
    int failed = 0;
    std::string message;
    {
        py::gil_scoped_release unlocked;
        // The exception is caught inside the released block and reduced to a number and a text,
        // because raise_error builds Python objects and has to wait for the GIL.
        try {
            described = qvtool::decode_bytes(bytes, kind, false, true);
        } catch (const qvtool::decode_error& e) {
            // failed uses 0 for "no error", so an exception that carries QV_OK is given the
            // malformed code. Otherwise the test below would miss it and an empty report would be
            // returned.
            failed = e.code == QV_OK ? QV_ERR_MALFORMED : e.code;
            message = e.what();
        }
    }
    if (failed != 0) raise_error("decode: " + message, failed);
    // The same tree and field names as the tool's --json.
    return py::module_::import("json").attr("loads")(described.to_json());
}

// An image file in any format the tool reads, as the tool reads it.
py::array_t<std::uint8_t> read_image(const py::object& file_bytes) {
    const std::string text = bytes_argument(file_bytes, "file_bytes");
    qvtool::gray_image image;
    std::string problem;
    {
        py::gil_scoped_release unlocked;
        try {
            // Reads from the text copied above, which stays alive and unchanged while the GIL is
            // released. The caller's own buffer is not touched again.
            image = qvtool::read_image(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        } catch (const qvtool::image_error& e) {
            problem = e.what();
        }
    }
    // The readers' hint for the command line does not apply here.
    const std::size_t hint = problem.find(" (for headerless pixels use --raw");
    // Everything from the hint to the end of the message is replaced, so a Python caller reads
    // about numpy and not about a command-line option.
    if (hint != std::string::npos)
        problem = problem.substr(0, hint) + " (headerless pixels are numpy.frombuffer(data, numpy.uint8).reshape(height, width))";
    if (!problem.empty()) throw py::value_error("read_image: " + problem);
    // The shape is rows by columns, height first, as image_copy expects it, so the result can be
    // passed straight to enrol or verify.
    py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(image.height), static_cast<py::ssize_t>(image.width)});
    // Both sides hold the pixels row by row without gaps, so one run of bytes is enough. The image
    // must not have more than height x width pixels, the size just allocated.
    std::copy(image.pixels.begin(), image.pixels.end(), array.mutable_data());
    return array;
}

// ---- evaluation: the tool's own plan, comparisons and report -------------

qvtool::protocol protocol_of(const std::string& name, const py::object& probes, int attempts) {
    // The name sets the base protocol, then a probe range, if given, replaces that part of it.
    // str() is applied to the range, so the int 3 and the text "3" mean the same. Refusals come as
    // evaluation_error, so callers run this inside evaluation_call.
    qvtool::protocol p = qvtool::parse_protocol(name);
    if (!probes.is_none()) qvtool::parse_probe_range(py::str(probes), &p);
    p.attempts = attempts;
    return p;
}

// Runs the work, returns what it returns, and turns an evaluation_error into ValueError. Other
// exceptions pass through to pybind11, so a qvmoc.Error or KeyError raised inside keeps its type.
// A released block inside the work has taken the GIL back by the time the handler runs.
template <typename Work>
auto evaluation_call(Work work) {
    try {
        return work();
    } catch (const qvtool::evaluation_error& e) {
        throw py::value_error(e.what());
    }
}

py::list evaluation_images(const std::string& folder) {
    return evaluation_call([&] {
        py::list names;
        for (const qvtool::set_image& i : qvtool::scan_image_folder(folder)) names.append(i.name);
        return names;
    });
}

py::list evaluation_plan(const std::vector<std::string>& names, const std::string& protocol, const py::object& probes,
                         int attempts) {
    return evaluation_call([&] {
        // The plan is made from the names alone and no file is opened, so the images may be stored
        // anywhere. The order matters: evaluation_report takes its outcomes in exactly this order.
        const qvtool::evaluation_plan plan = qvtool::plan_evaluation(protocol_of(protocol, probes, attempts), qvtool::images_from_names(names));
        py::list out;
        for (std::size_t i = 0; i < plan.comparisons.size(); ++i) {
            const qvtool::planned_comparison c = plan.comparisons[i];
            // A comparison holds indexes into plan.images, for the enrolled image and for the
            // probe; they are resolved to names so that Python does not need the image table.
            out.append(py::make_tuple(plan.images[c.enrol].name, plan.images[c.probe].name, qvtool::role_name(c.kind)));
        }
        return out;
    });
}

py::dict figure_dict(const qvtool::probe_figure& f) {
    py::dict d;
    d["reference_score"] = f.reference_score;
    d["reference_step"] = f.reference_step;
    d["windows"] = f.windows;
    d["windows_inside"] = f.windows_inside;
    d["placement"] = f.placement;
    d["quality"] = f.quality;
    return d;
}

// Writes an outcome as plain Python values, so it can be pickled or sent between processes and
// read back by outcome_of. A field added here needs its line there too, or it is lost on the way
// back.
py::dict outcome_dict(const qvtool::comparison_outcome& o) {
    py::dict d;
    d["enrol_code"] = o.enrol_code;
    d["quality"] = o.quality;
    d["probe_capture"] = qvtool::capture_state_name(o.probe_capture);
    d["data_code"] = o.data_code;
    d["data_length"] = o.data_length;
    d["card_code"] = o.card_code;
    d["tile_score"] = o.tile_score;
    d["pair_score"] = o.pair_score;
    d["m"] = o.m;
    d["comparison_only_m"] = o.comparison_only_m;
    d["figure"] = figure_dict(o.figure);
    d["reason"] = o.reason;
    return d;
}

qvtool::comparison_outcome outcome_of(const py::handle& item) {
    const py::dict d = py::reinterpret_borrow<py::dict>(item);
    qvtool::comparison_outcome o;
    o.enrol_code = d["enrol_code"].cast<int>();
    o.quality = d["quality"].cast<int>();
    // The capture state travels as its name, written by capture_state_name, and is parsed back
    // here; the other state fields travel as numbers.
    o.probe_capture = qvtool::parse_capture_state(d["probe_capture"].cast<std::string>());
    o.data_code = d["data_code"].cast<int>();
    o.data_length = d["data_length"].cast<std::uint32_t>();
    o.card_code = d["card_code"].cast<int>();
    o.tile_score = d["tile_score"].cast<int>();
    o.pair_score = d["pair_score"].cast<int>();
    o.m = d["m"].cast<int>();
    o.comparison_only_m = d["comparison_only_m"].cast<int>();
    // The figure is the one key that may be missing, and the outcome then keeps its default
    // figure. Each of the other keys is required.
    if (d.contains("figure")) {
        const py::dict f = d["figure"].cast<py::dict>();
        // The values are assigned by position, and all of them are ints, so a changed order of the
        // fields in probe_figure would compile and silently swap figures.
        o.figure = qvtool::probe_figure{f["reference_score"].cast<int>(), f["reference_step"].cast<int>(),
                                        f["windows"].cast<int>(),         f["windows_inside"].cast<int>(),
                                        f["placement"].cast<int>(),       f["quality"].cast<int>()};
    }
    o.reason = d["reason"].cast<std::string>();
    return o;
}

// One enrolment image against its probes, as `qvmoc eval` compares them
// (file bytes, so that a file that cannot be read is counted the same way).
py::list evaluate_enrolment(const py::object& enrol_file, const py::list& probe_files, const std::string& level) {
    // An unknown level is reported before any file bytes are copied.
    const std::int32_t far_value = evaluation_call([&] { return qvtool::level_far_value(level); });
    const std::string enrol_bytes = bytes_argument(enrol_file, "enrol_file");
    std::vector<std::string> probe_bytes;
    // Copies each probe while the GIL is held, so the released block below works on C++ strings
    // only and the list may change meanwhile.
    for (const py::handle b : probe_files) probe_bytes.push_back(bytes_argument(b, "probe_files"));
    std::vector<qvtool::comparison_outcome> outcomes;
    {
        py::gil_scoped_release unlocked;
        const auto read = [](const std::string& b) {
            return qvtool::read_evaluation_image(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
        };
        const qvtool::evaluation_image enrol_image = read(enrol_bytes);
        // The image is enrolled once and the result reused for each probe, which is why the
        // function takes one enrolment with many probes. Separate calls for separate enrolments
        // can run on threads in parallel.
        const qvtool::enrolled_capture enrolment = qvtool::enrol_evaluation_image(enrol_image, far_value, nullptr);
        for (const std::string& b : probe_bytes) {
            // Each probe is decoded, compared and dropped before the next, so one decoded probe is
            // in memory at a time. Outcomes keep the order of probe_files, by which the caller
            // matches them to the plan.
            qvtool::prepared_probe probe(read(b));
            outcomes.push_back(probe.compare(enrol_image, enrolment, nullptr, nullptr));
        }
    }
    py::list out;
    for (const auto& o : outcomes) out.append(outcome_dict(o));
    return out;
}

// The files of `qvmoc eval` for a whole record.
py::dict report_dict(const qvtool::evaluation_record& r, const std::vector<qvtool::comparison_outcome>& full, bool log_histogram) {
    // The texts are built as C++ strings without the GIL and become Python strings afterwards. The
    // caller holds the GIL on entry.
    std::string json, csv, jsonl, text, det, histogram;
    {
        py::gil_scoped_release unlocked;
        // Computed once and shared by the JSON, the summary and both drawings, so these agree with
        // each other. The CSV and the records are written from the single outcomes instead.
        const std::vector<qvtool::result_figures> figures = qvtool::figures_by_attempts(r);
        json = qvtool::evaluation_json(r, figures);
        csv = qvtool::evaluation_csv(r, full);
        jsonl = qvtool::evaluation_records(r, full);
        // The timing samples passed here are empty, as this path measures no run times.
        text = qvtool::evaluation_summary(r, figures, qvtool::timing_samples{});
        det = qvtool::det_svg(r, figures);
        histogram = qvtool::histogram_svg(r, figures, log_histogram);
    }
    py::dict out;
    out["json"] = json;
    out["csv"] = csv;
    out["records"] = jsonl;
    out["text"] = text;
    out["det_svg"] = det;
    out["histogram_svg"] = histogram;
    return out;
}

// One shard of `qvmoc eval --shard I/N`, run here on `jobs` threads (the
// images read from the folder): its CSV.
std::string evaluation_shard(const std::string& folder, const std::string& protocol, const py::object& probes, int attempts,
                             const std::string& levels, const std::string& enrol_level, const std::string& shard, unsigned jobs) {
    return evaluation_call([&] {
        qvtool::evaluation_record r;
        r.set_label = qvtool::folder_label(folder);
        r.levels = qvtool::parse_levels(levels);
        r.enrol_level = enrol_level;
        // The value is not needed; the call is there so that an unknown level ends the work before
        // the folder is scanned and the comparisons run.
        qvtool::level_far_value(enrol_level);
        char slash = 0;
        std::istringstream in(shard);
        // Shards count from 1: "2/4" gives index 2 of 4, while "0/4", "5/4" and "2-4" are refused.
        if (!(in >> r.shard_index >> slash >> r.shard_count) || slash != '/' || r.shard_count < 1 || r.shard_index < 1 ||
            r.shard_index > r.shard_count)
            throw qvtool::evaluation_error("shard: I/N with 1 <= I <= N, not '" + shard + "'");
        r.plan = qvtool::plan_evaluation(protocol_of(protocol, probes, attempts), qvtool::scan_image_folder(folder));
        // One mark for each comparison of the whole plan, not of the shard. The positions then
        // mean the same in the CSV of each shard.
        r.present.assign(r.plan.comparisons.size(), 0);
        for (std::size_t i = 0; i < r.present.size(); ++i)
            r.present[i] = qvtool::in_shard(i, r.shard_index, r.shard_count) ? 1 : 0;
        qvtool::run_options run;
        run.folder = folder;
        // A jobs value of 0 is raised to one thread.
        run.jobs = std::max(1u, jobs);
        // The run and the record must carry the same shard numbers: the run computes the outcomes,
        // and the record's marks say which of them the CSV holds.
        run.shard_index = r.shard_index;
        run.shard_count = r.shard_count;
        run.progress = false;
        run.enrol_level = enrol_level;
        std::string csv;
        {
            py::gil_scoped_release unlocked;
            const std::vector<qvtool::comparison_outcome> full = qvtool::run_evaluation(r.plan, run, nullptr);
            csv = qvtool::evaluation_csv(r, full);
        }
        return csv;
    });
}

// The report of an unsharded run from the CSVs of all its shards.
// eval --captures C --capture-rule RULES on a record (C = 0: none).
void add_capture_report(qvtool::evaluation_record* r, int captures, const std::string& rules) {
    // Adds the report on choosing among several captures to a record that already has its plan.
    // With captures = 0 the function returns before the rules are read, so their text does not
    // matter then.
    if (captures < 0 || captures > 100) throw qvtool::evaluation_error("captures: 0 (none) to 100, not " + std::to_string(captures));
    if (captures == 0) return;
    // Checked before the options are stored, so a plan that does not suit this number of captures
    // is refused and the record stays as it was.
    qvtool::check_capture_plan(r->plan, captures);
    r->capture = qvtool::gating_options_of_text(captures, rules);
}

py::dict evaluation_merge(const std::vector<std::string>& shard_csvs, const std::string& records, bool log_histogram,
                          int captures, const std::string& capture_rule) {
    return evaluation_call([&] {
        // Tested first, so a wrong mode does not cost the parsing of all the CSVs.
        qvtool::check_records_mode(records);
        std::vector<qvtool::evaluation_record> shards;
        std::vector<std::vector<qvtool::comparison_outcome>> outcomes;
        for (std::size_t i = 0; i < shard_csvs.size(); ++i) {
            // The entry is added before the read because read_evaluation_csv fills it through the
            // pointer. The two vectors stay parallel, shards[i] with outcomes[i]. A later
            // emplace_back may move the entries, so the pointer is good for this one call only.
            outcomes.emplace_back();
            // The label counts from 1, so a message about shard_csvs[0] speaks of "shard 1".
            shards.push_back(qvtool::read_evaluation_csv(shard_csvs[i], "shard " + std::to_string(i + 1), &outcomes.back()));
        }
        std::vector<qvtool::comparison_outcome> full;
        qvtool::evaluation_record merged = qvtool::merge_records(shards, outcomes, &full);
        merged.records = records;
        // Comes after the merge, since the capture check needs the plan of the complete record.
        add_capture_report(&merged, captures, capture_rule);
        return report_dict(merged, full, log_histogram);
    });
}

py::dict evaluation_report(const std::string& set_label, const std::vector<std::string>& names, const py::list& outcomes,
                           const std::string& protocol, const py::object& probes, int attempts, const std::string& levels,
                           const std::string& enrol_level, bool log_histogram, const std::string& records, int captures,
                           const std::string& capture_rule) {
    return evaluation_call([&] {
        qvtool::evaluation_record r;
        r.set_label = set_label;
        r.levels = qvtool::parse_levels(levels);
        r.enrol_level = enrol_level;
        // Called only for its refusal of an unknown level, as in evaluation_shard.
        qvtool::level_far_value(enrol_level);
        qvtool::check_records_mode(records);
        r.plan = qvtool::plan_evaluation(protocol_of(protocol, probes, attempts), qvtool::images_from_names(names));
        // Outcomes carry no names and are matched to the plan by position alone. The count is the
        // one mismatch that can be seen here; outcomes in another order would be credited to the
        // wrong comparisons.
        if (py::len(outcomes) != r.plan.comparisons.size())
            throw qvtool::evaluation_error("outcomes: " + std::to_string(py::len(outcomes)) + " given, the plan has " +
                                           std::to_string(r.plan.comparisons.size()) + " comparisons");
        std::vector<qvtool::comparison_outcome> full;
        for (const py::handle item : outcomes) full.push_back(outcome_of(item));
        // Each comparison counts as present, since the outcomes are those of a complete run. The
        // lists are sized before the note calls, which go by index: scores by comparison,
        // read_errors by image.
        r.present.assign(full.size(), 1);
        r.scores.assign(full.size(), qvtool::scored_comparison{});
        r.read_errors.assign(r.plan.images.size(), std::string());
        r.records = records;
        for (std::size_t i = 0; i < full.size(); ++i) r.note(i, full[i]);
        add_capture_report(&r, captures, capture_rule);
        return report_dict(r, full, log_histogram);
    });
}

#if defined(QVMOC_WITH_FPRINT)
// qvmoc.CaptureError, created once at import.
py::handle capture_error_type;

// One image from a reader through libfprint, at 500 dpi.  The capture runs
// with the GIL released; the prompt is called with it held.  Ctrl-C
// cancels it as KeyboardInterrupt.
py::dict capture(int device, double timeout, const py::object& prompt) {
    if (device < 0) throw py::value_error("capture: device is an index from 0");
    // The negated form refuses NaN along with zero, negative and overlong times.
    if (!(timeout > 0 && timeout <= 3600)) throw py::value_error("capture: timeout is 0 < seconds <= 3600");
    qvtool::captured_image captured;
    qvtool::gray_image image;
    std::string warning, problem;
    // Starts as reader so that a failed resampling, which brings no fault of its own, is raised as
    // qvmoc.CaptureError.
    qvtool::capture_fault fault = qvtool::capture_fault::reader;
    bool failed = false;
    // A marker without content that carries the stop through the capture code. The Python
    // exception itself waits in the interpreter's error indicator meanwhile.
    struct prompt_raised {};
    // Called from within the capture, where the GIL is released, so it takes the GIL for the time
    // of the prompt. The error indicator belongs to a thread, so a prompt that raises has to run
    // on the thread that called capture.
    const qvtool::capture_prompt say = [&prompt](const std::string& line) {
        py::gil_scoped_acquire locked;
        try {
            if (prompt.is_none()) py::module_::import("sys").attr("stderr").attr("write")(line + "\n");
            else prompt(line);
        } catch (py::error_already_set& e) {
            e.restore();  // raised again once the capture has ended
            throw prompt_raised{};
        }
    };
    {
        py::gil_scoped_release unlocked;
        try {
            qvtool::fprint_session session;
            // The session lives inside the try block, so it is destroyed before any result or
            // error goes back to Python. captured is declared outside because its ppmm and device
            // name are still needed.
            captured = session.capture(static_cast<std::size_t>(device), timeout, say);
            image = qvtool::capture_at_500_dpi(captured, &warning);
        } catch (const qvtool::capture_error& e) {
            failed = true;
            fault = e.fault;
            problem = e.what();
        } catch (const qvtool::image_error& e) {
            failed = true;
            problem = std::string("cannot resample the capture: ") + e.what();
        } catch (const prompt_raised&) {
        }
    }
    // Has to come before the test of failed: when the prompt raised, no C++ failure was noted, and
    // without this line an empty image would be returned while an error is pending.
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    if (failed) {
        // The fault selects the Python type: a cancelled capture is KeyboardInterrupt, a timeout
        // is TimeoutError, and the rest is qvmoc.CaptureError.
        if (fault == qvtool::capture_fault::cancelled) PyErr_SetString(PyExc_KeyboardInterrupt, problem.c_str());
        else if (fault == qvtool::capture_fault::timed_out) PyErr_SetString(PyExc_TimeoutError, problem.c_str());
        else PyErr_SetString(capture_error_type.ptr(), problem.c_str());
        throw py::error_already_set();
    }
    py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(image.height), static_cast<py::ssize_t>(image.width)});
    std::copy(image.pixels.begin(), image.pixels.end(), array.mutable_data());
    py::dict out;
    out["image"] = array;
    out["ppmm"] = captured.ppmm;
    out["device"] = captured.device;
    out["warning"] = warning.empty() ? py::object(py::none()) : py::object(py::str(warning));
    return out;
}
#endif

}  // namespace

// The name has to match the file name of the built extension, since Python looks up the init
// function by it. The exceptions below are named under qvmoc instead, which is what a traceback
// shows.
PYBIND11_MODULE(_qvmoc, m) {
    m.doc() = "Fingerprint features for match-on-card biometrics: enrolment, verification data, "
              "host-side validation and the card's byte strings decoded.";
    m.attr("__version__") = std::to_string(QVMOC_VERSION_MAJOR) + "." + std::to_string(QVMOC_VERSION_MINOR) + "." +
                            std::to_string(QVMOC_VERSION_PATCH);

    py::object error = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc("qvmoc.Error",
                                  "A result code of the library other than QV_OK: .code (int) and .name "
                                  "(\"QV_ERR_MALFORMED\", ...).",
                                  PyExc_Exception, nullptr));
    // The global is a bare handle that counts no references, so it is given one of its own.
    // Without it the type could be freed once the module attribute is deleted, and raise_error
    // would call a dead object.
    error_type = error.inc_ref();
    m.attr("Error") = error;
    py::dict codes;
    // Each code becomes a module constant and an entry of the codes dict, both through code_name,
    // so they agree with the name attribute of a raised error. A new library code has to be added
    // to this list to be visible in Python.
    for (int code : {QV_OK, QV_ERR_WRONG_SIZE, QV_ERR_NO_DATA, QV_ERR_MALFORMED, QV_ERR_NO_MEMORY,
                     QV_ERR_WRONG_PREFIX, QV_ERR_UNSUPPORTED, QV_ERR_BAD_ARGUMENT}) {
        m.attr(code_name(code).c_str()) = code;
        codes[py::int_(code)] = code_name(code);
    }
    m.attr("codes") = codes;

    // The py::arg names are the public keywords and follow the order of the C++ parameters;
    // "quality" is bound to with_quality. The float default 1e-4 takes the probability path of
    // far_value_of and gives 214748.
    m.def("enrol", &enrol, py::arg("image"), py::arg("far") = 1e-4, py::arg("finger") = py::none(),
          py::arg("quality") = false,
          "enrol(image, far=1e-4, finger=None, quality=False) -> (header, template, quality)\n\n"
          "image: 2-D uint8 array, 500 dpi, 0 = black (any strides).  far: the accepted false-match\n"
          "rate as a probability, or an int taken as the far_value itself.  finger: 1..10 or None.\n"
          "quality: also compute the image quality (0..100), else None is returned in its place.");
    m.def("verify", &verify, py::arg("image"), py::arg("header"), py::arg("finger") = py::none(),
          "verify(image, header) -> bytes: the verification data sent to the card (b'' when the image\n"
          "gives nothing to compare).");
    m.def("capture_figure", &capture_figure, py::arg("image"), py::arg("header"),
          "capture_figure(image, header) -> dict: how promising a capture is before any card try:\n"
          "finger_present, placement, quality, the reference tile search's reference_score (per mille,\n"
          "-1 when not searched) and reference_step (1/256 turn), the windows cut, those on the image\n"
          "(windows_inside), the data_length verify() would return, and the rank best_capture() uses.");
    m.def("best_capture", &best_capture, py::arg("figures"),
          "best_capture([capture_figure(...), ...]) -> int or None: the capture to send, the best\n"
          "ranked (the earlier on ties); None when none of them gives anything to send.");
    m.def("validate", &validate, py::arg("image"), py::arg("header"), py::arg("template"),
          py::arg("finger") = py::none(),
          "validate(image, header, template) -> int: the card's score, 0 (no match) or 51..100.");
    m.def("decode", &decode, py::arg("data"), py::arg("kind") = "auto",
          "decode(data, kind='auto') -> dict: the structure of an enrolment header, template or\n"
          "verification data ('header', 'template', 'data'), with the field names of the tool's --json.");
    m.def("compare", &compare, py::arg("data"), py::arg("template"),
          "compare(data, template) -> dict: the card's decision on the exact bytes a card receives:\n"
          "score, match, the comparison form, the reason, and for the tile form T, P, the weights,\n"
          "m, the threshold, the tile similarities and the score at every level.");
    m.def("explain", &explain, py::arg("image"), py::arg("header"), py::arg("template"),
          py::arg("finger") = py::none(),
          "explain(image, header, template) -> dict: validate() with the figures of every step\n"
          "(finger present, reference tile search, data length, the card's decision as compare()).");
#if defined(QVMOC_WITH_FPRINT)
    py::object capture_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "qvmoc.CaptureError", "No reader, a reader that gives no images, or the reader failed.", PyExc_Exception, nullptr));
    // Keeps a reference for the global handle, for the same reason as with qvmoc.Error.
    capture_error_type = capture_error.inc_ref();
    m.attr("CaptureError") = capture_error;
    m.def("capture", &capture, py::arg("device") = 0, py::arg("timeout") = 30.0, py::arg("prompt") = py::none(),
          "capture(device=0, timeout=30.0, prompt=None) -> dict: one image from a fingerprint reader\n"
          "through libfprint: 'image' (2-D uint8 array at 500 dpi, resampled bilinearly when the\n"
          "reader states another resolution), 'ppmm' (the reader's pixels per millimetre, 0 when\n"
          "unknown), 'device' (its name) and 'warning' (None, or why the resolution was assumed).\n"
          "prompt(line) gets 'place your finger ...' and the reader's retry reasons (default: standard\n"
          "error).  Raises TimeoutError without a finger in time, KeyboardInterrupt on Ctrl-C and\n"
          "qvmoc.CaptureError for no reader or a reader fault.  Present only when built with libfprint.");
#endif
    m.def("read_image", &read_image, py::arg("file_bytes"),
          "read_image(file_bytes) -> 2-D uint8 array: a PGM/PNM, PNG, TIFF or BMP file's bytes as the\n"
          "command-line tool reads them (colour to gray; no resampling).");

    m.def("evaluation_images", &evaluation_images, py::arg("folder"),
          "evaluation_images(folder) -> [name]: the FINGER_IMPRESSION.ext images of a folder, in the\n"
          "order `qvmoc eval` takes them.");
    m.def("evaluation_plan", &evaluation_plan, py::arg("images"), py::arg("protocol") = "fvc", py::arg("probes") = py::none(),
          py::arg("attempts") = 1,
          "evaluation_plan(images, protocol='fvc', probes=None, attempts=1) -> [(enrol, probe, kind)]:\n"
          "the comparisons of `qvmoc eval --protocol ...` over these image names, in its order.");
    m.def("evaluate_enrolment", &evaluate_enrolment, py::arg("enrol_file"), py::arg("probe_files"),
          py::arg("enrol_level") = "1e-4",
          "evaluate_enrolment(enrol_file, probe_files, enrol_level='1e-4') -> [dict]: one image file's\n"
          "bytes enrolled and compared with each probe file's bytes as `qvmoc eval` does (a file that\n"
          "cannot be read is a counted failure); the dicts carry the columns of its CSV.");
    m.def("evaluation_shard", &evaluation_shard, py::arg("folder"), py::arg("protocol") = "fvc", py::arg("probes") = py::none(),
          py::arg("attempts") = 1, py::arg("levels") = "all", py::arg("enrol_level") = "1e-4", py::arg("shard") = "1/1",
          py::arg("jobs") = 1,
          "evaluation_shard(folder, protocol='fvc', ..., shard='1/1', jobs=1) -> str: the CSV of\n"
          "`qvmoc eval --shard I/N` over the folder, run here on `jobs` threads.");
    // With the default captures = 0 the capture_rule text is not used.
    m.def("evaluation_merge", &evaluation_merge, py::arg("shard_csvs"), py::arg("records") = "all",
          py::arg("log_histogram") = false, py::arg("captures") = 0, py::arg("capture_rule") = "reference",
          "evaluation_merge(shard_csvs, records='all', log_histogram=False, captures=0,\n"
          "capture_rule='reference') -> dict: the report of `qvmoc eval merge` (with --captures and\n"
          "--capture-rule when captures > 0) from the CSVs of every shard, as evaluation_report() gives it.");
    m.def("evaluation_report", &evaluation_report, py::arg("set_label"), py::arg("images"), py::arg("outcomes"),
          py::arg("protocol") = "fvc", py::arg("probes") = py::none(), py::arg("attempts") = 1, py::arg("levels") = "all",
          py::arg("enrol_level") = "1e-4", py::arg("log_histogram") = false, py::arg("records") = "all",
          py::arg("captures") = 0, py::arg("capture_rule") = "reference",
          "evaluation_report(set_label, images, outcomes, protocol='fvc', ..., captures=0,\n"
          "capture_rule='reference') -> dict of 'json', 'csv',\n"
          "'records' (JSON Lines), 'text', 'det_svg', 'histogram_svg': the report `qvmoc eval` writes,\n"
          "from the outcomes of the plan's comparisons in its order (evaluate_enrolment).");
}
