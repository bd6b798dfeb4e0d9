#!/usr/bin/python3
"""Drives the virtual card through PC/SC with pyscard, a client this
project did not write, over the faults such clients found: 1-byte
commands, a failed SELECT, oversize extended VERIFY commands.

    third_party_client.py READER

Prints one line per check; exits 1 on the first failure."""
import sys
import time

from smartcard.System import readers
from smartcard.scard import SCARD_PROTOCOL_T1

SELECT = [0x00, 0xA4, 0x04, 0x0C, 0x07, 0xF0, 0x51, 0x56, 0x4D, 0x4F, 0x43, 0x01]
STATUS = [0x00, 0xCA, 0xDF, 0x20, 0x00]


def fail(text):
    print("third-party client: FAILED: " + text)
    sys.exit(1)


def connect(name):
    found = [r for r in readers() if str(r) == name]
    if not found:
        fail("no reader " + name)
    connection = found[0].createConnection()
    connection.connect(SCARD_PROTOCOL_T1)
    return connection


def sw(answer):
    data, sw1, sw2 = answer
    return "%02X%02X" % (sw1, sw2)


def tries_left(connection):
    data, sw1, sw2 = connection.transmit(STATUS)
    if (sw1, sw2) != (0x90, 0x00) or len(data) != 10:
        fail("GET DATA status answered %02X%02X" % (sw1, sw2))
    return data[4]


def extended_verify(size):
    # 7F2E { 81 data } filling `size` bytes, in one extended APDU.
    inner = size - 9
    field = [0x7F, 0x2E, 0x82, (inner + 4) >> 8, (inner + 4) & 0xFF, 0x81, 0x82, inner >> 8, inner & 0xFF] + [0xC7] * inner
    return [0x00, 0x21, 0x00, 0x81, 0x00, size >> 8, size & 0xFF] + field


def main():
    name = sys.argv[1]
    card = connect(name)
    if sw(card.transmit(SELECT)) != "9000":
        fail("SELECT")
    before = tries_left(card)
    checks = 0
    for byte in (0x05, 0xFF, 0x01, 0x02):
        answer = sw(card.transmit([byte]))
        if answer != "6700":
            fail("1-byte command %02X answered %s" % (byte, answer))
        checks += 1
    if sw(card.transmit([0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00])) != "6A82":
        fail("SELECT of an unknown application")
    if tries_left(card) != before:  # answers 6985 if the selection was lost
        fail("tries changed")
    checks += 1
    for size in (19993, 65528):
        try:
            answer = sw(card.transmit(extended_verify(size)))
        except Exception as error:  # a reader path that cannot carry it
            answer = "transmission failed (%s)" % error
            card = connect(name)
            card.transmit(SELECT)
        if answer not in ("6A84", "6700") and not answer.startswith("transmission failed"):
            fail("VERIFY of %d bytes answered %s" % (size, answer))
        if tries_left(card) != before:
            fail("VERIFY of %d bytes cost a try" % size)
        checks += 1
    # A lone 00 cannot be told from a power-off: the transmission fails
    # after a few seconds, and the reader stays usable.
    started = time.time()
    try:
        card.transmit([0x00])
        fail("the 1-byte command 00 got an answer")
    except Exception:
        pass
    if time.time() - started > 20:
        fail("the 1-byte command 00 held the reader for %.0f s" % (time.time() - started))
    last = None
    for _ in range(100):
        time.sleep(0.2)
        try:
            card = connect(name)
            last = sw(card.transmit(SELECT))
            if last == "9000":
                break
        except Exception as error:
            last = error
    else:
        fail("the reader does not recover after the 1-byte command 00: %s" % last)
    checks += 1
    print("third-party client: passed (%d checks)" % checks)


main()
