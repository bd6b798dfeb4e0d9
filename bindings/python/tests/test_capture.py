"""qvmoc.capture() through the real libfprint: its virtual image reader
listens on a socket in the test's directory, and a thread plays the
finger."""
import os
import signal
import socket
import struct
import threading
import time

import numpy
import pytest

import qvmoc

pytestmark = pytest.mark.skipif(not hasattr(qvmoc, "capture"), reason="the module was built without libfprint")


def feed(path, width, height, pixels=b""):
    """Sends one image (or, with a negative width, a reader command) once
    the reader listens; gives up after 20 s."""
    deadline = time.monotonic() + 20
    while True:
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.connect(str(path))
                s.sendall(struct.pack("=ii", width, height) + pixels)
                time.sleep(0.1)
                return
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.01)


@pytest.fixture
def reader(tmp_path, monkeypatch):
    path = tmp_path / "reader.sock"
    monkeypatch.setenv("FP_VIRTUAL_IMAGE", str(path))
    return path


def test_capture_gives_the_fed_image_and_it_enrols_like_the_file(fingers, reader):
    _, images = fingers
    image = images["finger"]
    height, width = image.shape
    lines = []
    feeder = threading.Thread(target=feed, args=(reader, width, height, image.tobytes()))
    feeder.start()
    got = qvmoc.capture(timeout=20, prompt=lines.append)
    feeder.join()
    assert numpy.array_equal(got["image"], image)
    assert got["ppmm"] == 0.0
    assert got["device"] == "Virtual image device for debugging"
    assert got["warning"] == "Virtual image device for debugging states no resolution; the image is taken as 500 dpi"
    assert lines == ["place your finger on Virtual image device for debugging"]
    assert qvmoc.enrol(got["image"])[:2] == qvmoc.enrol(image)[:2]


def test_capture_errors(reader, monkeypatch):
    with pytest.raises(TimeoutError, match="within 0.3 s"):
        qvmoc.capture(timeout=0.3, prompt=lambda line: None)
    # Ctrl-C is the interpreter's again once the capture has ended.
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)
    feeder = threading.Thread(target=feed, args=(reader, -2, 4))
    feeder.start()
    with pytest.raises(qvmoc.CaptureError, match="capture failed"):
        qvmoc.capture(timeout=20, prompt=lambda line: None)
    feeder.join()
    # A prompt that raises ends the capture with its own exception.
    with pytest.raises(ZeroDivisionError):
        qvmoc.capture(timeout=20, prompt=lambda line: 1 / 0)
    monkeypatch.delenv("FP_VIRTUAL_IMAGE")
    with pytest.raises(qvmoc.CaptureError):
        qvmoc.capture(device=0, timeout=1, prompt=lambda line: None)
