// The card's state on disk: the record in FILE, the card's secrets in
// FILE.key.  A running card holds an exclusive lock on the record file
// itself (its inode, not its name), and moves the lock to each new file
// before it replaces the old one, so that whatever FILE names is always
// locked while the card runs.  Symbolic links, FIFOs, devices and files
// with more than one name are refused: two names for one record would let
// two cards share, and double, its tries.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "card_applet.h"
#include "card_record.h"

namespace qvcard {

struct state_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a new card starts with.
struct new_card {
    std::uint8_t tries = DEFAULT_TRIES;
    bool has_issuer = false;
    public_key issuer{};
};

class state_file : public record_store {
public:
    // Creates FILE and FILE.key for a new card; neither may exist yet.
    static std::unique_ptr<state_file> create(const std::string& path, const new_card& card);
    // Opens an existing card, read strictly; removes what interrupted
    // writes left beside it.
    static std::unique_ptr<state_file> open(const std::string& path);
    ~state_file() override;
    state_file(const state_file&) = delete;
    state_file& operator=(const state_file&) = delete;

    // Replaces the record (temporary file, fsync, lock, rename, fsync of
    // the directory); on failure reports on standard error, removes the
    // temporary and returns false.
    bool save(const card_record& record) override;
    // The same, throwing state_error with the reason.
    void write(const card_record& record);

    const card_record& record() const { return record_; }
    const card_keys& keys() const { return keys_; }
    const std::string& path() const { return path_; }

private:
    state_file(std::string path, int locked);

    std::string path_;
    int locked_;  // the current record file, locked
    card_record record_;
    card_keys keys_;
};

// The key file's name for a state file.
std::string key_file_of(const std::string& path);

}  // namespace qvcard
