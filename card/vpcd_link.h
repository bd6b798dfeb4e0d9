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

// One message from the reader and the card's answer (empty: no answer).
bytes vpcd_answer(card_applet* applet, const bytes& message);

}  // namespace qvcard
