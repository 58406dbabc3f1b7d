// Whether the pool's nodes agree on who is in it, asked of each node's own
// glusterd before the library changes the pool across nodes.
//
// glusterd rejects a peer whose copy of the volumes' configuration differs
// from its own ("Peer Rejected"), as happens when one node runs a GlusterFS
// release that drops option keys the others keep. Only the nodes concerned
// see it: the node the library runs on may list every peer "Peer in
// Cluster (Connected)". A volume creation then fails in gluster's staging,
// but only after the nodes were prepared and their peer files copied with
// the rejection in them. So a preparation (process_new_nodes, and through it
// create_volume and extend_volume) and a node replacement first ask every
// node involved, and refuse before changing anything.
#pragma once

#include <string>
#include <vector>

#include "glfs_debug.h"

namespace glfs_admin_peer_agreement {

struct rejection {
    std::string seen_by;  // the node whose glusterd rejects
    std::string peer;     // the peer it rejects, as it lists it
    std::string state;    // as gluster prints it: "Peer Rejected (Connected)"
};

// The rejected peers of a `gluster peer status` listing made on `seen_by`.
std::vector<rejection> parse(const std::string& seen_by, const std::string& listing);

// Asks each of `hosts` for its own view (`gluster --remote-host=HOST peer
// status`). A host whose glusterd does not answer adds nothing and is
// logged: the step that needs it fails with its own reason.
std::vector<rejection> ask(glfs_debug& log, const char* tag, const std::vector<std::string>& hosts);

// "node3 rejects node2 (Peer Rejected (Connected))", joined by "; ".
std::string describe(const std::vector<rejection>& rejections);

}  // namespace glfs_admin_peer_agreement
