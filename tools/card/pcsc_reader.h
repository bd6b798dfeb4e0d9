// A card in a PC/SC reader (pcsc-lite here, winscard on Windows) as an
// APDU transport.
#pragma once
#include <string>
#include <vector>

#include "card_client.h"

namespace qvtool {

struct reader_info {
    std::string name;
    bool card_present = false;
    bytes atr;
};

// The readers PC/SC knows, with the card in each; throws card_error when
// the PC/SC service cannot be reached.
std::vector<reader_info> list_readers();

class pcsc_reader : public apdu_transport {
public:
    // Connects to the card in the named reader ("" = the first reader that
    // holds a card) for T=1, in a transaction of its own.
    explicit pcsc_reader(const std::string& name);
    ~pcsc_reader() override;
    pcsc_reader(const pcsc_reader&) = delete;
    pcsc_reader& operator=(const pcsc_reader&) = delete;

    bytes transmit(const bytes& command) override;
    const std::string& name() const { return name_; }

private:
    struct handles;
    handles* handles_;
    std::string name_;
};

}  // namespace qvtool
