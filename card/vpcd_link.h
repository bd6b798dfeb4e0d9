// The card's side of the virtual reader driver's socket: the card connects
// to the driver over TCP; every message is a 2-byte big-endian length and
// its bytes.  A 1-byte message from the reader is a control code (00 power
// off, 01 power on, 02 reset, 04 answer-to-reset request); a longer one is
// a command APDU, answered by the response APDU.
#pragma once
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "card_applet.h"

namespace qvcard {

constexpr std::uint8_t VPCD_POWER_OFF = 0x00;
constexpr std::uint8_t VPCD_POWER_ON = 0x01;
constexpr std::uint8_t VPCD_RESET = 0x02;
constexpr std::uint8_t VPCD_GET_ATR = 0x04;

struct vpcd_options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 35963;
    bool trace = false;  // every APDU in hex on standard error
};

// Connects (retrying while the driver is not there yet), serves the reader
// and reconnects when it goes away, until *stop becomes non-zero.  Writes
// what it does to standard error.  Returns 0, or 1 on a socket error that
// is not a refused or lost connection.
int serve_vpcd(card_applet* applet, const vpcd_options& options, const volatile std::sig_atomic_t* stop);

// The framing gives a 1-byte command APDU the same shape as a control
// code.  The reader follows a power-on or reset at once with its ATR
// request, and a real power-off with nothing; so the card waits this long
// after a 1-byte 01 / 02 for the ATR request (none: it was a command,
// answered 6700), and after a 00 that nothing follows it drops the
// connection and reconnects, which ends the reader's wait for an answer.
constexpr int CONTROL_FOLLOW_MILLISECONDS = 1000;
constexpr int POWER_OFF_SILENCE_MILLISECONDS = 3000;

// What the card does with one message from the reader.
enum class vpcd_step {
    answer,          // send `answer`
    ambiguous_on,    // 01 or 02: a power-on / reset when another message follows, else a 1-byte command
    ambiguous_off,   // 00: a power-off, or a 1-byte command that nothing else can end
};
// One message: the step, and the card's answer when there is one.  A
// 1-byte message other than a control code is a command too short to be
// an APDU: 6700.
vpcd_step vpcd_answer(card_applet* applet, const bytes& message, bytes* answer);

}  // namespace qvcard
