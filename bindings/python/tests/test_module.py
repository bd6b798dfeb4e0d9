"""The module against the command-line tool: the same bytes, scores and
decoded structures, from any array layout; errors as qvmoc.Error."""
import json
import os
import sys
import threading
import time

import numpy as np
import pytest

import qvmoc


def tool_json(run_tool, folder, *arguments):
    # (validate exits 1 on no match)
    return json.loads(run_tool("--json", *arguments, cwd=folder, check=False).stdout)


@pytest.fixture(scope="module")
def enrolled(fingers, run_tool):
    """The tool's enrolment of the finger and verification data of the
    second impression."""
    folder, _ = fingers
    summary = tool_json(run_tool, folder, "enrol", "finger.pgm", "--far", "1e-4", "--quality", "-o", "finger")
    run_tool("verify", "again.pgm", "--header", "finger.hdr", "-o", "again.vd", cwd=folder)
    read = lambda name: (folder / name).read_bytes()
    return read("finger.hdr"), read("finger.tpl"), read("again.vd"), summary["quality"]


def test_outputs_equal_the_tools(fingers, run_tool, enrolled):
    folder, images = fingers
    header, template, data, quality = enrolled
    assert qvmoc.enrol(images["finger"], far=1e-4, quality=True) == (header, template, quality)
    assert qvmoc.verify(images["again"], header) == data
    for probe in ("again", "other"):
        expected = tool_json(run_tool, folder, "validate", f"{probe}.pgm", "--header", "finger.hdr",
                             "--template", "finger.tpl")
        assert qvmoc.validate(images[probe], header, template) == expected["score"]
    assert qvmoc.validate(images["again"], header, template) > 50
    assert qvmoc.validate(images["other"], header, template) == 0


def test_far_as_probability_or_far_value_and_quality_on_request(fingers, enrolled):
    _, images = fingers
    header, template, _, _ = enrolled
    assert qvmoc.enrol(images["finger"]) == (header, template, None)
    assert qvmoc.enrol(images["finger"], far=214748)[:2] == (header, template)
    assert qvmoc.enrol(images["finger"], far=1e-2)[1] != template


@pytest.mark.parametrize("layout", ["fortran", "every_other_column", "negative_strides", "read_only"])
def test_any_strides_give_the_same_bytes(fingers, enrolled, layout):
    _, images = fingers
    header, template, data, _ = enrolled
    image = images["finger"]
    if layout == "fortran":
        view = np.asfortranarray(image)
    elif layout == "every_other_column":
        wide = np.zeros((image.shape[0], image.shape[1] * 2), np.uint8)
        wide[:, ::2] = image
        view = wide[:, ::2]
    elif layout == "negative_strides":
        view = image[::-1, ::-1].copy()[::-1, ::-1]
    else:
        view = image.copy()
        view.setflags(write=False)
    assert not view.flags.c_contiguous or layout == "read_only"
    assert qvmoc.enrol(view)[:2] == (header, template)
    again = images["again"]
    assert qvmoc.verify(np.asfortranarray(again), header) == data


def test_decode_equals_the_tools_json(fingers, run_tool, enrolled):
    folder, _ = fingers
    header, template, data, _ = enrolled
    for name, value, kind in (("finger.hdr", header, "header"), ("finger.tpl", template, "template"),
                              ("again.vd", data, "data")):
        expected = tool_json(run_tool, folder, "decode", name)
        assert expected.pop("file") == name
        assert qvmoc.decode(value) == expected
        assert qvmoc.decode(value, kind=kind) == expected


@pytest.mark.parametrize("call, code", [
    (lambda img, h, t: qvmoc.enrol(img, far=1e-7), qvmoc.QV_ERR_UNSUPPORTED),
    (lambda img, h, t: qvmoc.enrol(img[:20, :20]), qvmoc.QV_ERR_BAD_ARGUMENT),
    (lambda img, h, t: qvmoc.verify(img, h[:5]), None),
    (lambda img, h, t: qvmoc.validate(img, h, t[:-40]), None),
    (lambda img, h, t: qvmoc.decode(b""), None),
    (lambda img, h, t: qvmoc.decode(b"\xc5\x7f\x00"), None),
])
def test_result_codes_raise_one_exception_class(fingers, enrolled, call, code):
    _, images = fingers
    header, template, _, _ = enrolled
    with pytest.raises(qvmoc.Error) as raised:
        call(images["finger"], header, template)
    error = raised.value
    assert error.code != qvmoc.QV_OK and (code is None or error.code == code)
    assert error.name == qvmoc.codes[error.code] and error.name.startswith("QV_ERR_")
    assert getattr(qvmoc, error.name) == error.code and error.name in str(error)


