#include "manual.h"

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "zqglfs.h"

#ifndef ZQGLFS_VERSION
#define ZQGLFS_VERSION "unknown"
#endif
#ifndef ZQGLFS_SCHEMA_FROM_BIN
#define ZQGLFS_SCHEMA_FROM_BIN "../share/doc/zqglusterfs-tools/zqglfs.schema.json"
#endif
#ifndef ZQGLFS_SCHEMA_IN_PREFIX
#define ZQGLFS_SCHEMA_IN_PREFIX "share/doc/zqglusterfs-tools/zqglfs.schema.json"
#endif

namespace zqglfs {

namespace {

std::vector<const CLI::App*> commands_of(const CLI::App& app) {
    return app.get_subcommands(std::function<bool(const CLI::App*)>([](const CLI::App*) { return true; }));
}

// The options a user types: not the help flag, not --version (shown apart).
std::vector<const CLI::Option*> options_of(const CLI::App& app) {
    return app.get_options([&app](const CLI::Option* option) {
        return option != app.get_help_ptr() && option != app.get_version_ptr() && !option->get_group().empty();
    });
}

// A flag takes no value, so it has no value name.
bool is_flag(const CLI::Option* option) {
    return option->get_type_size_max() == 0 || option->get_type_name().empty();
}

std::string long_name(const CLI::Option* option) {
    return option->get_lnames().empty() ? option->get_name() : "--" + option->get_lnames().front();
}

// "TEXT:{a,b,c}" from CLI::IsMember: the choices a, b, c.
std::vector<std::string> choices_of(const CLI::Option* option) {
    std::vector<std::string> choices;
    const std::string type = option->get_type_name();
    const size_t open = type.find('{');
    const size_t close = type.find('}', open);
    if (open == std::string::npos || close == std::string::npos) return choices;
    std::istringstream in(type.substr(open + 1, close - open - 1));
    for (std::string choice; std::getline(in, choice, ',');) choices.push_back(choice);
    return choices;
}

// The value's name without the choices.
std::string value_name(const CLI::Option* option) {
    const std::string type = option->get_type_name();
    return type.substr(0, type.find(":{"));
}

// The command's words below the tool: "volume create".
std::string path_of(const CLI::App& command) {
    std::string path;
    for (const CLI::App* at = &command; at && at->get_parent(); at = at->get_parent()) {
        path = at->get_name() + (path.empty() ? "" : " " + path);
    }
    return path;
}

void walk(const CLI::App& app, const std::function<void(const CLI::App&)>& visit) {
    visit(app);
    for (const CLI::App* command : commands_of(app)) walk(*command, visit);
}

// ---- roff -------------------------------------------------------------------

std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // A line may not start with a control character.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string bold(const std::string& text) {
    return "\\fB" + roff(text) + "\\fR";
}

std::string italic(const std::string& text) {
    return "\\fI" + roff(text) + "\\fR";
}

// The option as typed; optional ones in brackets when `bracket`.
std::string option_synopsis(const CLI::Option* option, bool bracket = true) {
    std::string text;
    if (option->get_positional() && !option->nonpositional()) {
        text = italic(option->get_name());
    } else {
        text = bold(long_name(option));
        if (!is_flag(option)) text += " " + italic(value_name(option));
    }
    if (option->get_expected_max() > 1) text += "\\&...";
    return option->get_required() || !bracket ? text : "[" + text + "]";
}

std::string option_description(const CLI::Option* option) {
    std::string text = option->get_description();
    const std::vector<std::string> choices = choices_of(option);
    if (!choices.empty()) {
        text += " (one of:";
        for (const std::string& choice : choices) text += " " + choice;
        text += ")";
    }
    if (!option->get_default_str().empty()) text += " (default: " + option->get_default_str() + ")";
    return roff(text);
}

void roff_options(std::ostringstream& page, const std::vector<const CLI::Option*>& options) {
    for (const CLI::Option* option : options) {
        page << ".TP\n" << option_synopsis(option, false) << "\n" << option_description(option) << "\n";
    }
}

// ---- bash -------------------------------------------------------------------

std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// The words the completion offers at `command`: its commands and options.
std::vector<std::string> words_at(const CLI::App& command) {
    std::vector<std::string> words;
    for (const CLI::App* sub : commands_of(command)) words.push_back(sub->get_name());
    for (const CLI::Option* option : options_of(command)) {
        if (option->nonpositional()) words.push_back(long_name(option));
    }
    if (command.get_version_ptr()) words.push_back(long_name(command.get_version_ptr()));
    words.push_back("--help");
    return words;
}

}  // namespace

std::string schema_path() {
    std::error_code failed;
    const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return std::string("PREFIX/") + ZQGLFS_SCHEMA_IN_PREFIX;
    return (tool.parent_path() / ZQGLFS_SCHEMA_FROM_BIN).lexically_normal().string();
}

