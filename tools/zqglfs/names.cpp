#include "names.h"

#include <strings.h>

#include "zqhost/backend.h"
#include "zqhost/zqpx_utils.h"

namespace zqglfs {

std::string type_text(glfs_volume_type type) {
    switch (type) {
        case GLFS_VOL_DISTRIBUTE:
            return "Distribute";
        case GLFS_VOL_REPLICATE:
            return "Replicate";
        case GLFS_VOL_DISPERSE:
            return "Disperse";
        case GLFS_VOL_DISTRIBUTED_DISPERSE:
            return "Distributed-Disperse";
    }
    return "";
}

std::string status_text(glfs_volume_status status) {
    switch (status) {
        case GLFS_VOL_STARTED:
            return "Started";
        case GLFS_VOL_STOPPED:
            return "Stopped";
    }
    return "";
}

glfs_volume_type type_from_option(const std::string& text) {
    if (text == "distribute") return GLFS_VOL_DISTRIBUTE;
    if (text == "replicate") return GLFS_VOL_REPLICATE;
    if (text == "disperse") return GLFS_VOL_DISPERSE;
    return GLFS_VOL_DISTRIBUTED_DISPERSE;
}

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
        const bool local = on_this_node(brick.get_host_name());
        row["local"] = local;
        // Only this node's brick servers are visible to the scan.
        row["online"] = local ? json(brick.get_is_online()) : json(nullptr);
        row["port"] = local && brick.get_is_online() ? json(brick.get_port_num()) : json(nullptr);
        rows.push_back(row);
    }
    out["bricks"] = rows;
    return out;
}

json string_list(const std::list<std::string>& items) {
    json out = json::array();
    for (const std::string& item : items) out.push_back(item);
    return out;
}

}  // namespace zqglfs
