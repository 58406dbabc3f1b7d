// The reference pages (README.md, docs/*.md) state the figures of the
// code's tables, so that the two cannot drift apart: the default of each
// setting in seconds wherever a table row or a sentence names it, the
// deadline of each kind of command where a page gives one after a command
// line or a kind's name, and the bounds and deadline tables list exactly
// the code's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "glfs_deadlines.h"
#include "glfs_settings.h"

namespace {

using Strings = std::vector<std::string>;
using glfs_settings::seconds_setting;

struct page {
    std::string name;  // relative to the source tree
    std::string text;
};

std::vector<page> reference_pages() {
    const std::filesystem::path root(ZQ_SOURCE_DIR);
    std::vector<std::filesystem::path> paths{root / "README.md"};
    for (const auto& entry : std::filesystem::directory_iterator(root / "docs"))
        if (entry.path().extension() == ".md") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<page> pages;
    for (const auto& path : paths) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        pages.push_back({std::filesystem::relative(path, root).string(), text.str()});
    }
    return pages;
}

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// The cells of a table row "| a | b |".
Strings cells(const std::string& row) {
    Strings out;
    std::string::size_type start = 1;
    for (auto bar = row.find('|', start); bar != std::string::npos; bar = row.find('|', start)) {
        out.push_back(trimmed(row.substr(start, bar - start)));
        start = bar + 1;
    }
    return out;
}

struct table {
    std::string page;
    Strings header;
    std::vector<Strings> rows;
};

std::vector<table> tables_of(const page& p) {
    std::vector<table> tables;
    std::istringstream in(p.text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '|') {
            inside = false;
            continue;
        }
        if (!inside) {
            tables.push_back({p.name, cells(line), {}});
            inside = true;
        } else if (line.compare(0, 4, "|---") != 0) {
            tables.back().rows.push_back(cells(line));
        }
    }
    return tables;
}

// The setting a cell names ("`nGLFSFINITIMEOUT`"), or nullptr.
const seconds_setting* setting_named_in(const std::string& cell) {
    for (const seconds_setting* s : glfs_settings::kSecondsSettings)
        if (cell.find(std::string("`") + s->name + "`") != std::string::npos) return s;
    return nullptr;
}

// The number a cell starts with ("150 s", "60 (...)"), or -1.
long leading_number(const std::string& cell) {
    std::size_t digits = 0;
    while (digits < cell.size() && std::isdigit(static_cast<unsigned char>(cell[digits]))) ++digits;
    return digits == 0 ? -1 : std::stol(cell.substr(0, digits));
}

