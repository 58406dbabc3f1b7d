// zqreg on a registry file of its own: the values it writes and refuses
// (exit 2, nothing written), its other commands and exit codes, and its
// table of values against the reference page and the library's readers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "glfs_deadlines.h"
#include "glfs_teardown.h"
#include "registry_values.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/testing/instant_host.h"

namespace {

// The exit status and both streams of one run, kept whole so that tests can compare exact text.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class Zqreg : public ::testing::Test {
protected:
    // Each call goes through the same run() that main() uses, with "--db" and the fixture's file
    // put first, so no test touches another registry. args is taken by value because it is
    // changed.
    Outcome zqreg(std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db});
        std::ostringstream out, err;
        const int status = zqreg::run(args, out, err);
        return {status, out.str(), err.str()};
    }
    // Everything stored, read through the tool's own list command; "" means the registry holds
    // nothing.
    std::string stored() { return zqreg({"list"}).out; }

    // dir is declared before db so that it is built first, because db's initializer calls
    // dir.file.
    zqhost::testing::TempDir dir;
    std::string db = dir.file("registry.db");
};

// One row of the set table: the operands, whether --force goes first, the expected exit status and
// a piece of the expected message.
struct SetRow {
    std::vector<std::string> args;  // after "set" (or "--force set")
    bool force;
    int status;
    std::string err;  // expected in the message; empty when accepted
};

