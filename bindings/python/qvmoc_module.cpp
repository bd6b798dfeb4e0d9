// The Python module `qvmoc`: the exports on 2-D uint8 numpy arrays, and the
// card byte strings decoded into dicts.  The image is copied into a
// contiguous buffer while the GIL is held; every library call then runs
// with the GIL released, so threads of one process enrol in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "decode.h"
#include "image_io.h"
#include "qvmoc.h"

namespace py = pybind11;

namespace {

// qvmoc.Error, created once at import and kept for the interpreter's life.
py::handle error_type;

std::string code_name(int code) {
    std::string name = qvtool::result_name(code);  // "QV_ERR_MALFORMED (4)"
    return name.substr(0, name.find(' '));
}

[[noreturn]] void raise_error(const std::string& what, int code) {
    const std::string name = code_name(code);
    py::object error = error_type(what + ": " + name + " (" + std::to_string(code) + ")");
    error.attr("code") = code;
    error.attr("name") = name;
    PyErr_SetObject(error_type.ptr(), error.ptr());
    throw py::error_already_set();
}

void check(const char* what, std::int32_t code) {
    if (code != QV_OK) raise_error(what, code);
}

// A caller's image copied row by row into library layout, whatever its strides.
struct image_copy {
    std::vector<std::uint8_t> pixels;
    fingerprint_image image{};

    image_copy(const py::array& array, std::int32_t finger) {
        if (array.ndim() != 2) throw py::value_error("image: a 2-D array (rows x columns) is needed");
        if (!array.dtype().is(py::dtype::of<std::uint8_t>()))
            throw py::type_error("image: the array's dtype must be uint8");
        constexpr auto largest = static_cast<py::ssize_t>(std::numeric_limits<std::int32_t>::max());
        if (array.shape(0) > largest || array.shape(1) > largest || array.shape(0) * array.shape(1) > largest)
            throw py::value_error("image: too large");
        const auto view = array.unchecked<std::uint8_t, 2>();
        const py::ssize_t height = view.shape(0), width = view.shape(1);
        pixels.resize(static_cast<std::size_t>(width * height));
        for (py::ssize_t y = 0; y < height; ++y)
            for (py::ssize_t x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y * width + x)] = view(y, x);
        image.width = static_cast<std::int32_t>(width);
        image.height = static_cast<std::int32_t>(height);
        image.x_dpi = 500;
        image.y_dpi = 500;
        image.finger_position = finger;
        image.pixels = pixels.data();
    }
};

// A buffer the library returned, released however the call ends.
struct library_buffer {
    std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    library_buffer() = default;
    library_buffer(const library_buffer&) = delete;
    library_buffer& operator=(const library_buffer&) = delete;
    ~library_buffer() { qv_free_template(data); }
    py::bytes to_bytes() const {
        return py::bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(data ? length : 0));
    }
};

std::string as_string(const py::bytes& bytes) { return std::string(bytes); }

int32_t length_of(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw py::value_error("byte string too long");
    return static_cast<std::int32_t>(bytes.size());
}

