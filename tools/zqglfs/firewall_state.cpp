#include "firewall_state.h"

#include "glfs_fw.h"
#include "seam.h"
#include "zqhost/backend.h"

namespace zqglfs {

std::string firewall_kind() {
    glfs_fw_mgr fw;
    if (!fw.is_fw_enabled()) return "none";
    return fw.is_firewalld_active() ? "firewalld" : "iptables";
}

json firewall_hosts() {
    // parse_fw_config() reads the record and applies every saved host's
    // rules again; here those rules go to a recorder that runs nothing.
    RecordingRunner recorder(zqhost::runner());
    glfs_fw_mgr fw;
    {
        zqhost::HostBackends seam;
        seam.runner = &recorder;
        zqhost::ScopedHostBackend installed(seam);
        fw.parse_fw_config();
    }
    json hosts = json::array();
    for (const auto& [host, bricks] : fw.hosts) hosts.push_back(json{{"host", host}, {"bricks", bricks}});
    return hosts;
}

}  // namespace zqglfs