TEST_F(Zqreg, SetWritesGoodValuesAndRefusesTheRestWithNothingWritten) {
    // The accepted rows sit at the bounds of each range. The forced rows show that --force admits
    // a name outside the table, yet with "abc" for nGlusterCommandTimeout it still refuses a bad
    // value for a known name.
    const SetRow rows[] = {
        // accepted: the bounds of each kind, and the pool's own name map
        {{"Spoolward", "nGlusterCommandTimeout", "1"}, false, 0, ""},
        {{"Spoolward", "nGlusterCommandTimeout", "86400"}, false, 0, ""},
        {{"Spoolward", "nGlusterFSDebugLevel", "-1"}, false, 0, ""},
        {{"Spoolward", "nGlusterFSDebugLevel", "2"}, false, 0, ""},
        {{"Spoolward", "nGLFSAPIDebugLevel", "9"}, false, 0, ""},
        {{"Spoolward", "nDisableStrataplexHealThread", "0"}, false, 0, ""},
        {{"Spoolward", "sFilterVolumes", "vol1,vol-2"}, false, 0, ""},
        {{"Spoolward", "sZIVEFirewallConfig", "10.0.0.1:2@[fe80::1]:1"}, false, 0, ""},
        {{"Leafwarden", "FilesNotToBackup", "/bricks/b1,/bricks/b2"}, false, 0, ""},
        {{"Base", "dORRERYTEMPDIR", "/var/tmp"}, false, 0, ""},
        {{"Host", "sNodeNameMap", "node1=node1-dp,node2=node2-dp"}, false, 0, ""},
        {{"Spoolward", "nSomethingNew", "anything at all"}, true, 0, ""},
        {{"Spoolward", "nGlusterCommandTimeout", "30"}, true, 0, ""},
        // refused names, with the name meant
        {{"Spoolward", "nGlusterComandTimeout", "10"}, false, 2, "did you mean Spoolward/nGlusterCommandTimeout?"},
        {{"spoolward", "nglustercommandtimeout", "10"}, false, 2, "did you mean Spoolward/nGlusterCommandTimeout?"},
        {{"Spoolward", "sNodeNameMap", "a=b"}, false, 2, "did you mean Host/sNodeNameMap?"},
        {{"Spoolward", "x", "1"}, false, 2, "Spoolward/x is not a value the library reads; zqreg keys"},
        // refused values
        {{"Spoolward", "nGlusterCommandTimeout", "0"}, false, 2, "\"0\": out of range (it takes seconds 1..86400)"},
        {{"Spoolward", "nGlusterCommandTimeout", "86401"}, false, 2, "out of range"},
        {{"Spoolward", "nGlusterCommandTimeout", "99999999999999999999"}, false, 2, "out of range"},
        {{"Spoolward", "nGlusterCommandTimeout", "abc"}, false, 2, "not a whole number"},
        {{"Spoolward", "nGlusterCommandTimeout", "10s"}, false, 2, "not a whole number"},
        {{"Spoolward", "nGlusterCommandTimeout", " 10"}, false, 2, "not a whole number"},
        {{"Spoolward", "nGlusterCommandTimeout", "+10"}, false, 2, "not a whole number"},
        {{"Spoolward", "nGlusterCommandTimeout", "-"}, false, 2, "not a whole number"},
        {{"Spoolward", "nGlusterCommandTimeout", ""}, false, 2, "empty (zqreg delete removes a value)"},
        {{"Spoolward", "nGlusterCommandTimeout", "abc"}, true, 2, "not a whole number"},
        {{"Spoolward", "nGlusterFSDebugLevel", "-2"}, false, 2, "(it takes integer -1..2)"},
        {{"Spoolward", "nGlusterFSDebugLevel", "3"}, false, 2, "out of range"},
        {{"Spoolward", "nDisableStrataplexHealThread", "2"}, false, 2, "out of range"},
        {{"Base", "dORRERYTEMPDIR", "tmp"}, false, 2, "not an absolute path"},
        {{"Base", "dORRERYTEMPDIR", "/tmp\nx"}, false, 2, "\"/tmp\\x0ax\": a control character"},
        {{"Spoolward", "sFilterVolumes", "a,,b"}, false, 2, "an empty item"},
        {{"Spoolward", "sFilterVolumes", ",a"}, false, 2, "an empty item"},
        {{"Spoolward", "sFilterVolumes", "a, b"}, false, 2, "a blank"},
        {{"Host", "sNodeNameMap", "node1"}, false, 2, "pool-name=management-name"},
        {{"Host", "sNodeNameMap", "node1="}, false, 2, "pool-name=management-name"},
        {{"Host", "sNodeNameMap", "=node1"}, false, 2, "pool-name=management-name"},
        {{"Host", "sNodeNameMap", "a=b=c"}, false, 2, "pool-name=management-name"},
        {{"Host", "sNodeNameMap", "a=b,"}, false, 2, "pool-name=management-name"},
        {{"Host", "sNodeNameMap", "a=b c"}, false, 2, "a blank"},
    };
    for (const SetRow& row : rows) {
        // Each operand is bracketed so that an empty or blank operand shows up in a failure
        // message.
        const std::string trace = (row.force ? "--force set" : "set") + [&] {
            std::string text;
            for (const std::string& arg : row.args) text += " [" + arg + "]";
            return text;
        }();
        SCOPED_TRACE(trace);
        // Each row starts with no registry file, so a refused row that leaves stored() empty shows
        // nothing was written, and no accepted row can be masked by an earlier one.
        std::filesystem::remove(db);
        std::vector<std::string> args = {"set"};
        // --force goes before the command word, where the tool takes its options.
        if (row.force) args.insert(args.begin(), "--force");
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome set = zqreg(args);
        EXPECT_EQ(set.status, row.status) << set.err;
        EXPECT_EQ(set.out, "");
        if (row.status == 0) {
            EXPECT_EQ(set.err, "");
            // An accepted value must read back unchanged, with get adding one newline.
            const Outcome get = zqreg({"get", row.args[0], row.args[1]});
            EXPECT_EQ(get.status, 0);
            EXPECT_EQ(get.out, row.args[2] + "\n");
        } else {
            // Only a piece of the message is checked, since the full message also quotes the value
            // and the kind it takes.
            EXPECT_NE(set.err.find(row.err), std::string::npos) << set.err;
            EXPECT_EQ(stored(), "");
        }
    }
}

