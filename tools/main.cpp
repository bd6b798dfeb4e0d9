// qvmoc: the library's enrolment, verification and validation on image
// files, and the tools a card integrator needs around them (decoding the
// byte strings, exporting features, drawing what the library saw).  Each
// subcommand lives in commands/NAME_command.cpp and is listed in
// commands/command_list.h.
#include <iostream>
#include <string>

#include "commands/command.h"
#include "decode.h"
#include "report.h"

using namespace qvtool;

int main(int argc, char** argv) {
    CLI::App app{"qvmoc: fingerprint enrolment, verification and validation for match-on-card, on image files"};
    app.set_version_flag("--version", std::string("qvmoc ") + QVMOC_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag("--json", global.json, "machine-readable output (stable field names)");
    app.add_flag("--hex", global.hex, "read and write headers, templates and data as hex text");
    app.add_flag("-q,--quiet", global.quiet, "print nothing but errors (the exit status tells the result)");
    app.footer(
        "Exit status: 0 success (validate: match), 1 validate: no match / verify: no data, 2 usage, "
        "3 unreadable or malformed input, 4 the library refused (its code is named), 5 output not written.\n"
        "Every file written (headers, templates, data, features, pictures) is created with mode 0600.");

    command_set commands(app);
#define QV_COMMAND(name) add_##name##_command(commands);
#include "commands/command_list.h"
#undef QV_COMMAND

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return EXIT_USAGE;
    }

    try {
        const auto run = commands.chosen();
        if (run) return run();
    } catch (const failure& f) {
        std::cerr << "qvmoc: " << f.message << "\n";
        if (global.json) {
            report error = report::object().set("message", f.message).set("status", f.status);
            if (f.code != 0) error.set("code", f.code).set("code_name", result_name(f.code));
            std::cout << report::object().set("error", error).to_json();
        }
        return f.status;
    } catch (const std::exception& e) {
        std::cerr << "qvmoc: " << e.what() << "\n";
        return EXIT_LIBRARY;
    }
    return EXIT_USAGE;
}