// Each page as one line: sentences wrap over several lines.
std::string flowed(const std::string& text) {
    std::string out = text;
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// Every table row naming a setting gives the setting's default in the
// table's "default" column.
TEST(ReferencePages, TableRowsGiveTheDefaults) {
    std::set<std::string> seen;
    for (const page& p : reference_pages()) {
        for (const table& t : tables_of(p)) {
            const auto column = std::find_if(t.header.begin(), t.header.end(),
                                             [](const std::string& h) { return h.rfind("default", 0) == 0; });
            if (column == t.header.end()) continue;
            const std::size_t index = static_cast<std::size_t>(column - t.header.begin());
            for (const Strings& row : t.rows) {
                const seconds_setting* setting = nullptr;
                for (const std::string& cell : row)
                    if (!setting) setting = setting_named_in(cell);
                if (!setting || index >= row.size()) continue;
                EXPECT_EQ(leading_number(row[index]), setting->default_seconds)
                    << t.page << ": the row of " << setting->name << " gives [" << row[index] << "]";
                seen.insert(setting->name);
            }
        }
    }
    for (const seconds_setting* s : glfs_settings::kSecondsSettings)
        EXPECT_TRUE(seen.count(s->name)) << s->name << " is in no table of the reference pages";
}

// The README's bounds table lists every setting in seconds, and nothing
// else; the deadline table of docs/README.md lists every deadline a kind
// of command has.
TEST(ReferencePages, BoundsAndDeadlineTablesListTheCodesRows) {
    std::set<std::string> bounds;
    std::set<std::string> deadlines;
    for (const page& p : reference_pages()) {
        for (const table& t : tables_of(p)) {
            std::set<std::string>* listed = nullptr;
            if (p.name == "README.md" && t.header == Strings{"value", "default", "what it bounds"}) listed = &bounds;
            if (p.name == "docs/README.md" && !t.header.empty() && t.header[0] == "kind") listed = &deadlines;
            if (!listed) continue;
            for (const Strings& row : t.rows) {
                const seconds_setting* setting = nullptr;
                for (const std::string& cell : row)
                    if (!setting) setting = setting_named_in(cell);
                listed->insert(setting ? setting->name : "row naming no setting: " + row[0]);
            }
        }
    }
    std::set<std::string> all;
    for (const seconds_setting* s : glfs_settings::kSecondsSettings) all.insert(s->name);
    EXPECT_EQ(bounds, all);
    std::set<std::string> of_kinds;
    for (const glfs_command_kind* kind : kGlfsCommandKinds) of_kinds.insert(kind->deadline->name);
    EXPECT_EQ(deadlines, of_kinds);
}

// How the pages write the commands they give a deadline to, and their kinds.
struct command_in_pages {
    const char* text;
    const glfs_command_kind* kind;
};
const command_in_pages kCommandsInPages[] = {
    {"service glusterd stop", &glfs_kind::service_change},
    {"service glusterd start", &glfs_kind::service_change},
    {"service glusterd status", &glfs_kind::service_query},
    {"/opt/tessellan/Spoolward/zqavahi.py fix_gluster_volsize", &glfs_kind::node_script},
    {"gluster --remote-host=H peer status", &glfs_kind::gluster_query},
    {"gluster --remote-host=NODE peer status", &glfs_kind::gluster_query},
};

// "`service glusterd stop` (180 s)": the figure right after a command line
// is its kind's default deadline.
TEST(ReferencePages, DeadlineAfterACommandIsItsKinds) {
    const std::regex figure("`([^`]+)` \\((\\d+) s\\b");
    int checked = 0;
    for (const page& p : reference_pages()) {
        const std::string text = flowed(p.text);
        for (std::sregex_iterator m(text.begin(), text.end(), figure), end; m != end; ++m) {
            const std::string command = (*m)[1];
            const auto known = std::find_if(std::begin(kCommandsInPages), std::end(kCommandsInPages),
                                            [&](const command_in_pages& c) { return command == c.text; });
            if (known == std::end(kCommandsInPages)) {
                ADD_FAILURE() << p.name << ": [" << command << "] has a deadline but no kind in kCommandsInPages";
                continue;
            }
            EXPECT_EQ(std::stol((*m)[2]), known->kind->deadline->default_seconds) << p.name << ": " << command;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "no command with a deadline found: the pattern no longer matches the pages";
}

// "(local tool, 120 s each)": the figure after the name a deadline has in
// the deadline table of docs/README.md is that deadline's default.
TEST(ReferencePages, DeadlineAfterAKindsNameIsItsDefault) {
    std::map<std::string, const seconds_setting*> kinds;  // the table's first column
    for (const page& p : reference_pages()) {
        if (p.name != "docs/README.md") continue;
        for (const table& t : tables_of(p)) {
            if (t.header.empty() || t.header[0] != "kind") continue;
            for (const Strings& row : t.rows)
                for (const std::string& cell : row)
                    if (const seconds_setting* s = setting_named_in(cell)) kinds[row[0]] = s;
        }
    }
    ASSERT_FALSE(kinds.empty()) << "docs/README.md has no deadline table";
    int checked = 0;
    for (const page& p : reference_pages()) {
        const std::string text = flowed(p.text);
        for (const auto& [name, setting] : kinds) {
            const std::regex figure("\\(" + name + ", (\\d+) s\\b");
            for (std::sregex_iterator m(text.begin(), text.end(), figure), end; m != end; ++m) {
                EXPECT_EQ(std::stol((*m)[1]), setting->default_seconds) << p.name << ": " << m->str();
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0) << "no kind's name with a deadline found: the pattern no longer matches the pages";
}

// The end of the parenthesis that `at` is in (or, when it is in none, of
// the one right after the setting's name), and its start; npos when there
// is none.
std::pair<std::size_t, std::size_t> parenthesis_around(const std::string& text, std::size_t at, std::size_t after) {
    int depth = 0;
    for (std::size_t i = at; i-- > 0;) {
        if (text[i] == ')') ++depth;
        if (text[i] == '(' && depth-- == 0) {
            const std::size_t close = text.find(')', at);
            if (close != std::string::npos) return {i, close};
        }
    }
    if (text.compare(after, 2, " (") == 0) {
        const std::size_t close = text.find(')', after);
        if (close != std::string::npos) return {after + 1, close};
    }
    return {std::string::npos, std::string::npos};
}

// "(`Spoolward/nGlusterLocalCommandTimeout`, 120 s)", "`nGLFSFINITIMEOUT`
// (default 60 s)", "2 x `nGlusterNodeToolTimeout`, 600 s": a figure in
// seconds in the parenthesis around a setting's name, or right after it,
// is its default (times the factor written before the name).
TEST(ReferencePages, FigureBesideASettingIsItsDefault) {
    const std::regex figure("\\b(\\d+) s\\b");
    int checked = 0;
    for (const page& p : reference_pages()) {
        const std::string text = flowed(p.text);
        for (const seconds_setting* s : glfs_settings::kSecondsSettings) {
            const Strings spellings{std::string("`") + s->name + "`", "`Spoolward/" + std::string(s->name) + "`"};
            for (const std::string& spelled : spellings) {
                for (std::size_t at = text.find(spelled); at != std::string::npos; at = text.find(spelled, at + 1)) {
                    const auto [open, close] = parenthesis_around(text, at, at + spelled.size());
                    if (open == std::string::npos) continue;
                    const std::string group = text.substr(open, close - open + 1);
                    long factor = 1;
                    std::smatch times;
                    const std::string before = text.substr(open, at - open);
                    if (std::regex_search(before, times, std::regex("(\\d+) x $"))) factor = std::stol(times[1]);
                    for (std::sregex_iterator m(group.begin(), group.end(), figure), end; m != end; ++m) {
                        EXPECT_EQ(std::stol((*m)[1]), factor * s->default_seconds) << p.name << ": " << group;
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 0) << "no figure beside a setting found: the pattern no longer matches the pages";
}

}  // namespace