TEST_F(Zqreg, CommandsAndExitCodes) {
    // The pool's own commands (tools/pool), as it runs them.
    EXPECT_EQ(zqreg({"set", "Host", "sNodeNameMap", "node1=node1-dp"}).status, 0);
    EXPECT_EQ(zqreg({"set", "Spoolward", "nGlusterCommandTimeout", "5"}).status, 0);
    EXPECT_EQ(zqreg({"--force", "set", "Spoolward", "leftover", "x"}).status, 0);
    const Outcome listed = zqreg({"list", "Spoolward"});
    EXPECT_EQ(listed.status, 0);
    // Each listed line is section, name and value joined by tabs, and leftover is expected before
    // nGlusterCommandTimeout.
    EXPECT_EQ(listed.out, "Spoolward\tleftover\tx\nSpoolward\tnGlusterCommandTimeout\t5\n");
    // delete takes any name: a misspelt value must be removable.
    EXPECT_EQ(zqreg({"delete", "Spoolward", "leftover"}).status, 0);
    // The first delete removed the forced name, so the second finds nothing and exits 1, as get
    // does for an absent value.
    EXPECT_EQ(zqreg({"delete", "Spoolward", "leftover"}).status, 1);
    EXPECT_EQ(zqreg({"get", "Spoolward", "leftover"}).status, 1);
    EXPECT_EQ(zqreg({"get", "Spoolward", "nGlusterCommandTimeout"}).out, "5\n");
    EXPECT_EQ(stored(), "Host\tsNodeNameMap\tnode1=node1-dp\nSpoolward\tnGlusterCommandTimeout\t5\n");

    // Each row gives the exact status and how stdout and stderr must begin.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out_begins;
        std::string err;
    } rows[] = {
        {{"get", "Spoolward", "nGLFSFINITIMEOUT"}, 1, "", ""},
        {{"--help"}, 0, "usage: zqreg [--db PATH] get SECTION NAME\n", ""},  // what the pool looks for
        {{"-h"}, 0, "usage: zqreg", ""},
        {{"--version"}, 0, "zqreg " ZQREG_VERSION "\n", ""},
        {{"keys", "Host"}, 0, "Host\tsNodeNameMap\tname=name pairs, comma-separated\tnames map to themselves\t", ""},
        {{"keys", "Nowhere"}, 2, "", "zqreg: the library reads no values in section Nowhere\nusage: zqreg"},
        {{}, 2, "", "zqreg: no command\nusage: zqreg"},
        {{"fetch", "Spoolward", "x"}, 2, "", "zqreg: unknown command fetch"},
        {{"get", "Spoolward"}, 2, "", "zqreg: wrong number of operands for get"},
        {{"set", "Spoolward", "nGlusterCommandTimeout"}, 2, "", "zqreg: wrong number of operands for set"},
        {{"list", "a", "b"}, 2, "", "zqreg: wrong number of operands for list"},
        {{"get", "", "x"}, 2, "", "zqreg: an empty section or name"},
        {{"--force", "delete", "Spoolward", "x"}, 2, "", "zqreg: --force goes with set only"},
        {{"--frobnicate", "list"}, 2, "", "zqreg: unknown option --frobnicate"},
    };
    for (const auto& row : rows) {
        std::string trace;
        for (const std::string& arg : row.args) trace += " [" + arg + "]";
        SCOPED_TRACE(trace);
        const Outcome outcome = zqreg(row.args);
        EXPECT_EQ(outcome.status, row.status);
        // substr with the prefix's length compares only the start, so an empty prefix always
        // matches; the check below then demands that nothing at all was printed.
        EXPECT_EQ(outcome.out.substr(0, row.out_begins.size()), row.out_begins);
        if (row.out_begins.empty()) {
            EXPECT_EQ(outcome.out, "");
        }
        // find(...) == 0 means err begins with row.err. find("") is 0 for any string, hence the
        // extra check when no message is expected.
        EXPECT_EQ(outcome.err.find(row.err), 0u) << outcome.err;
        if (row.err.empty()) {
            EXPECT_EQ(outcome.err, "");
        }
    }
    // None of these changed what is stored.
    EXPECT_EQ(stored(), "Host\tsNodeNameMap\tnode1=node1-dp\nSpoolward\tnGlusterCommandTimeout\t5\n");

    // --db with no path, and a registry that cannot be written.
    std::ostringstream out, err;
    // run is called directly, because the fixture would put its own --db in front and hide the
    // missing path.
    EXPECT_EQ(zqreg::run({"--db"}, out, err), 2);
    EXPECT_EQ(err.str().find("zqreg: --db needs a path\n"), 0u);
    std::ostringstream out2, err2;
    // A path under /proc cannot be created, so set fails on the write and exits 1, not 2; the name
    // and value themselves are good.
    EXPECT_EQ(
        zqreg::run({"--db", "/proc/zqreg-test/registry.db", "set", "Spoolward", "nGLFSFINITIMEOUT", "5"}, out2, err2),
        1);
    EXPECT_EQ(err2.str(), "zqreg: cannot write Spoolward/nGLFSFINITIMEOUT to /proc/zqreg-test/registry.db\n");
}

