#include "read_only.h"

#include <array>
#include <initializer_list>
#include <string_view>

namespace zqglfs {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Outside quotes these make the shell do more than run one program with
// the words as they stand (a line end, like ";", ends a command).
bool is_special(char c) {
    static constexpr std::string_view kSpecial = ";&|<>()$`*?[\n";
    return kSpecial.find(c) != std::string_view::npos;
}

// One row: the program's words in order; "NAME" stands for one word that
// is not an option (a volume, a node, a host name).
using Words = std::initializer_list<std::string_view>;
constexpr std::string_view kName = "NAME";

struct Read {
    Words words;
    bool status_is_answer = false;
};

const std::array<Read, 14> kReads = {{
    {{"gluster", "volume", "list"}},
    {{"gluster", "volume", "info"}},
    {{"gluster", "volume", "info", kName}},
    {{"gluster", "volume", "status"}},
    {{"gluster", "volume", "status", kName}},
    // "gluster volume heal info" is a heal of a volume named info.
    {{"gluster", "volume", "heal", kName, "info"}},
    {{"gluster", "peer", "status"}},
    {{"gluster", "pool", "list"}},
    {{"firewall-cmd", "--state"}, true},
    {{"firewall-cmd", "--get-active-zones"}},
    {{"ps", "-ww", "-C", "glusterfsd", "-o", "uid=,pid=,args="}, true},
    {{"/usr/local/bin/arch", "name2ip", kName, kName}},
    {{"/usr/local/bin/arch", "gethostname", kName}},
    {{"service", "glusterd", "status"}, true},
}};

bool matches(const std::vector<std::string>& words, Words row) {
    if (words.size() != row.size()) return false;
    auto word = words.begin();
    for (std::string_view expected : row) {
        if (expected == kName ? word->empty() || (*word)[0] == '-' : *word != expected) return false;
        ++word;
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (is_blank(c)) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        if (!in_word && (c == '#' || c == '~')) return std::nullopt;
        if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) return std::nullopt;
            word.append(line, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= line.size()) return std::nullopt;
                const char d = line[i];
                if (d == '"') break;
                if (d == '$' || d == '`') return std::nullopt;
                if (d == '\\' && i + 1 < line.size() &&
                    std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) {
                    word += line[++i];
                } else {
                    word += d;
                }
            }
        } else if (c == '\\') {
            if (i + 1 >= line.size()) return std::nullopt;
            // A backslash before a line end joins two lines: not a word.
            if (line[i + 1] == '\n') return std::nullopt;
            word += line[++i];
        } else if (is_special(c)) {
            return std::nullopt;
        } else {
            word += c;
        }
        in_word = true;
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

namespace {

// The row `command` matches, or null.
const Read* read_of(const std::string& command) {
    const std::optional<std::vector<std::string>> words = shell_words(command);
    if (!words) return nullptr;
    for (const Read& read : kReads) {
        if (matches(*words, read.words)) return &read;
    }
    return nullptr;
}

}  // namespace

bool is_query(const std::string& command) {
    return read_of(command) != nullptr;
}

bool answers_by_status(const std::string& command) {
    const Read* read = read_of(command);
    return read && read->status_is_answer;
}

}  // namespace zqglfs
