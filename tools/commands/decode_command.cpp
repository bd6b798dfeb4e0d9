// decode: the structure of an enrolment header, template or verification
// data file.
#include "command.h"
#include "decode.h"

namespace qvtool {
namespace {

// Loads one byte file, has decode_bytes interpret it as the kind named by --as, and prints the
// resulting report as JSON or text. Option values reach run_decode through the shared object that
// the callback captures.
struct decode_options {
    std::string file;
    std::string as = "auto";
    bool pictures = false;
};

int run_decode(const decode_options& o) {
    const std::vector<std::uint8_t> bytes = load_bytes(o.file);
    byte_kind kind = byte_kind::automatic;
    // "auto" matches no branch and keeps byte_kind::automatic. These words mirror the IsMember
    // list below; one added there alone would also be taken as automatic.
    if (o.as == "header") kind = byte_kind::header;
    else if (o.as == "template") kind = byte_kind::template_data;
    else if (o.as == "data") kind = byte_kind::verification_data;
    try {
        report r = decode_bytes(bytes, kind, o.pictures, global.json);
        // JSON carries the file name inside the document; text prints it as a heading, so it must
        // come first.
        if (global.json) {
            r.set("file", o.file);
            emit(r);
        } else {
            say(o.file + ":");
            emit(r);
        }
        return EXIT_MATCH;
    } catch (const decode_error& e) {
        // Keeps the decoder's own code beside the input status.
        throw failure{o.file + ": " + e.what(), EXIT_INPUT, e.code};
    }
}

}  // namespace

void add_decode_command(command_set& commands) {
    auto o = std::make_shared<decode_options>();
    CLI::App* command = commands.add("decode", "show the structure of an enrolment header, template or verification data",
                                     [o] { return run_decode(*o); });
    command->add_option("FILE", o->file, "the byte file")->required();
    command->add_option("--as", o->as, "take the file as: auto (default), header, template, data")
        ->check(CLI::IsMember({"auto", "header", "template", "data"}));
    command->add_flag("--pictures", o->pictures, "also draw the stored tiles and windows ('#' ridge, '.' none)");
}

}  // namespace qvtool
