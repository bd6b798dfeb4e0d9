/*
 * Connects a card applet to the reader's socket, feeds it each incoming message and sends back
 * what it answers. serve_vpcd owns the socket and the reconnect loop, serve_connection runs one
 * connection, and vpcd_answer decides on a single message without touching the socket. Waits for
 * incoming bytes and for room to send poll the stop flag, and the io result travels up unchanged
 * until serve_vpcd chooses between reconnecting and ending. The applet outlives the connections,
 * so it is reset around each one.
 */
#include "vpcd_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace qvcard {

namespace {

// Bounds how long a wait goes without looking at the stop flag, and is also the pause between
// connection attempts.
constexpr int POLL_MILLISECONDS = 200;

// closed and dropped lead to a new connection, stopped ends the service normally, and failed ends
// it with exit code 1.
enum class io { done, closed, dropped, stopped, failed };  // dropped: by the card

// Waits until the socket is readable or writable, checking the stop flag.
io wait_for(int fd, short events, const volatile std::sig_atomic_t* stop) {
    for (;;) {
        if (*stop != 0) return io::stopped;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, POLL_MILLISECONDS);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io::failed;
        // A hang-up or socket error also counts as ready; the recv or send that follows reports
        // it.
        if (n > 0) return io::done;
    }
}

// Loops because TCP may deliver a message in pieces. A size of 0 returns done without touching the
// socket, which is how an empty message body passes.
io read_exactly(int fd, std::uint8_t* out, std::size_t size, const volatile std::sig_atomic_t* stop) {
    std::size_t done = 0;
    while (done < size) {
        const io w = wait_for(fd, POLLIN, stop);
        if (w != io::done) return w;
        const ssize_t n = ::recv(fd, out + done, size - done, 0);
        // The driver writes a message's length and its bytes separately;
        // acknowledging at once lets the second part through without
        // waiting out the delayed acknowledgement (about 40 ms per APDU).
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        if (n == 0) return io::closed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            // A reset by the peer is treated like an orderly close, so the card reconnects instead
            // of giving up.
            return errno == ECONNRESET ? io::closed : io::failed;
        }
        done += static_cast<std::size_t>(n);
    }
    return io::done;
}

io write_all(int fd, const std::uint8_t* data, std::size_t size, const volatile std::sig_atomic_t* stop) {
    std::size_t done = 0;
    while (done < size) {
        const io w = wait_for(fd, POLLOUT, stop);
        if (w != io::done) return w;
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE would
        // by default end the process.
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return (errno == ECONNRESET || errno == EPIPE) ? io::closed : io::failed;
        }
        done += static_cast<std::size_t>(n);
    }
    return io::done;
}

// A connected socket, or -1 (the driver is not listening yet).
int connect_once(const vpcd_options& options) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(options.host.c_str(), std::to_string(options.port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // Tries the resolved addresses in order and stops at the first that connects; fd is -1 again
    // after each failure, which keeps the loop going.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

void trace(bool command, const bytes& apdu) { std::cerr << trace_text(command, apdu); }

// Waits up to `milliseconds` for the next message: true when one is there.
bool message_follows(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, milliseconds);
        if (n < 0 && errno == EINTR) continue;
        // A closed connection also counts as true, and the caller's next read then returns closed.
        return n != 0;  // an error shows at the next read
    }
}

io send_message(int fd, const bytes& answer, const volatile std::sig_atomic_t* stop) {
    // The length field has 16 bits, so 65535 bytes is the longest answer that can be framed.
    if (answer.size() > 0xFFFF) return io::failed;
    // High byte first: a 258-byte answer starts with 01 02. Length and body go out from one
    // buffer.
    bytes framed{static_cast<std::uint8_t>(answer.size() >> 8), static_cast<std::uint8_t>(answer.size() & 0xFFu)};
    framed.insert(framed.end(), answer.begin(), answer.end());
    return write_all(fd, framed.data(), framed.size(), stop);
}

