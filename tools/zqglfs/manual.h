// The tool's documents made from its command table, so that none is copied
// by hand: the help footer, the manual page zqglfs(8) (roff) and the bash
// completion. The build makes the page and the completion with the hidden
// `zqglfs --man` and `zqglfs --bash-completion`.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace zqglfs {

// A section shown after the commands: in --help under its title, in the
// manual page as a section of its own.
struct HelpSection {
    std::string title;                    // "EXIT STATUS"
    std::vector<std::string> paragraphs;  // one per line in --help
};

// EXIT STATUS, JSON OUTPUT, FILES, naming `schema` as the schema's path.
std::vector<HelpSection> help_sections(const std::string& schema);
// The sections as --help shows them after the commands.
std::string help_footer();

// zqglfs(8) as roff, from the parser `app` as build_cli makes it.
std::string manual_page(const CLI::App& app);

// A bash completion script for `app`: commands, options and the choices of
// an option that has them, word by word.
std::string bash_completion(const CLI::App& app);

// Where the JSON schema is installed for this tool: beside its own place
// (<prefix>/bin/zqglfs: <prefix>/share/doc/zqglusterfs-tools/...).
std::string schema_path();

}  // namespace zqglfs
