/*
 * Finds a smart card through PC/SC and carries raw APDUs to it. The listing and the constructor
 * both get their readers from one helper, each under a context of its own. The constructor then
 * connects and begins a transaction, transmit relies on that connection, and the destructor undoes
 * the steps in reverse: transaction, connection, context. PC/SC errors that stop the work are
 * thrown as card_error with EXIT_CARD.
 */
#include "pcsc_reader.h"

#include <winscard.h>

#include <cstdio>
#include <cstring>

namespace qvtool {

namespace {

std::string pcsc_error(const char* what, LONG code) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
#if defined(_WIN32)
    return std::string(what) + ": PC/SC error " + text;
#else
    return std::string(what) + ": " + pcsc_stringify_error(code) + " (" + text + ")";
#endif
}

// An established PC/SC context, released on every path.
struct context {
    SCARDCONTEXT handle = 0;
    context() {
        const LONG r = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle);
        if (r != SCARD_S_SUCCESS)
            throw card_error(pcsc_error("cannot reach the PC/SC service (is pcscd running?)", r), EXIT_CARD);
    }
    ~context() { SCardReleaseContext(handle); }
    context(const context&) = delete;
    context& operator=(const context&) = delete;
};

std::vector<reader_info> readers_of(SCARDCONTEXT ctx) {
    // The first call, with no buffer, only reports the size; the second fills a buffer of that
    // size. The last reader may be unplugged between them, so both answers are checked for it.
    DWORD size = 0;
    LONG r = SCardListReaders(ctx, nullptr, nullptr, &size);
    if (r == SCARD_E_NO_READERS_AVAILABLE) return {};
    if (r != SCARD_S_SUCCESS) throw card_error(pcsc_error("cannot list the readers", r), EXIT_CARD);
    std::vector<char> names(size);
    r = SCardListReaders(ctx, nullptr, names.data(), &size);
    if (r == SCARD_E_NO_READERS_AVAILABLE) return {};
    if (r != SCARD_S_SUCCESS) throw card_error(pcsc_error("cannot list the readers", r), EXIT_CARD);
    std::vector<reader_info> readers;
    // The names lie one after another, each ended by a zero byte, with an empty name last. For the
    // readers AB and CD, p steps 3 bytes to CD, then 3 more to the empty name, which ends the
    // loop.
    for (const char* p = names.data(); p < names.data() + names.size() && *p != '\0'; p += std::strlen(p) + 1) {
        reader_info info;
        info.name = p;
        SCARD_READERSTATE state{};
        state.szReader = p;
        // Unaware with a timeout of 0 returns the present state at once instead of waiting for a
        // change. If the query fails, the reader is still listed, as one without a card.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        if (SCardGetStatusChange(ctx, 0, &state, 1) == SCARD_S_SUCCESS) {
            info.card_present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            if (info.card_present) info.atr.assign(state.rgbAtr, state.rgbAtr + state.cbAtr);
        }
        readers.push_back(info);
    }
    return readers;
}

}  // namespace

struct pcsc_reader::handles {
    context ctx;
    SCARDHANDLE card = 0;
    bool connected = false;
    bool in_transaction = false;
};

std::vector<reader_info> list_readers() {
    context ctx;
    return readers_of(ctx.handle);
}

pcsc_reader::pcsc_reader(const std::string& name) : handles_(new handles) {
    try {
        const std::vector<reader_info> readers = readers_of(handles_->ctx.handle);
        if (readers.empty()) throw card_error("no smart-card reader found", EXIT_CARD);
        for (const reader_info& r : readers) {
            // Without a name, the first reader holding a card wins. A given name must match
            // exactly and its card is not checked here, so an empty reader fails at SCardConnect.
            if (name.empty() ? r.card_present : r.name == name) {
                name_ = r.name;
                break;
            }
        }
        if (name_.empty())
            throw card_error(name.empty() ? "no reader holds a card (qvmoc card list shows the readers)"
                                          : "no reader named '" + name + "' (qvmoc card list shows the readers)",
                             EXIT_CARD);
        DWORD protocol = 0;
        LONG r = SCardConnect(handles_->ctx.handle, name_.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &handles_->card,
                              &protocol);
        if (r != SCARD_S_SUCCESS) throw card_error(pcsc_error(("cannot connect to the card in " + name_).c_str(), r), EXIT_CARD);
        handles_->connected = true;
        r = SCardBeginTransaction(handles_->card);
        if (r != SCARD_S_SUCCESS) throw card_error(pcsc_error("cannot begin a transaction with the card", r), EXIT_CARD);
        handles_->in_transaction = true;
    } catch (...) {
        // The destructor does not run when the constructor throws, so the connection and the
        // handles are released here.
        if (handles_->connected) SCardDisconnect(handles_->card, SCARD_LEAVE_CARD);
        delete handles_;
        throw;
    }
}

pcsc_reader::~pcsc_reader() {
    // Resetting the card ends its session, so no verified state outlives
    // this host's use of it.
    if (handles_->in_transaction) SCardEndTransaction(handles_->card, SCARD_LEAVE_CARD);
    if (handles_->connected) SCardDisconnect(handles_->card, SCARD_RESET_CARD);
    delete handles_;
}

bytes pcsc_reader::transmit(const bytes& command) {
    // Room for the largest extended response: 65536 data bytes and the two status bytes. length
    // goes in as this capacity and comes back as the count received.
    bytes response(65536 + 2);
    DWORD length = static_cast<DWORD>(response.size());
    const LONG r = SCardTransmit(handles_->card, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                 response.data(), &length);
    if (r != SCARD_S_SUCCESS) throw card_error(pcsc_error("transmission to the card failed", r), EXIT_CARD);
    response.resize(length);
    return response;
}

}  // namespace qvtool
