// glfs_admin: whether the pool's nodes agree on who is in it (see the header).
#include "glfs_admin_peer_agreement.h"

#include "glfs_admin_internal.h"
#include "glfs_command.h"
#include "glfs_text.h"

namespace {

// Returns the text after the first colon, with leading blanks and tabs and trailing blanks, tabs
// and \r trimmed. "Hostname: node2\r" gives "node2", and a line with no colon gives "".
std::string after_colon(const std::string& line) {
    const std::string::size_type colon = line.find(':');
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    const std::string::size_type first = value.find_first_not_of(" \t");
    const std::string::size_type last = value.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

}  // namespace

std::vector<glfs_admin_peer_agreement::rejection> glfs_admin_peer_agreement::parse(const std::string& seen_by,
                                                                                   const std::string& listing) {
    std::vector<rejection> rejections;
    std::string host;
    // Each "Hostname:" line sets the current peer, and its "State:" line is recorded only when it
    // starts "Peer Rejected". For example, "Hostname: node2" then "State: Peer Rejected
    // (Connected)" gives {seen_by, "node2", "Peer Rejected (Connected)"}.
    for (const std::string& line : glfs_output::split_lines(listing)) {
        if (line.rfind("Hostname:", 0) == 0) host = after_colon(line);
        // A peer's state follows its name; a state with no name before it
        // is not a peer's.
        if (line.rfind("State:", 0) != 0 || host.empty()) continue;
        const std::string state = after_colon(line);
        if (state.rfind("Peer Rejected", 0) == 0) rejections.push_back({seen_by, host, state});
        // Cleared after any state, so a second "State:" line without a new "Hostname:" is not
        // charged to the same peer.
        host.clear();
    }
    return rejections;
}

std::vector<glfs_admin_peer_agreement::rejection> glfs_admin_peer_agreement::ask(
    glfs_debug& log, const char* tag, const std::vector<std::string>& hosts) {
    std::vector<rejection> rejections;
    for (const std::string& host : hosts) {
        const glfs_command command =
            glfs_command(glfs_kind::gluster_query, "gluster").text(" --remote-host=").joined(host).text(" peer status");
        std::string out;
        std::string err;
        // Keeps only the last error text reported.
        const int status = command.run(out, [&](const char* text) { err = text; });
        if (status != 0) {
            // gluster prints why it could not reach a glusterd on standard output.
            const std::string why(glfs_text::trimmed(out.empty() ? err : out));
            log.logMessage(tag, 0, "Cannot ask [%s] for its peers: command [%s] status [%d] output [%s]", host.c_str(),
                           command.c_str(), status, why.c_str());
            continue;
        }
        // The rejections found are credited to the host that was asked, as seen_by.
        for (rejection& found : parse(host, out)) rejections.push_back(std::move(found));
    }
    return rejections;
}

// An empty list gives an empty string, and "; " goes only between entries.
std::string glfs_admin_peer_agreement::describe(const std::vector<rejection>& rejections) {
    std::string text;
    for (const rejection& r : rejections) {
        if (!text.empty()) text += "; ";
        text += r.seen_by + " rejects " + r.peer + " (" + r.state + ")";
    }
    return text;
}
