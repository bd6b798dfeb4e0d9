// The card's state file: read back strictly at start, replaced atomically
// (temporary file, fsync, rename, fsync of the directory) on every change,
// readable and writable by its owner only.
#pragma once
#include <stdexcept>
#include <string>

#include "card_applet.h"
#include "card_record.h"

namespace qvcard {

struct state_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The record in the file; a fresh card (with `tries` as its retry limit)
// when the file does not exist, which is then written.  Throws state_error
// naming the file and the reason when it cannot be read or is corrupt.
card_record load_state(const std::string& path, std::uint8_t tries);

// Writes the record; throws state_error when it cannot.
void save_state(const std::string& path, const card_record& record);

class file_store : public record_store {
public:
    explicit file_store(std::string path) : path_(std::move(path)) {}
    // Reports a failed write on standard error and returns false.
    bool save(const card_record& record) override;

private:
    std::string path_;
};

}  // namespace qvcard
