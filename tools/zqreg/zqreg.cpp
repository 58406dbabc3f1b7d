// zqreg: reads and writes the node's registry from the shell, for operators
// and node scripts.
//
//   zqreg [--db PATH] get SECTION NAME        prints the value; exit 1 when absent
//   zqreg [--db PATH] set SECTION NAME VALUE
//   zqreg [--db PATH] delete SECTION NAME     exit 1 when there was nothing to delete
//   zqreg [--db PATH] list [SECTION]          section<TAB>name<TAB>value lines
//
// Exit status: 0 success, 1 absent or failed, 2 usage error.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zqhost/backend.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

void usage(std::FILE* to) {
    std::fputs(
        "usage: zqreg [--db PATH] get SECTION NAME\n"
        "       zqreg [--db PATH] set SECTION NAME VALUE\n"
        "       zqreg [--db PATH] delete SECTION NAME\n"
        "       zqreg [--db PATH] list [SECTION]\n",
        to);
}

void print_value(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string db = zqhost::registry_path();
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        usage(stdout);
        return kOk;
    }
    if (!args.empty() && args[0] == "--db") {
        if (args.size() < 2 || args[1].empty()) {
            usage(stderr);
            return kUsage;
        }
        db = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        usage(stderr);
        return kUsage;
    }
    const std::string command = args[0];
    const size_t operands = args.size() - 1;
    const bool well_formed = (command == "get" && operands == 2) || (command == "set" && operands == 3) ||
                             (command == "delete" && operands == 2) || (command == "list" && operands <= 1);
    if (!well_formed) {
        usage(stderr);
        return kUsage;
    }

    std::unique_ptr<zqhost::RegistryStore> store = zqhost::make_sqlite_registry(db);
    if (command == "get") {
        std::string value;
        if (!store->get(args[1], args[2], value)) return kFailed;
        print_value(value);
        std::fputc('\n', stdout);
    } else if (command == "set") {
        if (!store->set(args[1], args[2], args[3])) {
            std::fprintf(stderr, "zqreg: cannot write %s/%s to %s\n", args[1].c_str(), args[2].c_str(), db.c_str());
            return kFailed;
        }
    } else if (command == "delete") {
        if (!store->remove(args[1], args[2])) return kFailed;
    } else {
        for (const auto& e : store->list(operands == 1 ? args[1] : std::string())) {
            print_value(e.section);
            std::fputc('\t', stdout);
            print_value(e.name);
            std::fputc('\t', stdout);
            print_value(e.value);
            std::fputc('\n', stdout);
        }
    }
    if (std::fflush(stdout) != 0) return kFailed;
    return kOk;
}
