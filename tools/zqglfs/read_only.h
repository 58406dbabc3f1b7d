// Which command lines only read, decided from the words the shell would
// pass to the program: the dry run lets those through to the real pool and
// records every other line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zqglfs {

// The words /bin/sh would make of `line` (single and double quotes and
// backslashes undone), or nothing when the line asks the shell for more
// than one simple command with literal words: an operator (; & | < > ( )
// or a line end),
// an expansion ($ ` and unquoted * ? [ ~), a comment, or a quote left open.
std::optional<std::vector<std::string>> shell_words(const std::string& line);

// True when `command` is one of the reads the library makes (gluster's
// listings, the firewall's state, the brick servers, the node tool's name
// look-ups, the daemon's state): its words match a row of the table word
// for word. Anything else, a line the shell would read as more than one
// command included, is a change.
bool is_query(const std::string& command);

// True for the reads whose exit status is their answer, not a failure:
// `firewall-cmd --state` (252: not running), the brick-server listing (1:
// none runs), `service glusterd status` (3: stopped).
bool answers_by_status(const std::string& command);

}  // namespace zqglfs
