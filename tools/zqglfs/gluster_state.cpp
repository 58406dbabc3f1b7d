/*
 * Runs gluster's peer and volume status queries through the host's runner under
 * kGlusterQueryDeadline, and parses their text. read_peer_status starts a new peer at each
 * "Hostname:" line and fills in the lines that follow it. read_volume_status keeps the "Brick"
 * rows, rejoins a name gluster wrapped onto the next line, and maps each brick name to its state.
 * The parsers run nothing themselves, so a caller queries first and then reads the output.
 */
#include "gluster_state.h"

#include <sstream>

#include "zqhost/backend.h"
#include "zqhost/shell_quote.h"

namespace zqglfs {

namespace {

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    // Splits on any whitespace; a blank line gives no fields.
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

// "Name: value" with the value trimmed; false for another line.
bool field_value(const std::string& line, const std::string& name, std::string& value) {
    const std::string head = name + ":";
    // The name must start at column 0 and be followed directly by a colon; the match is
    // case-sensitive.
    if (line.compare(0, head.size(), head) != 0) return false;
    const size_t begin = line.find_first_not_of(" \t", head.size());
    const size_t end = line.find_last_not_of(" \t\r");
    // "State: Peer in Cluster (Connected)\r" gives "Peer in Cluster (Connected)"; a name with
    // nothing after it gives "".
    value = begin == std::string::npos ? std::string() : line.substr(begin, end - begin + 1);
    return true;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool run_query(const std::string& command, std::string& out) {
    std::string err;
    out.clear();
    // Only the standard output is kept; the error text is dropped and the outcome comes from ok()
    // alone.
    return zqhost::runner().run_timed(command, out, err, kGlusterQueryDeadline).ok();
}

}  // namespace

std::string peer_state_word(const std::string& gluster_state) {
    // Rejected is tested first, so "Peer Rejected (Disconnected)" reads "rejected", not
    // "disconnected".
    if (gluster_state.find("Rejected") != std::string::npos) return "rejected";
    if (ends_with(gluster_state, "(Disconnected)")) return "disconnected";
    // An exact match only; any other text, such as "Accepted peer request (Connected)", falls to
    // "pending".
    if (gluster_state == "Peer in Cluster (Connected)") return "connected";
    return "pending";
}

std::vector<PeerState> read_peer_status(const std::string& text) {
    std::vector<PeerState> peers;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string value;
        if (field_value(line, "Hostname", value)) {
            // Fields stay empty until their lines appear, so a peer with no State line keeps state
            // "".
            peers.push_back(PeerState{value, "", "", ""});
        } else if (peers.empty()) {
            // Lines before the first Hostname, such as the peer count, belong to no peer and are
            // skipped.
            continue;
        } else if (field_value(line, "Uuid", value)) {
            peers.back().uuid = value;
        } else if (field_value(line, "State", value)) {
            peers.back().gluster_state = value;
            peers.back().state = peer_state_word(value);
        }
    }
    return peers;
}

std::map<std::string, BrickState> read_volume_status(const std::string& text) {
    std::map<std::string, BrickState> bricks;
    std::istringstream in(text);
    std::string cut_name;  // a brick name that went on on the next line
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields = fields_of(line);
        if (!cut_name.empty()) {
            // The rest of the name starts the line, the figures follow.
            if (!fields.empty()) fields[0] = cut_name + fields[0];
            fields.insert(fields.begin(), "Brick");
            cut_name.clear();
        } else if (fields.size() == 2 && fields[0] == "Brick" && line.compare(0, 6, "Brick ") == 0) {
            cut_name = fields[1];
            continue;
        } else if (fields.empty() || fields[0] != "Brick" || line.compare(0, 6, "Brick ") != 0) {
            continue;
        }
        // Brick NAME TCP-PORT RDMA-PORT ONLINE PID
        if (fields.size() != 6) continue;
        BrickState state;
        // Online only for exactly "Y".
        state.online = fields[4] == "Y";
        const std::string& port = fields[2];
        // Digits only and at most five of them, so "N/A" leaves the port empty and stoul never
        // overflows.
        if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5) {
            state.port = static_cast<unsigned int>(std::stoul(port));
        }
        // A later row with the same name replaces the earlier one.
        bricks[fields[1]] = state;
    }
    return bricks;
}

bool query_peer_status(std::string& out) {
    return run_query("gluster peer status", out);
}

bool query_volume_status(const std::string& volume, std::string& out) {
    out.clear();
    // out was cleared first, so a refused name returns false with empty output and nothing is run.
    if (volume.compare(0, 2, "--") == 0) return false;
    return run_query("gluster volume status " + zqhost::quote_arg(volume), out);
}

}  // namespace zqglfs