// Serves one connection until it closes or the card is stopped.
io serve_connection(int fd, card_applet* applet, const vpcd_options& options, const volatile std::sig_atomic_t* stop) {
    bytes message;
    for (;;) {
        std::uint8_t size[2];
        io r = read_exactly(fd, size, 2, stop);
        if (r != io::done) return r;
        // Size bytes 01 04 give 1 * 256 + 4 = 260 bytes.
        message.assign(static_cast<std::size_t>(size[0]) << 8 | size[1], 0);
        r = read_exactly(fd, message.data(), message.size(), stop);
        if (r != io::done) return r;
        // The reader polls for the card with 04 several times a second:
        // those stay out of the trace.
        if (options.trace && !(message.size() == 1 && message[0] == VPCD_GET_ATR)) {
            if (message.size() == 1) std::cerr << "qvmoc-card: control or 1-byte command " << trace_text(true, message);
            else trace(true, message);
        }
        bytes answer;
        switch (vpcd_answer(applet, message, &answer)) {
        case vpcd_step::answer: break;
        case vpcd_step::ambiguous_on:
            if (message_follows(fd, CONTROL_FOLLOW_MILLISECONDS)) {
                applet->reset();
                // The message that followed is still unread; the next round reads it as usual.
                continue;
            }
            answer = build_response(SW_WRONG_LENGTH);
            break;
        case vpcd_step::ambiguous_off:
            // Resets before the wait, so a command arriving after the power-off meets a reset
            // applet.
            applet->reset();
            if (message_follows(fd, POWER_OFF_SILENCE_MILLISECONDS)) continue;
            std::cerr << "qvmoc-card: powered off and nothing followed; reconnecting, in case the reader waits for an "
                         "answer to a 1-byte command 00\n";
            return io::dropped;
        }
        // An empty message gets no reply, not even a zero length.
        if (answer.empty()) continue;
        if (options.trace && message.size() > 1) trace(false, answer);
        r = send_message(fd, answer, stop);
        if (r != io::done) return r;
    }
}

}  // namespace

// Leaves the applet alone for the ambiguous steps and returns them with an empty answer: the
// caller must do the reset, since only it can see whether another message follows.
vpcd_step vpcd_answer(card_applet* applet, const bytes& message, bytes* answer) {
    answer->clear();
    if (message.empty()) return vpcd_step::answer;
    if (message.size() == 1) {
        switch (message[0]) {
        case VPCD_POWER_OFF: return vpcd_step::ambiguous_off;
        case VPCD_POWER_ON:
        case VPCD_RESET: return vpcd_step::ambiguous_on;
        case VPCD_GET_ATR: *answer = bytes(ANSWER_TO_RESET.begin(), ANSWER_TO_RESET.end()); return vpcd_step::answer;
        default: *answer = build_response(SW_WRONG_LENGTH); return vpcd_step::answer;
        }
    }
    *answer = applet->process(message);
    return vpcd_step::answer;
}

int serve_vpcd(card_applet* applet, const vpcd_options& options, const volatile std::sig_atomic_t* stop) {
    const std::string where = options.host + ":" + std::to_string(options.port);
    // Keeps the waiting notice to one line per wait, although the connection is retried about five
    // times a second.
    bool waiting_said = false;
    while (*stop == 0) {
        const int fd = connect_once(options);
        if (fd < 0) {
            if (!waiting_said) std::cerr << "qvmoc-card: waiting for the reader at " << where << "\n";
            waiting_said = true;
            ::usleep(POLL_MILLISECONDS * 1000);
            continue;
        }
        std::cerr << "qvmoc-card: inserted in the reader at " << where << "\n";
        waiting_said = false;
        applet->reset();
        const io r = serve_connection(fd, applet, options, stop);
        ::close(fd);
        applet->reset();
        if (r == io::failed) {
            std::cerr << "qvmoc-card: connection to " << where << " failed: " << std::strerror(errno) << "\n";
            return 1;
        }
        // A dropped connection was already reported in serve_connection, and a stop ends the loop
        // at its condition.
        if (r == io::closed) std::cerr << "qvmoc-card: the reader closed the connection; reconnecting\n";
    }
    return 0;
}

}  // namespace qvcard
