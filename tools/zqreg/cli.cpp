// zqreg: reads and writes the node's registry from the shell, for operators
// and node scripts. The usage is help_text() below.
#include "cli.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "registry_values.h"
#include "zqhost/backend.h"

#ifndef ZQREG_VERSION
#error "ZQREG_VERSION must name the project version"
#endif

namespace zqreg {

namespace {

// The synopsis (up to the first blank line) doubles as the usage message.
// Lines "  TERM  text" under a heading "Name:" are the man page's tagged
// paragraphs (cmake/help_to_man.py); keep that shape.
constexpr std::string_view kHelp =
    "usage: zqreg [--db PATH] get SECTION NAME\n"
    "       zqreg [--db PATH] [--force] set SECTION NAME VALUE\n"
    "       zqreg [--db PATH] delete SECTION NAME\n"
    "       zqreg [--db PATH] list [SECTION]\n"
    "       zqreg keys [SECTION]\n"
    "       zqreg --help | --version\n"
    "\n"
    "Reads and writes the node's registry: the settings store (SQLite) that\n"
    "libzqglusterfs and its host library read. Before it writes a value the\n"
    "library reads, zqreg checks the value's kind and range; it refuses a name\n"
    "the library does not read unless --force is given.\n"
    "\n"
    "Commands:\n"
    "  get SECTION NAME        print the value; exit 1 when it is absent\n"
    "  set SECTION NAME VALUE  write the value, checked as zqreg keys describes it\n"
    "  delete SECTION NAME     remove the value; exit 1 when there was none\n"
    "  list [SECTION]          print the values held, one line each: section,\n"
    "                          name and value, separated by tabs\n"
    "  keys [SECTION]          print the values the library reads, one line each:\n"
    "                          section, name, kind and range, what applies when\n"
    "                          the value is absent, and what it sets, separated by\n"
    "                          tabs\n"
    "\n"
    "Options:\n"
    "  --db PATH   the registry file (default: $ZQHOST_REGISTRY_PATH, else\n"
    "              /var/lib/zqhost/registry.db)\n"
    "  --force     with set: write a name the library does not read (a value\n"
    "              the library reads is checked all the same)\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  the value is absent (get, delete), or the registry cannot be read or\n"
    "     written\n"
    "  2  a usage error, or set refused the name or the value\n"
    "\n"
    "Environment:\n"
    "  ZQHOST_REGISTRY_PATH  the registry file when --db is not given\n";

// Options read before the command: the registry path, defaulted in run, and whether set may write
// a name the library does not read.
struct options {
    std::string db;
    bool force = false;
};

// Control bytes in a message would garble the terminal: shown as \xNN.
std::string shown(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and 0x7f become a four-character escape; every other byte, including
        // those above 0x7f, passes through.
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

int usage_error(std::ostream& err, const std::string& why) {
    // Prints the reason, then the synopsis: the help up to its first blank line, the +1 keeping
    // the newline that ends its last line. Returns 2.
    err << "zqreg: " << why << "\n" << kHelp.substr(0, kHelp.find("\n\n") + 1);
    return kUsage;
}

// One output line: the fields joined by tabs, each written by its length.
void write_fields(std::ostream& out, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) out.put('\t');
        out.write(field.data(), static_cast<std::streamsize>(field.size()));
        first = false;
    }
    out.put('\n');
}

int print_keys(const std::vector<std::string>& operands, std::ostream& out, std::ostream& err) {
    bool any = false;
    for (const registry_value& value : registry_values()) {
        // With a section given only its values are printed; with none, every value is.
        if (!operands.empty() && operands[0] != value.section) continue;
        write_fields(out, {value.section, value.name, describe_kind(value), value.fallback, value.summary});
        any = true;
    }
    // A section with no values the library reads is a usage error, exit 2, not an empty listing.
    if (!any) return usage_error(err, "the library reads no values in section " + shown(operands[0]));
    return kOk;
}

// Exit 2 with the reason when set must not write section/name=text.
int refuse_set(const options& opts, const std::vector<std::string>& operands, std::ostream& err) {
    const std::string& section = operands[0];
    const std::string& name = operands[1];
    const std::string& text = operands[2];
    const std::string key = shown(section) + "/" + shown(name);
    // An unknown name passes only with --force; without it the message may suggest the nearest
    // known name. A known name is checked against its kind and range even with --force.
    const registry_value* known = find_value(section, name);
    if (!known) {
        if (opts.force) return kOk;
        std::string why = key + " is not a value the library reads";
        if (const registry_value* near = nearest_value(section, name))
            why += " (did you mean " + std::string(near->section) + "/" + near->name + "?)";
        err << "zqreg: " << why << "; zqreg keys lists them, --force writes another name anyway\n";
        return kUsage;
    }
    // An empty text from check_value accepts the value; any other text is the reason shown.
    const std::string problem = check_value(*known, text);
    if (problem.empty()) return kOk;
    err << "zqreg: refused " << key << " \"" << shown(text) << "\": " << problem << " (it takes "
        << describe_kind(*known) << ")\n";
    return kUsage;
}

// The operands `command` takes, at least and at most; false for no command.
bool operand_counts(const std::string& command, size_t& least, size_t& most) {
    // Example: set takes exactly three operands, list zero or one; an unknown command returns
    // false, which run makes a usage error.
    if (command == "get" || command == "delete") {
        least = most = 2;
    } else if (command == "set") {
        least = most = 3;
    } else if (command == "list" || command == "keys") {
        least = 0;
        most = 1;
    } else {
        return false;
    }
    return true;
}

int run_on_store(const std::string& command, const options& opts, const std::vector<std::string>& operands,
                 std::ostream& out, std::ostream& err) {
    // The store is opened only here, after every check, so keys and a refused set never touch the
    // registry file.
    std::unique_ptr<zqhost::RegistryStore> store = zqhost::make_sqlite_registry(opts.db);
    if (command == "get") {
        std::string value;
        // An absent value exits 1 with nothing printed; delete does the same when there was
        // nothing to remove.
        if (!store->get(operands[0], operands[1], value)) return kFailed;
        write_fields(out, {value});
    } else if (command == "set") {
        if (!store->set(operands[0], operands[1], operands[2])) {
            err << "zqreg: cannot write " << shown(operands[0]) << "/" << shown(operands[1]) << " to " << opts.db
                << "\n";
            return kFailed;
        }
    } else if (command == "delete") {
        if (!store->remove(operands[0], operands[1])) return kFailed;
    } else {
        for (const auto& e : store->list(operands.empty() ? std::string() : operands[0]))
            write_fields(out, {e.section, e.name, e.value});
    }
    return kOk;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    options opts;
    // The default path is taken before the options, so a later --db replaces it.
    opts.db = zqhost::registry_path();
    size_t next = 0;
    // Options stand before the command, so that a value such as "-1" is
    // never read as one.
    for (; next < args.size() && args[next].starts_with("-"); ++next) {
        const std::string& arg = args[next];
        if (arg == "-h" || arg == "--help") {
            out << kHelp;
            // Help and version end the run at once, exiting 1 only when the text could not be
            // written.
            return out.flush() ? kOk : kFailed;
        }
        if (arg == "--version") {
            out << "zqreg " << ZQREG_VERSION << "\n";
            return out.flush() ? kOk : kFailed;
        }
        if (arg == "--force") {
            opts.force = true;
        } else if (arg == "--db") {
            // --db needs a following non-empty argument, taken as the path as given.
            if (next + 1 >= args.size() || args[next + 1].empty()) return usage_error(err, "--db needs a path");
            opts.db = args[++next];
        } else {
            return usage_error(err, "unknown option " + shown(arg));
        }
    }
    // The loop stopped at the first argument not starting with '-': for "--db r.db set a b -1" the
    // command is set and "-1" its third operand.
    if (next == args.size()) return usage_error(err, "no command");
    const std::string& command = args[next];
    const std::vector<std::string> operands(args.begin() + static_cast<std::ptrdiff_t>(next) + 1, args.end());
    size_t least = 0, most = 0;
    if (!operand_counts(command, least, most)) return usage_error(err, "unknown command " + shown(command));
    // Operand counts are checked before --force and empty names, so each message names the first
    // rule broken.
    if (operands.size() < least || operands.size() > most)
        return usage_error(err, "wrong number of operands for " + command);
    if (opts.force && command != "set") return usage_error(err, "--force goes with set only");
    // get, set and delete address one value, so its section and name must both be non-empty.
    const bool names_a_value = command == "get" || command == "set" || command == "delete";
    if (names_a_value && (operands[0].empty() || operands[1].empty()))
        return usage_error(err, "an empty section or name");

    int status = kOk;
    if (command == "keys") {
        // keys never opens the store.
        status = print_keys(operands, out, err);
    } else {
        // set checks the name and value first; the store is written only when refuse_set returns
        // 0.
        if (command == "set") status = refuse_set(opts, operands, err);
        if (status == kOk) status = run_on_store(command, opts, operands, out, err);
    }
    // A value that could not be printed (a closed pipe, a full disk) is a
    // failure, not a success with nothing shown.
    if (!out.flush() && status == kOk) return kFailed;
    return status;
}

}  // namespace zqreg
