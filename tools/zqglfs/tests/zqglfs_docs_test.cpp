// The documents made from the command table: the built bash completion
// offers, at every command, exactly that command's sub-commands and
// options (and an option's choices), and --help names the schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "manual.h"
#include "zqglfs.h"
#include "zqglfs_run.h"
#include "zqhost/shell_quote.h"

namespace {

using Words = std::set<std::string>;

// What the built completion offers when `typed` are the words on the line,
// the last one being completed.
Words completions(const std::vector<std::string>& typed) {
    // Word 0 is the program name and each typed word is shell-quoted, so COMP_CWORD equals
    // typed.size() and points at the last word. Example: typed {"volume","cr"} gives
    // COMP_WORDS=(zqglfs volume cr) and COMP_CWORD=2.
    std::string words = "zqglfs";
    for (const std::string& word : typed) words += " " + zqhost::quote_arg(word);
    // Sources the built file, calls _zqglfs as bash completion would, and prints each COMPREPLY
    // entry on its own line. With no entries, printf still prints one empty line, which the loop
    // drops.
    const std::string script = std::string("source ") + zqhost::quote_arg(ZQGLFS_COMPLETION_FILE) + " && COMP_WORDS=(" +
                               words + ") && COMP_CWORD=" + std::to_string(typed.size()) +
                               " && _zqglfs && printf '%s\\n' \"${COMPREPLY[@]}\"";
    // Merging stderr makes any bash error show up among the offered words, so the comparison fails
    // instead of hiding it.
    const std::string command = "bash -c " + zqhost::quote_arg(script) + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (!pipe) return {};
    Words offered;
    char buffer[512];
    // Words are collected in a set, so order and duplicates in COMPREPLY do not matter.
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string word = buffer;
        while (!word.empty() && word.back() == '\n') word.pop_back();
        if (!word.empty()) offered.insert(word);
    }
    // A non-zero exit, for example when _zqglfs is not defined, fails the case even if the words
    // matched.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return offered;
}

// The command table as the tool parses it.
struct Table {
    zqglfs::Context ctx;
    CLI::App app;
    // build_cli fills the same command table the tool parses, so the test follows the real
    // commands.
    Table() { zqglfs::build_cli(app, ctx); }
};

// Depth-first walk that visits a command before its sub-commands. Each child gets its own copy of
// the path of words from the top.
void each_command(const CLI::App& command, std::vector<std::string> path,
                  const std::function<void(const CLI::App&, const std::vector<std::string>&)>& visit) {
    visit(command, path);
    for (const CLI::App* sub :
         command.get_subcommands(std::function<bool(const CLI::App*)>([](const CLI::App*) { return true; }))) {
        std::vector<std::string> below = path;
        below.push_back(sub->get_name());
        each_command(*sub, below, visit);
    }
}

TEST(ZqglfsDocs, CompletionOffersEachCommandsOwnSubcommandsAndOptions) {
    Table table;
    size_t checked = 0;
    each_command(table.app, {}, [&checked](const CLI::App& command, const std::vector<std::string>& path) {
        // --help is always offered. An empty group is how CLI11 hides an option, so only grouped
        // options with a long name are expected; positional arguments are not expected.
        Words expected = {"--help"};
        for (const CLI::App* sub :
             command.get_subcommands(std::function<bool(const CLI::App*)>([](const CLI::App*) { return true; }))) {
            expected.insert(sub->get_name());
        }
        for (const CLI::Option* option : command.get_options()) {
            if (!option->get_lnames().empty() && !option->get_group().empty())
                expected.insert("--" + option->get_lnames().front());
        }
        std::vector<std::string> typed = path;
        // An empty last word asks for every completion at this point.
        typed.push_back("");
        EXPECT_EQ(completions(typed), expected) << "zqglfs" << zqglfs_testing::join(path);
        ++checked;
    });
    // More than 20 commands must be visited, so a walk that finds nothing cannot pass without
    // checking anything.
    EXPECT_GT(checked, 20u) << "the walk missed the command table";
}

TEST(ZqglfsDocs, CompletionCompletesWordsChoicesAndLeavesValuesToBash) {
    const struct {
        std::vector<std::string> typed;
        Words offered;
    } cases[] = {
        {{"vol"}, {"volume"}},
        {{"--json", "pe"}, {"peer", "peerfiles"}},
        {{"volume", "cr"}, {"create"}},
        {{"volume", "create", "v", "--type", "di"}, {"disperse", "distribute", "distributed-disperse"}},
        {{"volume", "create", "v", "--b"}, {"--bricks"}},
        // A value without choices (a file, a host): bash's own completion.
        {{"node", "replace", "--archive", ""}, {}},
        {{"firewall", "add", "node2", "--bricks", ""}, {}},
        // A volume named like a command is an argument, not a command.
        {{"volume", "info", "list", "--h"}, {"--help"}},
    };
    // Sets are compared exactly; an empty set means the completion offers nothing and leaves the
    // value to bash.
    for (const auto& c : cases) {
        EXPECT_EQ(completions(c.typed), c.offered) << "zqglfs" << zqglfs_testing::join(c.typed);
    }
}

TEST(ZqglfsDocs, HelpNamesTheSchemaAndTheLog) {
    const zqglfs_testing::Outcome help = zqglfs_testing::zqglfs_run({"--help"});
    ASSERT_EQ(help.status, zqglfs::kOk);
    // The schema line must stand on a line of its own, and the path must lie under the package's
    // doc directory.
    EXPECT_NE(help.out.find("Schema: " + zqglfs::schema_path() + "\n"), std::string::npos) << help.out;
    EXPECT_NE(zqglfs::schema_path().find("/share/doc/zqglusterfs-tools/zqglfs.schema.json"), std::string::npos);
    EXPECT_NE(help.out.find("ZQGlusterFS.log"), std::string::npos) << help.out;
    // Every section from help_sections must show up as its title followed by a colon.
    for (const zqglfs::HelpSection& section : zqglfs::help_sections(zqglfs::schema_path())) {
        EXPECT_NE(help.out.find(section.title + ":"), std::string::npos) << section.title;
    }
}

}  // namespace