const std::uint8_t* data_of(const std::string& bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

// The far_value of a false-match rate: a probability as the tool takes it
// (floor of p x 2147483647), or an int taken as the far_value itself.
std::int32_t far_value_of(const py::handle& far) {
    if (py::isinstance<py::bool_>(far)) throw py::type_error("far: a probability or an int far_value");
    if (py::isinstance<py::int_>(far)) {
        const long long value = far.cast<long long>();
        if (value < 0 || value > std::numeric_limits<std::int32_t>::max())
            throw py::value_error("far: an int far_value lies between 0 and 2147483647");
        return static_cast<std::int32_t>(value);
    }
    const double p = far.cast<double>();
    if (!(p >= 0 && p <= 1)) throw py::value_error("far: a probability lies between 0 and 1");
    return static_cast<std::int32_t>(std::floor(p * 2147483647.0));
}

std::int32_t finger_of(const py::object& finger) {
    if (finger.is_none()) return 0;
    const long long value = finger.cast<long long>();
    if (value < 0 || value > 10) throw py::value_error("finger: 1..10 (1..5 right thumb..little, 6..10 left) or None");
    return static_cast<std::int32_t>(value);
}

py::tuple enrol(const py::array& array, const py::handle& far, const py::object& finger, bool with_quality) {
    const std::int32_t far_value = far_value_of(far);
    const image_copy copy(array, finger_of(finger));
    library_buffer header, card_template;
    std::int32_t quality = 0, code = 0;
    {
        py::gil_scoped_release unlocked;
        code = qv_image_to_moc_template(&copy.image, far_value, FORMAT_MOC_TILES, &header.data, &header.length,
                                        &card_template.data, &card_template.length,
                                        with_quality ? &quality : nullptr);
    }
    check("enrol", code);
    return py::make_tuple(header.to_bytes(), card_template.to_bytes(),
                          with_quality ? py::object(py::int_(quality)) : py::object(py::none()));
}

py::bytes verify(const py::array& array, const py::bytes& header_bytes, const py::object& finger) {
    const std::string header = as_string(header_bytes);
    const image_copy copy(array, finger_of(finger));
    library_buffer data;
    std::int32_t code = 0;
    {
        py::gil_scoped_release unlocked;
        code = qv_image_to_verification_data(&copy.image, data_of(header), length_of(header), &data.data,
                                             &data.length);
    }
    check("verify", code);
    return data.to_bytes();
}

int validate(const py::array& array, const py::bytes& header_bytes, const py::bytes& template_bytes,
             const py::object& finger) {
    const std::string header = as_string(header_bytes), card_template = as_string(template_bytes);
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

py::object decode(const py::bytes& bytes_in, const std::string& kind_name) {
    qvtool::byte_kind kind = qvtool::byte_kind::automatic;
    if (kind_name == "header") kind = qvtool::byte_kind::header;
    else if (kind_name == "template") kind = qvtool::byte_kind::template_data;
    else if (kind_name == "data") kind = qvtool::byte_kind::verification_data;
    else if (kind_name != "auto") throw py::value_error("kind: 'auto', 'header', 'template' or 'data'");
    const std::string text = as_string(bytes_in);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    qvtool::report described;
    int failed = 0;
    std::string message;
    {
        py::gil_scoped_release unlocked;
        try {
            described = qvtool::decode_bytes(bytes, kind, false, true);
        } catch (const qvtool::decode_error& e) {
            failed = e.code == QV_OK ? QV_ERR_MALFORMED : e.code;
            message = e.what();
        }
    }
    if (failed != 0) raise_error("decode: " + message, failed);
    // The same tree and field names as the tool's --json.
    return py::module_::import("json").attr("loads")(described.to_json());
}

// An image file in any format the tool reads, as the tool reads it.
py::array_t<std::uint8_t> read_image(const py::bytes& file_bytes) {
    const std::string text = as_string(file_bytes);
    qvtool::gray_image image;
    std::string problem;
    {
        py::gil_scoped_release unlocked;
        try {
            image = qvtool::read_image(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        } catch (const qvtool::image_error& e) {
            problem = e.what();
        }
    }
    if (!problem.empty()) throw py::value_error("read_image: " + problem);
    py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(image.height), static_cast<py::ssize_t>(image.width)});
    std::copy(image.pixels.begin(), image.pixels.end(), array.mutable_data());
    return array;
}

}  // namespace

PYBIND11_MODULE(qvmoc, m) {
    m.doc() = "Fingerprint features for match-on-card biometrics: enrolment, verification data, "
              "host-side validation and the card's byte strings decoded.";
    m.attr("__version__") = std::to_string(QVMOC_VERSION_MAJOR) + "." + std::to_string(QVMOC_VERSION_MINOR) + "." +
                            std::to_string(QVMOC_VERSION_PATCH);

    py::object error = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc("qvmoc.Error",
                                  "A result code of the library other than QV_OK: .code (int) and .name "
                                  "(\"QV_ERR_MALFORMED\", ...).",
                                  PyExc_Exception, nullptr));
    error_type = error.inc_ref();
    m.attr("Error") = error;
    py::dict codes;
    for (int code : {QV_OK, QV_ERR_WRONG_SIZE, QV_ERR_NO_DATA, QV_ERR_MALFORMED, QV_ERR_NO_MEMORY,
                     QV_ERR_WRONG_PREFIX, QV_ERR_UNSUPPORTED, QV_ERR_BAD_ARGUMENT}) {
        m.attr(code_name(code).c_str()) = code;
        codes[py::int_(code)] = code_name(code);
    }
    m.attr("codes") = codes;

    m.def("enrol", &enrol, py::arg("image"), py::arg("far") = 1e-4, py::arg("finger") = py::none(),
          py::arg("quality") = false,
          "enrol(image, far=1e-4, finger=None, quality=False) -> (header, template, quality)\n\n"
          "image: 2-D uint8 array, 500 dpi, 0 = black (any strides).  far: the accepted false-match\n"
          "rate as a probability, or an int taken as the far_value itself.  finger: 1..10 or None.\n"
          "quality: also compute the image quality (0..100), else None is returned in its place.");
    m.def("verify", &verify, py::arg("image"), py::arg("header"), py::arg("finger") = py::none(),
          "verify(image, header) -> bytes: the verification data sent to the card (b'' when the image\n"
          "gives nothing to compare).");
    m.def("validate", &validate, py::arg("image"), py::arg("header"), py::arg("template"),
          py::arg("finger") = py::none(),
          "validate(image, header, template) -> int: the card's score, 0 (no match) or 51..100.");
    m.def("decode", &decode, py::arg("data"), py::arg("kind") = "auto",
          "decode(data, kind='auto') -> dict: the structure of an enrolment header, template or\n"
          "verification data ('header', 'template', 'data'), with the field names of the tool's --json.");
    m.def("read_image", &read_image, py::arg("file_bytes"),
          "read_image(file_bytes) -> 2-D uint8 array: a PGM/PNM, PNG, TIFF or BMP file's bytes as the\n"
          "command-line tool reads them (colour to gray; no resampling).");
}