TEST_F(Zqreg, KeysListsEveryValueOfTheTable) {
    const Outcome keys = zqreg({"keys"});
    ASSERT_EQ(keys.status, 0);
    std::istringstream lines(keys.out);
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Asserted before the index so that an extra output line stops the test instead of reading
        // past the table.
        ASSERT_LT(count, zqreg::registry_values().size());
        const zqreg::registry_value& value = zqreg::registry_values()[count];
        // Each line is the row's five columns joined by tabs, in table order.
        EXPECT_EQ(line, std::string(value.section) + "\t" + value.name + "\t" + zqreg::describe_kind(value) + "\t" +
                            value.fallback + "\t" + value.summary);
    }
    // Equal counts, together with the loop, mean one line per row and no more.
    EXPECT_EQ(count, zqreg::registry_values().size());
}

// ---- the table against the reference page and the library -----------------

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Trims spaces at both ends, then one pair of surrounding backticks: " `150` " gives "150", and an
// all-blank cell gives "".
std::string unquoted(std::string cell) {
    const auto begin = cell.find_first_not_of(' ');
    const auto end = cell.find_last_not_of(' ');
    cell = begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1);
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
    return cell;
}

// The first four cells of each row of the "Registry values" table:
// section, name, value (kind and range), default.
std::vector<std::string> reference_rows() {
    const std::string page = read_file(std::filesystem::path(ZQ_SOURCE_DIR) / "docs" / "registry-and-files.md");
    // substr throws std::out_of_range when the heading is absent, which fails the test rather than
    // comparing an empty list.
    std::istringstream lines(page.substr(page.find("## Registry values")));
    std::vector<std::string> rows;
    bool in_table = false;
    for (std::string line; std::getline(lines, line);) {
        // The header row opens the table and is not itself a row. The |--- separator is skipped,
        // and the first later line not starting with '|' ends the table.
        if (line.starts_with("| section |")) {
            in_table = true;
            continue;
        }
        if (!in_table || line.starts_with("|---")) continue;
        if (!line.starts_with("|")) break;
        std::vector<std::string> cells;
        // Dropping the leading '|' makes the section the first cell. Only the first four cells are
        // used, so whatever follows them does not matter.
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) cells.push_back(unquoted(cell));
        // A short row is padded with empty cells so that the four indexes below exist; such a row
        // then differs from the table and the comparison fails.
        if (cells.size() < 4) cells.resize(4);
        // Cells are joined with " | ", the same form AgreesWithTheReferencePage builds from the
        // table, so the two vectors compare row for row.
        rows.push_back(cells[0] + " | " + cells[1] + " | " + cells[2] + " | " + cells[3]);
    }
    return rows;
}

TEST(ZqregTable, AgreesWithTheReferencePage) {
    std::vector<std::string> expected;
    for (const zqreg::registry_value& value : zqreg::registry_values()) {
        expected.push_back(std::string(value.section) + " | " + value.name + " | " + zqreg::describe_kind(value) +
                           " | " + value.fallback);
    }
    // On a mismatch, the message gives the table's rows as markdown lines ready to paste onto the
    // page.
    std::string wanted = "the table's first four columns, from tools/zqreg/registry_values.cpp:\n";
    for (const std::string& row : expected) wanted += "| " + row + " |\n";
    EXPECT_EQ(reference_rows(), expected) << wanted;
}

