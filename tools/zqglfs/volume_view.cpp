#include "volume_view.h"

#include <strings.h>

#include <list>

#include "names.h"
#include "zqhost/backend.h"
#include "zqhost/zqpx_utils.h"

namespace zqglfs {

namespace {

// A brick is this node's when its host is this node's pool name, its
// management name or its address. Not "any name of a local address": the
// host layer counts every loopback address as this node, so on a pool whose
// nodes go by 127.x names another node's brick would count as ours.
bool on_this_node(const std::string& host) {
    std::string name, address;
    if (zqhost::resolver().local_host(name, address) != 0) return zqhost::resolver().is_local(host);
    return strcasecmp(host.c_str(), name.c_str()) == 0 ||
           strcasecmp(host.c_str(), zqpx_utils::sp_to_dp(name).c_str()) == 0 || host == address;
}

void mark_unknown(const json& record, const json::json_pointer& at, std::vector<json::json_pointer>& unknown) {
    for (size_t i = 0; i < record["bricks"].size(); ++i) {
        unknown.push_back(at / "bricks" / i / "online");
    }
}

}  // namespace

json volume_json(glfs_volume& volume) {
    json out;
    out["name"] = volume.get_vol_name();
    out["id"] = volume.get_vol_id();
    out["type"] = type_text(volume.get_vol_type());
    out["status"] = status_text(volume.get_vol_status());
    out["brick_count"] = volume.get_brick_count_desc();
    out["replication"] = volume.get_replication_factor();
    out["dispersion"] = volume.get_dispersion_factor();
    out["redundancy"] = volume.get_redundancy_factor();
    std::list<glfs_brick> bricks;
    volume.get_brick_list(bricks);
    json rows = json::array();
    for (const glfs_brick& brick : bricks) {
        json row;
        row["host"] = brick.get_host_name();
        row["path"] = brick.get_mnt_path();
        row["local"] = on_this_node(brick.get_host_name());
        row["online"] = nullptr;
        row["port"] = nullptr;
        rows.push_back(row);
    }
    out["bricks"] = rows;
    return out;
}

bool add_brick_states(json& record, const json::json_pointer& at, std::vector<json::json_pointer>& unknown) {
    if (record["status"] != status_text(GLFS_VOL_STARTED)) {
        // gluster lists nothing for it ("Volume V is not started").
        for (json& brick : record["bricks"]) brick["online"] = false;
        return true;
    }
    std::string text;
    if (!query_volume_status(record["name"].get<std::string>(), text)) {
        mark_unknown(record, at, unknown);
        return false;
    }
    const std::map<std::string, BrickState> states = read_volume_status(text);
    json& bricks = record["bricks"];
    for (size_t i = 0; i < bricks.size(); ++i) {
        json& brick = bricks[i];
        const auto found = states.find(brick["host"].get<std::string>() + ":" + brick["path"].get<std::string>());
        if (found == states.end()) {
            unknown.push_back(at / "bricks" / i / "online");
            continue;
        }
        brick["online"] = found->second.online;
        brick["port"] = found->second.port ? json(*found->second.port) : json(nullptr);
    }
    return true;
}

json peers_json(const std::vector<PeerState>& peers) {
    json rows = json::array();
    for (const PeerState& peer : peers) {
        rows.push_back(json{
            {"host", peer.host}, {"uuid", peer.uuid}, {"state", peer.state}, {"gluster_state", peer.gluster_state}});
    }
    return rows;
}

}  // namespace zqglfs
