// qvmoc: the library's enrolment, verification and validation on image
// files, and the tools a card integrator needs around them (decoding the
// byte strings, exporting features, drawing what the library saw).  Each
// subcommand lives in commands/NAME_command.cpp and is listed in
// commands/command_list.h.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "commands/command.h"
#include "decode.h"
#include "report.h"

using namespace qvtool;

namespace {

// A failure: one line on standard error with the "qvmoc: " prefix and, with
// --json, the same as an object on standard output.
int report_failure(const failure& f) {
    std::cerr << "qvmoc: " << f.message << "\n";
    if (global.json) {
        report error = report::object().set("message", f.message).set("status", f.status);
        if (f.code != 0) error.set("code", f.code).set("code_name", result_name(f.code));
        std::cout << report::object().set("error", error).to_json();
    }
    return f.status;
}

// A command line that does not parse.  --json may come after the error, so
// it is looked for in the whole line; an unknown first word is named with
// the list of commands.
int usage_error(int argc, char** argv, const command_set& commands, const std::string& what) {
    std::string first;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") global.json = true;
        if (first.empty() && !arg.empty() && arg[0] != '-') first = arg;
    }
    const std::vector<std::string> names = commands.names();
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    std::string message = what;
    if (!first.empty() && std::find(names.begin(), names.end(), first) == names.end())
        message = "unknown command '" + first + "'; the commands are " + list;
    else if (first.empty() && what.find("subcommand") != std::string::npos)
        message = "no command given; the commands are " + list;
    return report_failure(failure{message + " (qvmoc --help shows the options)", EXIT_USAGE});
}

// Out of memory anywhere: a fixed message, since building one could fail too.
int out_of_memory() {
    static const char nothing[] = "qvmoc: out of memory; no output was written\n";
    static const char written[] = "qvmoc: out of memory after the outputs were written\n";
    const bool done = global.outputs_written;
    const ssize_t ignored = ::write(STDERR_FILENO, done ? written : nothing, done ? sizeof written - 1 : sizeof nothing - 1);
    (void)ignored;
    return EXIT_LIBRARY;
}

// Whatever went to standard output must have reached it: a full disk or a
// closed pipe turns success into EXIT_OUTPUT, as the output was lost.
int finish_standard_output(int status) {
    std::cout.flush();
    const bool lost = !std::cout.good() || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    const int error = errno;
    if (!lost) return status;
    const std::string reason = error != 0 ? std::string(": ") + std::strerror(error) : std::string();
    std::cerr << "qvmoc: standard output: write failed" << reason << "\n";
    std::cout.clear();
    return EXIT_OUTPUT;
}

int run_tool(int argc, char** argv);

// Memory can run out where no handler can catch it: while the command-line
// library builds its tables before main, or in a destructor.  That still
// ends with the documented status and message; any other escaped exception
// is a fault and aborts as before.
[[noreturn]] void on_terminate() {
    if (const std::exception_ptr escaped = std::current_exception()) {
        try {
            std::rethrow_exception(escaped);
        } catch (const std::bad_alloc&) {
            ::_exit(out_of_memory());
        } catch (...) {
        }
    }
    std::abort();
}

struct terminate_handler_installer {
    terminate_handler_installer() { std::set_terminate(on_terminate); }
};
// Before every other static object of the tool.
__attribute__((init_priority(101))) const terminate_handler_installer terminate_handler_installed;

}  // namespace

int main(int argc, char** argv) {
    int status = EXIT_LIBRARY;
    try {
        status = run_tool(argc, argv);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
    try {
        return finish_standard_output(status);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

namespace {

int run_tool(int argc, char** argv) {
    // Named, so that help shows "qvmoc", not the path it was started by.
    CLI::App app{"qvmoc: fingerprint enrolment, verification and validation for match-on-card, on image files", "qvmoc"};
    app.set_version_flag("--version", std::string("qvmoc ") + QVMOC_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag("--json", global.json, "machine-readable output (stable field names)");
    app.add_flag("--hex", global.hex, "read and write headers, templates and data as hex text");
    app.add_flag("-q,--quiet", global.quiet, "print nothing but errors (the exit status tells the result)");
    app.add_flag("--no-clobber", global.no_clobber, "refuse to replace an existing regular file");
    app.footer(
        "Exit status: 0 success (validate: match), 1 validate: no match / verify: no data, 2 usage, "
        "3 unreadable or malformed input (also an image larger than the tool reads), 4 the library refused the image "
        "(the reason in words, or its code named; also an image too small) or memory ran out, "
        "5 output not written (standard output included), 6 card: no reader, no card, an unexpected answer or a bad "
        "proof; capture: no reader, a reader fault or no finger in time, 7 card verify: the card is blocked, "
        "130 capture cancelled (Ctrl-C), eval stopped before the end (--resume goes on).\n"
        "Every file written (headers, templates, data, features, pictures) is created with mode 0600 and replaces "
        "the target by name, never through a link; devices and FIFOs of root or of the caller are written in place; "
        "enrol commits its two files through PREFIX.journal (enrol --recover PREFIX settles a crash); "
        "'-o -' writes to standard output.");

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
        return usage_error(argc, argv, commands, e.what());
    }

    try {
        const auto run = commands.chosen();
        if (run) return run();
    } catch (const failure& f) {
        return report_failure(f);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        std::cerr << "qvmoc: " << e.what() << "\n";
        return EXIT_LIBRARY;
    }
    return EXIT_USAGE;
}

}  // namespace