std::vector<HelpSection> help_sections(const std::string& schema) {
    return {
        {"EXIT STATUS",
         {"0  success.",
          "1  the operation failed, or a part of `status` could not be read. The error (one line on standard error, "
          "and the JSON \"error\") gives the reason the failing command gave, in gluster's own words or with its "
          "deadline, and the path of the log.",
          "2  usage: an unknown command or option, a missing or malformed argument (a brick that is not HOST:/PATH, "
          "a file that does not begin with /, an option name with other than letters, digits, '.', '-' and '_'). "
          "Nothing was run."}},
        {"JSON OUTPUT",
         {"With --json, one document on standard output, also when the command failed: \"schema\": 1, \"command\", "
          "the command's fields, and \"error\": null or {kind, message, command, log}, where kind is usage, "
          "unreachable, refused, failed or timeout. A value that could not be read is null (text: unknown).",
          "Schema: " + schema}},
        {"FILES",
         {"/var/log/zqhost/ZQGlusterFS.log  the library's log ($ZQHOST_LOG_DIR replaces the directory).",
          "/var/log/zqhost/zqglfs-dry-run.log  the log lines of dry runs, each marked \"dry run:\"; a dry run "
          "writes none to the library's log.",
          schema + "  the schema of the JSON documents."}},
    };
}

std::string help_footer() {
    std::string text;
    for (const HelpSection& section : help_sections(schema_path())) {
        text += (text.empty() ? "" : "\n") + section.title + ":\n";
        for (const std::string& paragraph : section.paragraphs) text += "  " + paragraph + "\n";
    }
    return text;
}

std::string manual_page(const CLI::App& app) {
    std::ostringstream page;
    page << ".\\\" zqglfs(8), made by `zqglfs --man` from its command table; do not edit.\n";
    page << ".TH ZQGLFS 8 \"\" \"zqglfs " << ZQGLFS_VERSION << "\" \"System Administration\"\n";
    // Left-aligned and unhyphenated: command lines are read word by word.
    page << ".ad l\n.nh\n";
    page << ".SH NAME\nzqglfs \\- the GlusterFS pool as the zqglusterfs library sees it\n";
    page << ".SH SYNOPSIS\n.B zqglfs\n";
    for (const CLI::Option* option : options_of(app)) page << option_synopsis(option) << "\n";
    page << italic("COMMAND") << " \\&...\n.br\n.B zqglfs \\-\\-version\n";
    page << ".SH DESCRIPTION\n" << roff(app.get_description()) << "\n";
    page << ".PP\nEach command below is one of the library's calls; --help after a command shows its own help.\n";
    page << ".SH OPTIONS\n";
    roff_options(page, options_of(app));
    page << ".SH COMMANDS\n";
    walk(app, [&page](const CLI::App& command) {
        if (!command.get_parent() || !commands_of(command).empty()) return;
        page << ".SS \"" << roff(path_of(command)) << "\"\n";
        page << ".B zqglfs " << roff(path_of(command)) << "\n";
        for (const CLI::Option* option : options_of(command)) page << option_synopsis(option) << "\n";
        page << ".PP\n" << roff(command.get_description()) << "\n";
        roff_options(page, options_of(command));
    });
    // Made at build time: the page names the schema under the prefix it is
    // installed with.
    const std::string schema = std::string("PREFIX/") + ZQGLFS_SCHEMA_IN_PREFIX + " (PREFIX: /usr for the packages)";
    for (const HelpSection& section : help_sections(schema)) {
        page << ".SH " << roff(section.title) << "\n";
        for (const std::string& paragraph : section.paragraphs) page << ".PP\n" << roff(paragraph) << "\n";
    }
    page << ".SH SEE ALSO\n.BR gluster (8)\n";
    return page.str();
}

std::string bash_completion(const CLI::App& app) {
    std::ostringstream script;
    std::vector<std::string> paths;
    walk(app, [&paths](const CLI::App& command) {
        if (command.get_parent()) paths.push_back(path_of(command));
    });
    script << "# bash completion for zqglfs, made by `zqglfs --bash-completion` from its command table.\n"
              "_zqglfs() {\n"
              "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path='' word i\n"
              "    COMPREPLY=()\n"
              "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
              "        word=${COMP_WORDS[i]}\n"
              "        case \"${path:+$path }$word\" in\n"
              "            ";
    for (size_t i = 0; i < paths.size(); ++i) script << (i ? "|" : "") << "'" << paths[i] << "'";
    script << ") path=\"${path:+$path }$word\" ;;\n"
              "        esac\n"
              "    done\n"
              "    case \"$path:$prev\" in\n";
    walk(app, [&script](const CLI::App& command) {
        for (const CLI::Option* option : options_of(command)) {
            if (!option->nonpositional() || is_flag(option)) continue;
            const std::vector<std::string> choices = choices_of(option);
            script << "        '" << path_of(command) << ":" << long_name(option) << "') ";
            // A value without choices: bash's own completion (files).
            if (choices.empty()) {
                script << "return 0 ;;\n";
            } else {
                script << "COMPREPLY=($(compgen -W '" << join(choices) << "' -- \"$cur\")); return 0 ;;\n";
            }
        }
    });
    script << "    esac\n"
              "    local words\n"
              "    case \"$path\" in\n";
    walk(app, [&script](const CLI::App& command) {
        script << "        '" << path_of(command) << "') words='" << join(words_at(command)) << "' ;;\n";
    });
    script << "    esac\n"
              "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
              "}\n"
              "complete -o default -F _zqglfs zqglfs\n";
    return script.str();
}

}  // namespace zqglfs
