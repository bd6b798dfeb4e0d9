// card: the host side of a match-on-card smart card over PC/SC: list the
// readers, enrol an image onto the card, verify an image on the card, show
// the card's status, make an issuer's key pair; --trace prints every APDU
// both ways.  Images come from files or, with --capture, from a reader.
// Built only when pcsc-lite and libsodium are found.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "analysis.h"
#include "byte_files.h"
#include "capture/capture_ranking.h"
#include "capture_source.h"
#include "card_client.h"
#include "command.h"
#include "decode.h"
#include "output_files.h"
#include "pcsc_reader.h"

namespace qvtool {
namespace {

using namespace qvcard;

struct card_options {
    CLI::App* list = nullptr;
    CLI::App* enrol = nullptr;
    CLI::App* verify = nullptr;
    CLI::App* status = nullptr;
    CLI::App* issuer_key = nullptr;
    std::string issuer_output;
    std::string issuer_key_file;
    bool prove = false;
    std::string card_key_file;
    std::string reader;
    std::string mode = "auto";
    bool trace = false;
    std::string image;
    std::vector<std::string> verify_images;
    std::string level;
    int finger = 0;
    bool keep_open = false;
    std::string header_file;
    std::string template_file;
    capture_options capture;
    int captures = 1;  // card verify --capture: captures per try
};

// Four digits with leading zeros, so 0x9000 gives "9000"; with the closing zero that takes five of
// the eight characters.
std::string hex_word(std::uint16_t sw) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", sw);
    return text;
}

// Puts the text of format_hex on a single line for reports: line breaks become spaces, and spaces
// left at the end are cut off.
std::string hex_line(const bytes& b) {
    std::string text = format_hex(b);
    for (char& c : text)
        if (c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

const char* enrolment_word(std::uint8_t life_cycle) {
    if (life_cycle == LIFE_CYCLE_INITIALISATION) return "open";
    if (life_cycle == LIFE_CYCLE_OPERATIONAL) return "closed";
    return "unknown";
}

// For steps where only SW_OK counts as success. run_verify does not use it, because there a failed
// comparison is an answer and not an error.
void check(std::uint16_t sw, const std::string& what) {
    if (sw != SW_OK) throw card_error(what + ": " + status_text(sw), EXIT_CARD);
}

// Works without a card_client or a connection to a card, so it also serves when the readers are
// empty. Finding no reader is not an error here and still returns EXIT_MATCH.
int run_list() {
    const std::vector<reader_info> readers = list_readers();
    report out = report::array();
    for (const reader_info& r : readers) {
        report item = report::object().set("reader", r.name).set("card", r.card_present);
        if (r.card_present) item.set("atr", hex_line(r.atr));
        out.push(item);
    }
    if (global.json) {
        emit(report::object().set("readers", out));
    } else {
        if (readers.empty()) say("no readers");
        for (const reader_info& r : readers)
            say(r.name + ": " + (r.card_present ? "card, ATR " + hex_line(r.atr) : std::string("no card")));
    }
    return EXIT_MATCH;
}

// The issuer's key pair: NAME.key (the 32-byte seed, mode 0600) and
// NAME.pub (the 32-byte public key).
int run_issuer_key(const card_options& o) {
    if (const std::string why = prefix_refusal(o.issuer_output); !why.empty())
        throw failure{"card issuer-key: -o " + why, EXIT_USAGE};
    const signing_key key = signing_key::generate();
    bytes seed(key.seed(), key.seed() + SEED_BYTES);
    try {
        write_private_file(o.issuer_output + ".key", seed);
    } catch (const file_error& e) {
        wipe_bytes(seed.data(), seed.size());
        throw failure{e.what(), EXIT_OUTPUT};
    }
    wipe_bytes(seed.data(), seed.size());
    try {
        write_private_file(o.issuer_output + ".pub", bytes(key.public_half.begin(), key.public_half.end()));
    } catch (const file_error& e) {
        throw failure{e.what(), EXIT_OUTPUT};
    }
    report out = report::object();
    out.set("secret_key", o.issuer_output + ".key").set("public_key", o.issuer_output + ".pub");
    out.set("public_key_hex", hex_line(bytes(key.public_half.begin(), key.public_half.end())));
    if (global.json) emit(out);
    else say("issuer key pair: " + o.issuer_output + ".key (secret, mode 0600), " + o.issuer_output + ".pub");
    return EXIT_MATCH;
}

signing_key load_issuer_key(const std::string& file) {
    bytes seed = load_bytes(file);
    if (seed.size() != SEED_BYTES) {
        wipe_bytes(seed.data(), seed.size());
        throw failure{file + ": not an issuer secret key (32 bytes, from `qvmoc card issuer-key`)", EXIT_INPUT};
    }
    const signing_key key = signing_key::from_seed(seed.data(), seed.size());
    wipe_bytes(seed.data(), seed.size());
    return key;
}

// The card's identity as the host trusts it: from the file when it
// exists (40 bytes: serial and public key, as pinned; or 32: the public
// key alone), else read from the card and pinned in the file.
card_client::identity trusted_identity(card_client& card, const std::string& file, bool* pinned) {
    struct stat st {};
    *pinned = false;
    if (::lstat(file.c_str(), &st) != 0) {
        const card_client::identity id = card.read_identity();
        bytes pin(SERIAL_BYTES + PUBLIC_KEY_BYTES);
        std::copy_n(id.serial.data(), SERIAL_BYTES, pin.data());
        std::copy_n(id.key.data(), PUBLIC_KEY_BYTES, pin.data() + SERIAL_BYTES);
        try {
            write_private_file(file, pin);
        } catch (const file_error& e) {
            throw failure{e.what(), EXIT_OUTPUT};
        }
        *pinned = true;
        return id;
    }
    const bytes pin = load_bytes(file);
    card_client::identity id;
    if (pin.size() == PUBLIC_KEY_BYTES) {
        id.serial = card.read_identity().serial;
        std::copy_n(pin.data(), PUBLIC_KEY_BYTES, id.key.data());
    } else if (pin.size() == SERIAL_BYTES + PUBLIC_KEY_BYTES) {
        std::copy_n(pin.data(), SERIAL_BYTES, id.serial.data());
        std::copy_n(pin.data() + SERIAL_BYTES, PUBLIC_KEY_BYTES, id.key.data());
    } else {
        throw failure{file + ": not a card key (32 bytes, or 40 with the serial as pinned)", EXIT_INPUT};
    }
    return id;
}

int run_status(card_client& card, const std::string& reader) {
    const card_status s = card.status();
    const card_client::identity id = card.read_identity();
    report out = report::object();
    out.set("reader", reader).set("serial", hex_line(bytes(id.serial.begin(), id.serial.end())));
    out.set("public_key", hex_line(bytes(id.key.begin(), id.key.end())));
    out.set("enrolment", enrolment_word(s.life_cycle)).set("tries_left", s.tries_left);
    out.set("tries_maximum", s.tries_maximum).set("template_length", s.template_length).set("header_length", s.header_length);
    if (global.json) emit(out);
    else
        say(reader + ": enrolment " + enrolment_word(s.life_cycle) + ", " +
            (s.template_length != 0 ? "template of " + std::to_string(s.template_length) + " bytes" : std::string("nothing enrolled")) +
            ", header of " + std::to_string(s.header_length) + " bytes, " + std::to_string(s.tries_left) + " of " +
            std::to_string(s.tries_maximum) + " tries left");
    return EXIT_MATCH;
}

int run_enrol(const card_options& o, card_client& card, const std::string& reader, const std::string& source,
              const bytes& header, const bytes& moc_template, const std::string& level) {
    if (!o.issuer_key_file.empty()) card.authenticate_issuer(load_issuer_key(o.issuer_key_file));
    check(card.put_object(OBJECT_TEMPLATE, moc_template), "the card refuses the template");
    const std::size_t template_apdus = card.last_command_count(), template_bytes = card.last_command_bytes();
    check(card.put_object(OBJECT_HEADER, header), "the card refuses the header");
    if (!o.keep_open) check(card.activate(), "the card does not close the enrolment");
    report out = report::object();
    out.set("reader", reader).set("source", source).set("level", level);
    out.set("template_length", moc_template.size()).set("template_apdus", template_apdus).set("template_apdu_bytes", template_bytes);
    out.set("header_length", header.size()).set("enrolment", o.keep_open ? "open" : "closed");
    if (global.json) emit(out);
    else
        say("enrolled " + source + " on " + reader + ": template " + std::to_string(moc_template.size()) + " bytes in " +
            std::to_string(template_apdus) + " APDU(s), header " + std::to_string(header.size()) + " bytes, enrolment " +
            (o.keep_open ? "open" : "closed"));
    return EXIT_MATCH;
}

int run_verify(const card_options& o, card_client& card, const std::string& reader) {
    const bytes header = card.read_header();
    // Of several captures (files, or --capture --captures C) only the best
    // is sent: a try is precious, a capture is free.
    std::vector<gray_image> images;
    std::vector<std::string> names;
    if (o.capture.capture) {
        std::string reader_name;
        images = capture_for(o.capture, VERIFY_MINIMUM, o.captures, &reader_name);
        for (std::size_t i = 0; i < images.size(); ++i)
            names.push_back(reader_name + " (capture " + std::to_string(i + 1) + " of " + std::to_string(images.size()) + ")");
    } else {
        for (const std::string& path : o.verify_images) {
            images.push_back(load_image(image_input{path, "", false}));
            names.push_back(path);
        }
    }
    // From the end of the capture to the card's answer: what a user waits
    // for once the finger is lifted.
    const auto captured_at = std::chrono::steady_clock::now();
    std::vector<qv::capture_figure> figures;
    std::size_t chosen = 0;
    if (images.size() > 1) {
        for (std::size_t i = 0; i < images.size(); ++i) {
            try {
                figures.push_back(capture_figure_of(images[i], header));
            } catch (const library_error& e) {
                library_failed(names[i] + ": verification failed", e.code);
            }
        }
        chosen = best_capture(figures);
        if (chosen == figures.size()) chosen = 0;  // none sends anything: the first says why
    }
    std::string name = names[chosen];
    if (!figures.empty()) name += " (best of " + std::to_string(figures.size()) + ", reference tile score " +
                                  std::to_string(figures[chosen].reference_score) + ")";
    const fingerprint_image record = record_of(images[chosen], 0);
    qv::owned_buffer data;
    const std::int32_t r =
        qv_image_to_verification_data(&record, header.data(), static_cast<std::int32_t>(header.size()), &data.data, &data.length);
    if (r != QV_OK) library_failed(names[chosen] + ": verification failed", r);
    report out = report::object();
    out.set("reader", reader).set("image", names[chosen]).set("data_length", data.length);
    if (!figures.empty()) {
        report captures = report::array(), scores = report::array();
        for (std::size_t i = 0; i < figures.size(); ++i) {
            captures.push(capture_figure_report(figures[i]).set("image", names[i]).set("chosen", i == chosen));
            scores.push(figures[i].reference_score);
        }
        out.set("captures", captures);
        if (o.capture.capture) out.set("reference_tile_scores", scores);
    }
    if (data.length == 0) {
        out.set("sent", false);
        if (global.json) emit(out);
        else say(name + ": no verification data (no finger, or the reference tile was not found); nothing sent");
        return EXIT_NO_MATCH;
    }
    // The trusted key is settled before the attempt, so that a pin file
    // that cannot be written costs no try.
    card_client::identity trusted;
    bool pinned = false;
    if (o.prove) trusted = trusted_identity(card, o.card_key_file, &pinned);
    const std::uint16_t sw = card.verify(bytes_of(data));
    if (o.capture.capture)
        out.set("ms_from_capture_to_answer",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - captured_at).count());
    const bool match = sw == SW_OK;
    const bool failed = (sw & 0xFFF0u) == SW_VERIFICATION_FAILED_BASE;
    const bool blocked = sw == SW_AUTHENTICATION_BLOCKED;
    if (!match && !failed && !blocked) throw card_error("the card refuses the verification: " + status_text(sw), EXIT_CARD);
    out.set("sent", true).set("apdus", card.last_command_count()).set("apdu_bytes", card.last_command_bytes());
    out.set("sw", hex_word(sw)).set("match", match);
    if (failed) out.set("tries_left", sw & 0x0Fu);
    out.set("blocked", blocked);
    std::string proof_text;
    if (o.prove && match) {
        const card_client::proof p = card.prove_match(trusted);
        out.set("proved", true).set("proof_tries_left", p.tries_left).set("card_key_pinned", pinned);
        proof_text = std::string("; the card's signature proves the match") + (pinned ? " (its key pinned now in " + o.card_key_file + ")" : "");
    }
    if (global.json) emit(out);
    else
        say(name + ": " + std::to_string(data.length) + " bytes of verification data in " + std::to_string(card.last_command_count()) +
            " APDU(s) of " + std::to_string(card.last_command_bytes()) + " bytes; card answers " + status_text(sw) +
            (match ? ": match" : blocked ? "" : ": no match") + proof_text);
    return match ? EXIT_MATCH : blocked ? EXIT_BLOCKED : EXIT_NO_MATCH;
}

int run_card(const card_options& o) {
    if (*o.list) return run_list();
    if (*o.issuer_key) return run_issuer_key(o);
    if (*o.verify && o.verify_images.empty() == !o.capture.capture)
        throw failure{"card verify takes IMAGE... or --capture", EXIT_USAGE};
    if (*o.verify && o.prove && o.card_key_file.empty())
        throw failure{"card verify --prove needs --card-key FILE (read from the card and pinned there when it does not exist)",
                      EXIT_USAGE};

    bytes header, moc_template;
    std::string level = "from files";
    std::string source = "the given files";
    if (*o.enrol) {
        const bool from_files = !o.header_file.empty() || !o.template_file.empty();
        const bool from_image = !o.image.empty() || o.capture.capture;
        if (from_files == from_image || (from_files && (o.header_file.empty() || o.template_file.empty())) ||
            (!o.image.empty() && o.capture.capture))
            throw failure{"card enrol takes an IMAGE, --capture, or both --template and --header", EXIT_USAGE};
        if (from_files) {
            header = load_bytes(o.header_file);
            moc_template = load_bytes(o.template_file);
        } else {
            std::int32_t far_value = 214748;
            level = "1e-4";
            if (!o.level.empty()) {
                const security_level_info* found = nullptr;
                for (const auto& l : security_levels)
                    if (o.level == l.name) found = &l;
                if (found == nullptr) throw failure{"--level must be one of 1e-2, 1e-3, 1e-4, 1e-5, 3e-6, 1e-6", EXIT_USAGE};
                far_value = found->lower_bound;
                level = found->name;
            }
            std::string name = o.image;
            const gray_image image = o.capture.capture ? capture_for(o.capture, ENROL_MINIMUM, 1, &name).front()
                                                       : load_image(image_input{o.image, "", false});
            const fingerprint_image record = record_of(image, o.finger);
            qv::owned_buffer h, t;
            const std::int32_t r =
                qv_image_to_moc_template(&record, far_value, FORMAT_MOC_TILES, &h.data, &h.length, &t.data, &t.length, nullptr);
            if (r != QV_OK) image_refused(name, image, ENROL_MINIMUM, "enrolment failed", r);
            source = name;
            header = bytes_of(h);
            moc_template = bytes_of(t);
        }
    }

    const apdu_mode mode = o.mode == "extended" ? apdu_mode::extended : o.mode == "chaining" ? apdu_mode::chaining : apdu_mode::automatic;
    card_client::trace_sink sink;
    if (o.trace) {
        // The trace goes to standard error when standard output carries JSON.
        const bool to_error = global.json;
        sink = [to_error](const std::string& text) { (to_error ? std::cerr : std::cout) << text << std::flush; };
    }
    pcsc_reader reader(o.reader);
    card_client card(&reader, mode, sink);
    card.select();
    if (*o.status) return run_status(card, reader.name());
    if (*o.enrol) return run_enrol(o, card, reader.name(), source, header, moc_template, level);
    return run_verify(o, card, reader.name());
}

}  // namespace

void add_card_command(command_set& commands) {
    auto o = std::make_shared<card_options>();
    CLI::App* command = commands.add("card", "talk to a match-on-card smart card over PC/SC (qvmoc-card plays one)", [o] {
        try {
            return run_card(*o);
        } catch (const card_error& e) {
            throw failure{e.what(), e.status};
        }
    });
    command->require_subcommand(1);
    command->fallthrough();
    command->add_option("--reader", o->reader, "reader name as `card list` shows it (default: the first holding a card)");
    command->add_flag("--trace", o->trace, "print every APDU in hex, '>' to the card and '<' from it");
    command->add_option("--apdu", o->mode, "long data fields: auto (extended, chaining when refused), extended, chaining")
        ->check(CLI::IsMember({"auto", "extended", "chaining"}));

    o->list = command->add_subcommand("list", "list the readers and the card in each");
    o->enrol = command->add_subcommand("enrol", "enrol an image and write its template and header to the card");
    o->enrol->add_option("IMAGE", o->image, "fingerprint image (or --template and --header)");
    o->enrol->add_option("--level", o->level, "security level by its rate: 1e-2, 1e-3, 1e-4 (default), 1e-5, 3e-6, 1e-6");
    o->enrol->add_option("--finger", o->finger, "finger position 1..10 (adds the subtype trailer to the header)")
        ->check(CLI::Range(1, 10));
    o->enrol->add_flag("--keep-open", o->keep_open, "leave the enrolment open (the first verification closes it)");
    o->enrol->add_option("--template", o->template_file, "write this template file instead of enrolling an image");
    o->enrol->add_option("--header", o->header_file, "write this header file instead of enrolling an image");
    o->enrol->add_option("--issuer-key", o->issuer_key_file,
                         "authenticate as the card's issuer first with this secret key (`card issuer-key`)");
    add_capture_options(o->enrol, &o->capture, true);
    o->verify = command->add_subcommand("verify", "build the verification data of an image and let the card compare it");
    o->verify->add_option("IMAGE", o->verify_images,
                          "fingerprint image (or --capture); of several only the one that found the enrolled reference "
                          "tile best is sent (one try)");
    add_capture_options(o->verify, &o->capture, true);
    o->verify->add_option("--captures", o->captures,
                          "with --capture: take C captures and send the one on which the reference tile search finds "
                          "the enrolled tile best (ties: the earlier)")
        ->check(CLI::Range(1, 20));
    o->verify->add_flag("--prove", o->prove,
                        "after a match, have the card sign a fresh challenge and check the signature (a bad one is a card fault)");
    o->verify->add_option("--card-key", o->card_key_file,
                          "the card's public key file for --prove; read from the card and pinned there when it does not exist");
    o->status = command->add_subcommand("status", "show the card's serial, public key, enrolment state, retry counter and stored sizes");
    o->issuer_key = command->add_subcommand("issuer-key", "write an issuer key pair: NAME.key (secret, mode 0600) and NAME.pub");
    o->issuer_key->add_option("-o", o->issuer_output, "NAME of the two files")->required();
}

}  // namespace qvtool
