// A volume and the pool's peers as the tool shows them: the library's
// records with the states gluster reports for every node.
#pragma once

#include <vector>

#include "glfs_volume.h"
#include "gluster_state.h"
#include "zqglfs.h"

namespace zqglfs {

// A volume record as JSON: name, id, type, status, brick count text, the
// factors and its bricks (host, path, local; online and port null: see
// add_brick_states).
json volume_json(glfs_volume& volume);

// Fills in each brick's online flag and port as `gluster volume status`
// reports them: for a volume that is not started every brick is offline
// without asking; a brick the listing leaves out (its node's glusterd does
// not answer) stays null and its "online" is added to `unknown` (`at`: the
// record's place in the document). False when the listing failed: every
// brick stays null and unknown.
bool add_brick_states(json& record, const json::json_pointer& at, std::vector<json::json_pointer>& unknown);

// The peers as JSON rows: host, uuid, state, gluster_state.
json peers_json(const std::vector<PeerState>& peers);

}  // namespace zqglfs
