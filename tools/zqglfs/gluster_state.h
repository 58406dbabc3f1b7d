// The states gluster reports that the library's records leave out, read by
// the tool's own queries through the host's runner: each peer's state
// (`gluster peer status`) and each brick's online flag and port (`gluster
// volume status NAME`), for every node, not only this one.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zqglfs {

// The deadline of the tool's own gluster queries: the library's default
// for gluster commands (the CLI itself gives up after 120 s).
constexpr std::chrono::seconds kGlusterQueryDeadline{150};

struct PeerState {
    std::string host;
    std::string uuid;
    std::string state;          // peer_state_word(gluster_state)
    std::string gluster_state;  // as gluster prints it: "Peer in Cluster (Connected)"
};

// "rejected" (gluster rejected the peer: "Peer Rejected (Connected)"),
// "disconnected" (listed, but its glusterd does not answer), "connected"
// ("Peer in Cluster (Connected)"), or "pending" (a probe or a detach not
// finished: "Accepted peer request (Connected)", ...).
std::string peer_state_word(const std::string& gluster_state);

// The peers of a `gluster peer status` listing, in its order.
std::vector<PeerState> read_peer_status(const std::string& text);

struct BrickState {
    bool online = false;
    std::optional<unsigned int> port;  // TCP port; none when gluster shows "N/A"
};

// The "Brick" rows of a `gluster volume status NAME` listing by brick name
// ("host:/path"), a name cut at its column's end and continued on the next
// line read whole. A brick gluster does not list (its node's glusterd
// does not answer) is absent.
std::map<std::string, BrickState> read_volume_status(const std::string& text);

// Runs `gluster peer status`. True with its output in `out`; false when it
// failed (the runner in force knows why).
bool query_peer_status(std::string& out);
// Runs `gluster volume status NAME`, the same way. A name gluster would
// take for one of its options ("--...") is not run: false.
bool query_volume_status(const std::string& volume, std::string& out);

}  // namespace zqglfs
