// zqglfs status: the pool at a glance (peers, volumes with bricks and heal
// counts, the peer-file copy, the firewall).
#include <list>
#include <string>

#include "firewall_state.h"
#include "glfs_admin.h"
#include "names.h"
#include "zqglfs.h"

namespace zqglfs {

namespace {

json peer_files_json(int healthy) {
    switch (healthy) {
        case 0:
            return json{{"state", "healthy"}, {"code", healthy}};
        case 1:
            return json{{"state", "differs"}, {"code", healthy}};
        default:
            return json{{"state", "no-copy"}, {"code", healthy}};
    }
}

int status(Result& result) {
    glfs_admin admin;
    std::list<std::string> peers;
    if (const int rc = admin.get_peers(peers); rc != 0) {
        return fail(result, "gluster peer status failed (exit " + std::to_string(rc) + "): is glusterd running?");
    }
    admin.scan_volumes(true);
    json volumes = json::array();
    for (auto& [name, volume] : admin.volumes) {
        json record = volume_json(volume);
        // A volume that is not started has no heal information at all.
        record["heal_count"] =
            volume.get_vol_status() == GLFS_VOL_STARTED ? json(volume.get_heal_info_count()) : json(nullptr);
        volumes.push_back(record);
    }
    result.out["peers"] = string_list(peers);
    result.out["volumes"] = volumes;
    result.out["peer_files"] = peer_files_json(admin.glusterd_peer_files_healthy());
    result.out["firewall"] = json{{"kind", firewall_kind()}, {"hosts", firewall_hosts()}};
    return kOk;
}

}  // namespace

json peer_files_state(int healthy) {
    return peer_files_json(healthy);
}

void add_status_commands(CLI::App& app, Context& ctx) {
    CLI::App* command = app.add_subcommand(
        "status", "Peers, volumes (bricks, heal counts), peer-file copy health and the firewall record");
    ctx.on(command, Kind::query, status);
}

}  // namespace zqglfs