@pytest.mark.parametrize("image, error", [
    (np.zeros((360, 300), np.float32), TypeError),
    (np.zeros((360, 300), np.uint16), TypeError),
    (np.zeros((2, 360, 300), np.uint8), ValueError),
    (np.zeros(300, np.uint8), ValueError),
])
def test_wrong_arrays_are_refused_before_the_library(image, error):
    with pytest.raises(error):
        qvmoc.enrol(image)


def test_argument_checks():
    image = np.zeros((360, 300), np.uint8)
    for kwargs in ({"far": 2.0}, {"far": -1}, {"far": True}, {"finger": 11}):
        with pytest.raises((ValueError, TypeError)):
            qvmoc.enrol(image, **kwargs)
    with pytest.raises(ValueError):
        qvmoc.decode(b"\x00", kind="picture")


@pytest.mark.parametrize("call, error, words", [
    (lambda img, h, t, d: qvmoc.enrol(img, far="1e-4"), TypeError, "far: a probability (float) or an int far_value"),
    (lambda img, h, t, d: qvmoc.enrol(img, finger=0), ValueError, "finger: 1..10"),
    (lambda img, h, t, d: qvmoc.enrol(img, finger="2"), TypeError, "finger: an int 1..10 or None"),
    (lambda img, h, t, d: qvmoc.verify(img, "header"), TypeError, "header: a bytes-like object"),
    (lambda img, h, t, d: qvmoc.validate(img, h, None), TypeError, "template: a bytes-like object"),
    (lambda img, h, t, d: qvmoc.validate(img, t, h), qvmoc.Error,
     "validate: header is a match-on-card template, not an enrolment header"),
    (lambda img, h, t, d: qvmoc.compare(t, d), qvmoc.Error, "compare: data is a match-on-card template, not verification data"),
    (lambda img, h, t, d: qvmoc.compare(d, h), qvmoc.Error, "compare: template is an enrolment header, not a match-on-card template"),
    (lambda img, h, t, d: qvmoc.read_image(b"xx"), ValueError, "numpy.frombuffer"),
])
def test_refusals_name_the_argument(fingers, enrolled, call, error, words):
    _, images = fingers
    header, template, data, _ = enrolled
    with pytest.raises(error) as raised:
        call(images["finger"], header, template, data)
    assert words in str(raised.value)
    assert "--raw" not in str(raised.value)


def test_any_bytes_like_object_is_taken(fingers, enrolled):
    _, images = fingers
    header, template, data, _ = enrolled
    score = qvmoc.validate(images["again"], header, template)
    for kind in (bytearray, memoryview, lambda b: np.frombuffer(b, np.uint8)):
        assert qvmoc.validate(images["again"], kind(header), kind(template)) == score
        assert qvmoc.verify(images["again"], kind(header)) == data
        assert qvmoc.compare(kind(data), kind(template)) == qvmoc.compare(data, template)
        assert qvmoc.decode(kind(header)) == qvmoc.decode(header)


def test_a_message_names_its_code_once():
    with pytest.raises(qvmoc.Error) as raised:
        qvmoc.decode(b"")
    assert str(raised.value).count("QV_ERR_NO_DATA") == 1


def test_version_is_the_headers():
    header = open(os.path.join(os.environ["QV_SOURCE_DIR"], "include", "qvmoc.h")).read()
    parts = [header.split(f"#define QVMOC_VERSION_{p} ")[1].split()[0] for p in ("MAJOR", "MINOR", "PATCH")]
    assert qvmoc.__version__ == ".".join(parts)


