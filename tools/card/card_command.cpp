/*
 * Implements the "card" subcommand: it lists readers, enrols a finger on a card, verifies an image
 * against it, or shows the card's state. The constructor binds the command-line options to
 * members, and run reads them after parsing. Enrolment prepares its template and header before the
 * reader is opened, whereas verification must first read the header from the card, since the
 * verification data is computed from it. Results go to standard output as JSON or as one line of
 * text, and problems leave as card_error carrying the exit status.
 */
#include "card_command.h"

#include <cstdio>
#include <iostream>

#include "byte_files.h"
#include "card_client.h"
#include "decode.h"
#include "pcsc_reader.h"
#include "qvmoc.h"
#include "report.h"

namespace qvtool {

using namespace qvcard;

namespace {

// run returns the first two or throws card_error with one of the others; EXIT_CARD comes from
// card_client.h. EXIT_MATCH also stands for success of list, enrol and status.
constexpr int EXIT_MATCH = 0;
constexpr int EXIT_NO_MATCH = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_LIBRARY = 4;

std::string hex_word(std::uint16_t sw) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", sw);
    return text;
}

std::string hex_line(const bytes& b) {
    // format_hex breaks lines after 32 bytes and ends with a newline. Both must go, since the
    // result is placed inside a line of text or a JSON value.
    std::string text = format_hex(b);
    for (char& c : text)
        if (c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void emit(const card_environment& env, const report& r) {
    // JSON takes precedence: quiet silences only the text form.
    if (env.json) std::cout << r.to_json();
    else if (!env.quiet) std::cout << r.to_text();
}

void say(const card_environment& env, const std::string& line) {
    if (!env.json && !env.quiet) std::cout << line << "\n";
}

// A library buffer released on every path.
struct library_bytes {
    // Null until a library call fills it through its address. The object owns the buffer, so hand
    // on the result of copy() and not a second library_bytes with the same pointer.
    std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    ~library_bytes() { qv_free_template(data); }
    bytes copy() const { return data == nullptr ? bytes{} : bytes(data, data + length); }
};

// The record borrows the image's pixels, so the image must stay alive until the library call has
// returned.
fingerprint_image record_of(const gray_image& image, int finger) {
    return fingerprint_image{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), 500, 500, 0, 0,
                             finger, image.pixels.data()};
}

const char* life_cycle_name(std::uint8_t state) {
    if (state == LIFE_CYCLE_INITIALISATION) return "open";
    if (state == LIFE_CYCLE_OPERATIONAL) return "closed";
    return "unknown";
}

// For steps where anything but success ends the command. The verification does not use it, because
// there other status words are results.
void check(std::uint16_t sw, const std::string& what) {
    if (sw != SW_OK) throw card_error(what + ": " + status_text(sw), EXIT_CARD);
}

}  // namespace

card_command::card_command(CLI::App* app) {
    command_ = app->add_subcommand("card", "talk to a match-on-card smart card over PC/SC (qvmoc-card plays one)");
    // run depends on this: having ruled out list, status and enrol, it takes the subcommand to be
    // verify.
    command_->require_subcommand(1);
    // Lets the options of "card" also follow the subcommand, as in "card status --trace".
    // Subcommands inherit the setting when they are created, so it has to precede them.
    command_->fallthrough();
    command_->add_option("--reader", reader_, "reader name as `card list` shows it (default: the first holding a card)");
    command_->add_flag("--trace", trace_, "print every APDU in hex, '>' to the card and '<' from it");
    command_->add_option("--apdu", mode_, "long data fields: auto (extended, chaining when refused), extended, chaining")
        ->check(CLI::IsMember({"auto", "extended", "chaining"}));

    list_ = command_->add_subcommand("list", "list the readers and the card in each");
    enrol_ = command_->add_subcommand("enrol", "enrol an image and write its template and header to the card");
    // Shares image_ with verify, which is harmless as only one subcommand runs. It is not marked
    // required because two files can replace it; run checks the combination.
    enrol_->add_option("IMAGE", image_, "fingerprint image (or --template and --header)");
    enrol_->add_option("--level", level_, "security level by its rate: 1e-2, 1e-3, 1e-4 (default), 1e-5, 3e-6, 1e-6");
    enrol_->add_option("--finger", finger_, "finger position 1..10 (adds the subtype trailer to the header)")
        ->check(CLI::Range(1, 10));
    enrol_->add_flag("--keep-open", keep_open_, "leave the enrolment open (the first verification closes it)");
    enrol_->add_option("--template", template_file_, "write this template file instead of enrolling an image");
    enrol_->add_option("--header", header_file_, "write this header file instead of enrolling an image");
    verify_ = command_->add_subcommand("verify", "build the verification data of an image and let the card compare it");
    verify_->add_option("IMAGE", image_, "fingerprint image")->required();
    status_ = command_->add_subcommand("status", "show the card's enrolment state, retry counter and stored sizes");
}

int card_command::run(const card_environment& env) {
    // Handled before a reader is opened, so listing works with no card or reader present.
    if (*list_) {
        const std::vector<reader_info> readers = list_readers();
        report out = report::array();
        for (const reader_info& r : readers) {
            report item = report::object().set("reader", r.name).set("card", r.card_present);
            // The ATR is given only for a reader that holds a card, so its absence in the JSON
            // means there is none.
            if (r.card_present) item.set("atr", hex_line(r.atr));
            out.push(item);
        }
        if (env.json) {
            emit(env, report::object().set("readers", out));
        } else if (!env.quiet) {
            if (readers.empty()) std::cout << "no readers\n";
            for (const reader_info& r : readers)
                std::cout << r.name << ": " << (r.card_present ? "card, ATR " + hex_line(r.atr) : std::string("no card")) << "\n";
        }
        return EXIT_MATCH;
    }

    // The option check has already limited the values, so what remains here is "auto" or the
    // member's initial value.
    const apdu_mode mode = mode_ == "extended" ? apdu_mode::extended : mode_ == "chaining" ? apdu_mode::chaining : apdu_mode::automatic;
    card_client::trace_sink sink;
    if (trace_) {
        // With JSON the trace goes to standard error, which keeps standard output one parsable
        // document. The flag is captured by value because the sink is kept inside the client.
        // Quiet does not suppress the trace.
        const bool to_error = env.json;
        sink = [to_error](const std::string& line) { (to_error ? std::cerr : std::cout) << line << std::flush; };
    }

    bytes header, moc_template;
    std::string level_name = "from files";
    if (*enrol_) {
        const bool from_files = !header_file_.empty() || !template_file_.empty();
        // The equality holds when both sources or neither are given: IMAGE with --header makes
        // true == true and is refused. The second half refuses one file without the other.
        if (from_files == !image_.empty() || (from_files && (header_file_.empty() || template_file_.empty())))
            throw card_error("card enrol takes an IMAGE, or both --template and --header", EXIT_USAGE);
        if (from_files) {
            header = env.load_bytes(header_file_);
            moc_template = env.load_bytes(template_file_);
        } else {
            // Used when --level is absent, and has to stay in step with the name set below it.
            std::int32_t far_value = 214748;
            level_name = "1e-4";
            if (!level_.empty()) {
                const security_level_info* found = nullptr;
                // Names are compared as text, so "1e-04" is refused although it is the same
                // number. The pointer refers to the table entry itself, which is why the loop
                // variable is a reference.
                for (const auto& level : security_levels)
                    if (level_ == level.name) found = &level;
                if (found == nullptr) throw card_error("--level must be one of 1e-2, 1e-3, 1e-4, 1e-5, 3e-6, 1e-6", EXIT_USAGE);
                far_value = found->lower_bound;
                level_name = found->name;
            }
            const gray_image image = env.load_image(image_);
            const fingerprint_image record = record_of(image, finger_);
            library_bytes h, t;
            const std::int32_t r =
                qv_image_to_moc_template(&record, far_value, FORMAT_MOC_TILES, &h.data, &h.length, &t.data, &t.length, nullptr);
            // Thrown before the reader is opened, so an image that cannot be enrolled leaves the
            // card untouched. The library's buffers are still released, by the destructors of h
            // and t.
            if (r != QV_OK) throw card_error(image_ + ": enrolment failed: the library returns " + result_name(r), EXIT_LIBRARY);
            header = h.copy();
            moc_template = t.copy();
        }
    }

    // Declared before the client, which keeps a pointer to it, and therefore destroyed after it.
    pcsc_reader reader(reader_);
    card_client card(&reader, mode, sink);
    // Must come before the other commands, which are addressed to the selected application.
    card.select();

    if (*status_) {
        const card_status s = card.status();
        report out = report::object();
        out.set("reader", reader.name()).set("enrolment", life_cycle_name(s.life_cycle)).set("tries_left", s.tries_left);
        out.set("tries_maximum", s.tries_maximum).set("template_length", s.template_length).set("header_length", s.header_length);
        if (env.json) emit(env, out);
        else
            say(env, reader.name() + ": enrolment " + life_cycle_name(s.life_cycle) + ", " +
                         (s.template_length != 0 ? "template of " + std::to_string(s.template_length) + " bytes"
                                                 : std::string("nothing enrolled")) +
                         ", header of " + std::to_string(s.header_length) + " bytes, " + std::to_string(s.tries_left) + " of " +
                         std::to_string(s.tries_maximum) + " tries left");
        return EXIT_MATCH;
    }

    if (*enrol_) {
        // Each step runs only if the one before it answered 9000, so the enrolment is closed only
        // after both objects were accepted.
        check(card.put_object(OBJECT_TEMPLATE, moc_template), "the card refuses the template");
        // Read now because writing the header overwrites both counters.
        const std::size_t template_apdus = card.last_command_count(), template_bytes = card.last_command_bytes();
        check(card.put_object(OBJECT_HEADER, header), "the card refuses the header");
        // With --keep-open the activation is skipped and the enrolment stays open on the card.
        if (!keep_open_) check(card.activate(), "the card does not close the enrolment");
        report out = report::object();
        out.set("reader", reader.name()).set("source", image_.empty() ? std::string("files") : image_).set("level", level_name);
        out.set("template_length", moc_template.size()).set("template_apdus", template_apdus).set("template_apdu_bytes", template_bytes);
        out.set("header_length", header.size()).set("enrolment", keep_open_ ? "open" : "closed");
        if (env.json) emit(env, out);
        else
            say(env, "enrolled " + (image_.empty() ? std::string("the given files") : image_) + " on " + reader.name() + ": template " +
                         std::to_string(moc_template.size()) + " bytes in " + std::to_string(template_apdus) + " APDU(s), header " +
                         std::to_string(header.size()) + " bytes, enrolment " + (keep_open_ ? "open" : "closed"));
        return EXIT_MATCH;
    }

    // verify
    header = card.read_header();
    const gray_image image = env.load_image(image_);
    const fingerprint_image record = record_of(image, 0);
    library_bytes data;
    const std::int32_t r =
        qv_image_to_verification_data(&record, header.data(), static_cast<std::int32_t>(header.size()), &data.data, &data.length);
    if (r != QV_OK) throw card_error(image_ + ": verification failed: the library returns " + result_name(r), EXIT_LIBRARY);
    report out = report::object();
    out.set("reader", reader.name()).set("image", image_).set("data_length", data.length);
    // The library can succeed and still produce no data. The card is then sent no VERIFY, and the
    // JSON has "sent" false and no "match" entry, but the exit status is that of a non-match.
    if (data.length == 0) {
        out.set("sent", false);
        if (env.json) emit(env, out);
        else say(env, image_ + ": no verification data (no finger, or the reference tile was not found); nothing sent");
        return EXIT_NO_MATCH;
    }
    const std::uint16_t sw = card.verify(data.copy());
    const bool match = sw == SW_OK;
    // The low four bits hold the tries left: 63C2 is a failed comparison with 2 remaining.
    const bool failed = (sw & 0xFFF0u) == SW_VERIFICATION_FAILED_BASE;
    // After a fall-back from extended length these count the chain alone.
    out.set("sent", true).set("apdus", card.last_command_count()).set("apdu_bytes", card.last_command_bytes());
    out.set("sw", hex_word(sw)).set("match", match);
    // Present only after a failed comparison, as other status words carry no such count.
    if (failed) out.set("tries_left", sw & 0x0Fu);
    out.set("blocked", sw == SW_AUTHENTICATION_BLOCKED);
    // Match, failed comparison and blocked card are results to report. Any other word becomes an
    // error here, before anything is printed.
    if (!match && !failed && sw != SW_AUTHENTICATION_BLOCKED) throw card_error("the card refuses the verification: " + status_text(sw), EXIT_CARD);
    if (env.json) {
        emit(env, out);
    } else {
        // A blocked card gets no suffix because status_text already says that no tries are left.
        // It still exits as a non-match.
        say(env, image_ + ": " + std::to_string(data.length) + " bytes of verification data in " +
                     std::to_string(card.last_command_count()) + " APDU(s) of " + std::to_string(card.last_command_bytes()) +
                     " bytes; card answers " + status_text(sw) +
                     (match ? ": match" : sw == SW_AUTHENTICATION_BLOCKED ? "" : ": no match"));
    }
    return match ? EXIT_MATCH : EXIT_NO_MATCH;
}

}  // namespace qvtool