TEST(ZqregTable, HoldsEveryRegistryNameTheLibraryReadsAndNoOther) {
    // The registry names in the library's sources are string literals with
    // the house prefixes (n: number, s: string, d: directory).
    const std::regex prefixed("\"([nsd][A-Z][A-Za-z]+)\"");
    std::set<std::string> in_sources;
    std::string all_sources;
    for (const char* tree : {"src", "include"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(std::filesystem::path(ZQ_SOURCE_DIR) / tree)) {
            const auto ext = entry.path().extension();
            // Only .cpp and .h files under src and include are read.
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string text = read_file(entry.path());
            all_sources += text;
            for (std::sregex_iterator it(text.begin(), text.end(), prefixed), end; it != end; ++it)
                in_sources.insert((*it)[1]);
        }
    }
    std::set<std::string> in_table;
    for (const zqreg::registry_value& value : zqreg::registry_values()) {
        in_table.insert(value.name);
        // Each table name must appear somewhere in those sources as a quoted literal.
        EXPECT_NE(all_sources.find("\"" + std::string(value.name) + "\""), std::string::npos)
            << value.name << " is in zqreg's table but the library never names it";
    }
    for (const std::string& name : in_sources)
        EXPECT_TRUE(in_table.count(name)) << name << " is read by the library but missing from zqreg's table";
}

// The library honours the range zqreg lets through: the bounds are used as
// given; one step below falls back to the default and one step above counts
// as the largest (a value written past zqreg by other means).
TEST(ZqregTable, SecondsRangesAreTheOnesTheLibraryHonours) {
    // The test relies on glfs_settings and glfs_gfapi reading the registry through the backends
    // installed by scope, so that they read what is put into registry.values.
    zqhost::testing::MemoryRegistry registry;
    zqhost::HostBackends backends;
    backends.registry = &registry;
    zqhost::ScopedHostBackend scope(backends);
    // Every seconds setting of the library must have a Spoolward row of the seconds kind whose
    // fallback is its default written in decimal.
    for (const glfs_settings::seconds_setting* setting : glfs_settings::kSecondsSettings) {
        SCOPED_TRACE(setting->name);
        const zqreg::registry_value* value = zqreg::find_value("Spoolward", setting->name);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->kind, zqreg::value_kind::seconds);
        EXPECT_EQ(value->fallback, std::to_string(setting->default_seconds));
        // Stores the number for this setting, then reads it back through the library's own reader.
        const auto with = [&](int64_t seconds) {
            registry.values[{"Spoolward", setting->name}] = std::to_string(seconds);
            return glfs_settings::seconds(*setting);
        };
        // With 1..86400, 1 and 86400 are used as given, 0 falls back to the default and 86401
        // counts as 86400.
        EXPECT_EQ(with(value->min), value->min);
        EXPECT_EQ(with(value->max), value->max);
        EXPECT_EQ(with(value->min - 1), setting->default_seconds);
        EXPECT_EQ(with(value->max + 1), value->max);
    }

    // nGLFSFINITIMEOUT is also read through fini_bound. With the registry cleared it must give the
    // table's fallback (stoi of "60"), and each bound must come through unchanged.
    const zqreg::registry_value* fini = zqreg::find_value("Spoolward", "nGLFSFINITIMEOUT");
    ASSERT_NE(fini, nullptr);
    registry.values.clear();
    EXPECT_EQ(glfs_gfapi::fini_bound(), std::chrono::seconds(std::stoi(fini->fallback)));
    for (const int64_t seconds : {fini->min, fini->max}) {
        registry.values[{"Spoolward", "nGLFSFINITIMEOUT"}] = std::to_string(seconds);
        EXPECT_EQ(glfs_gfapi::fini_bound(), std::chrono::seconds(seconds));
    }
}

}  // namespace