def _calls_overlap(call, threads=4, calls=6):
    """Whether calls made from several threads were ever inside the call at
    the same time.  With the switch interval made huge, a thread gives up the
    interpreter lock only where the code releases it, so a call that holds the
    lock can never overlap another, however loaded the machine, and a call
    that releases it lets a waiting thread in at once."""
    intervals = []
    lock = threading.Lock()

    def work():
        for _ in range(calls):
            start = time.perf_counter()
            call()
            end = time.perf_counter()
            with lock:
                intervals.append((start, end))

    previous = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        pool = [threading.Thread(target=work) for _ in range(threads)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()
    finally:
        sys.setswitchinterval(previous)
    intervals.sort()
    return any(later[0] < earlier[1] for earlier, later in zip(intervals, intervals[1:]))


def test_calls_release_the_gil(fingers, enrolled):
    _, images = fingers
    header, template, _, _ = enrolled
    image = images["again"]

    def call():
        qvmoc.validate(image, header, template)
        qvmoc.enrol(image)

    assert _calls_overlap(call)
    # The control: a call that keeps the lock (a large copy made in C) never overlaps.
    assert not _calls_overlap(lambda: bytes(20_000_000))


def test_read_image_reads_what_the_tool_reads(fingers):
    folder, images = fingers
    data = (folder / "finger.pgm").read_bytes()
    image = qvmoc.read_image(data)
    assert image.dtype == np.uint8 and image.shape == (360, 300)
    assert np.array_equal(image, np.frombuffer(data[-300 * 360:], np.uint8).reshape(360, 300))
    with pytest.raises(ValueError):
        qvmoc.read_image(b"P5 300 360 255\n" + data[-100:])


LEVELS = {"1e-2": 1e-2, "1e-3": 1e-3, "1e-4": 1e-4, "1e-5": 1e-5, "3e-6": 7158, "1e-6": 2147}


def test_compare_gives_validations_score_at_every_level(fingers, enrolled):
    """One comparison's m gives the score of a template of every level."""
    _, images = fingers
    header, template, data, _ = enrolled
    for probe in ("again", "other"):
        decided = qvmoc.compare(qvmoc.verify(images[probe], header), template)
        assert decided["comparison"] == "tile" and decided["code_name"] == "QV_OK"
        assert decided["score"] == qvmoc.validate(images[probe], header, template)
        assert decided["threshold"] == 47 and len(decided["tile_similarities"]) == 8
        assert (decided["m"] >= 47) == decided["match"]
        assert decided["reason"] == ("matched" if decided["match"] else "below_threshold")
        for name, far in LEVELS.items():
            level_header, level_template, _ = qvmoc.enrol(images["finger"], far=far)
            assert decided["score_per_level"][name] == qvmoc.validate(images[probe], level_header, level_template)
    for broken in (data[:10], b""):
        with pytest.raises(qvmoc.Error) as raised:
            qvmoc.compare(broken, template)
        assert raised.value.code != qvmoc.QV_OK


def test_explain_is_validate_with_its_figures(fingers, enrolled):
    _, images = fingers
    header, template, _, _ = enrolled
    for probe in ("again", "other"):
        explained = qvmoc.explain(images[probe], header, template)
        assert explained["score"] == qvmoc.validate(images[probe], header, template)
        assert explained["finger_present"] is True
        assert explained["data_length"] == len(qvmoc.verify(images[probe], header))
        assert explained["card"] == qvmoc.compare(qvmoc.verify(images[probe], header), template)
    assert qvmoc.explain(images["other"], header, template)["reason"] == "below_threshold"
    blank = np.full((360, 300), 255, np.uint8)
    assert qvmoc.explain(blank, header, template)["finger_present"] is False
    with pytest.raises(qvmoc.Error):
        qvmoc.explain(images["again"], header[:5], template)


def test_capture_figure_is_the_tools_and_best_capture_its_choice(fingers, run_tool, enrolled):
    folder, images = fingers
    header = enrolled[0]
    shown = tool_json(run_tool, folder, "verify", "again.pgm", "other.pgm", "--header", "finger.hdr", "-o", "best.vd",
                      "--best")["captures"]
    figures = [qvmoc.capture_figure(images[name], header) for name in ("again", "other")]
    for mine, tools in zip(figures, shown):
        assert {k: tools[k] for k in mine} == mine
    assert figures[0]["data_length"] == len(qvmoc.verify(images["again"], header))
    chosen = qvmoc.best_capture(figures)
    assert shown[chosen]["chosen"]
    assert qvmoc.best_capture([dict(figures[0], data_length=0, finger_present=False)]) is None
    assert qvmoc.best_capture([]) is None
