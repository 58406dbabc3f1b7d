// zqglfs firewall: add, delete, list the peers this node opens its firewall
// to.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "firewall_state.h"
#include "glfs_fw.h"
#include "seam.h"
#include "watch.h"
#include "zqglfs.h"
#include "zqhost/backend.h"

namespace zqglfs {

namespace {

struct FirewallArgs {
    std::string host;
    uint32_t bricks = 0;
    bool dry_run = false;
};

// The manager with the firewall kind found and the saved hosts loaded,
// as the library's start-up does (which applies the saved hosts again).
// A dry run on a node without a firewall shows the iptables rules.
void load(glfs_fw_mgr& fw, bool dry_run) {
    if (!dry_run) {
        fw.parse_fw_config();
        return;
    }
    // The saved hosts' rules are already there; a dry run shows only what
    // this command adds.
    RecordingRunner dropped(zqhost::runner());
    zqhost::HostBackends seam;
    seam.runner = &dropped;
    {
        zqhost::ScopedHostBackend installed(seam);
        fw.parse_fw_config();
    }
    if (dry_run && fw.fw_type == 127) {
        std::fprintf(stderr, "zqglfs: no firewall found on this node; showing the iptables rules\n");
        fw.fw_type = 1;
    }
}

}  // namespace

void add_firewall_commands(CLI::App& app, Context& ctx) {
    CLI::App* group = app.add_subcommand("firewall", "The peers this node's firewall is open to: add, delete, list");
    group->require_subcommand(1);
    auto args = std::make_shared<FirewallArgs>();
    const bool* dry_run = &ctx.dry_run;

    CLI::App* add = group->add_subcommand("add", "Open the GlusterFS ports to HOST and save it in the record");
    add->add_option("HOST", args->host, "Peer host name or address")->required();
    add->add_option("--bricks", args->bricks, "Bricks on HOST (0: management ports only)")->required();
    ctx.on(add, Kind::change, [args, dry_run](Result& result) {
        result.out["host"] = args->host;
        result.out["bricks"] = args->bricks;
        glfs_fw_mgr fw;
        load(fw, *dry_run);
        const size_t since = mark(result);
        const int rc = fw.add_host(args->host, args->bricks);
        // -1: a host that is not one host name or address, refused before
        // any rule is made.
        if (rc == -1) {
            return change_status(result, rc, "not one host name or address: refused", ErrorKind::refused, since);
        }
        fw.save_fw_config();
        return change_status(result, rc, "the library could not open every port (see the log)", ErrorKind::failed,
                             since);
    });

    CLI::App* del = group->add_subcommand("delete", "Close the GlusterFS ports to HOST and drop it from the record");
    del->add_option("HOST", args->host, "Peer host name or address")->required();
    ctx.on(del, Kind::change, [args, dry_run](Result& result) {
        result.out["host"] = args->host;
        glfs_fw_mgr fw;
        load(fw, *dry_run);
        const auto found = fw.hosts.find(args->host);
        if (found == fw.hosts.end()) {
            return fail(result, args->host + " is not in the firewall record", ErrorKind::refused, mark(result));
        }
        const size_t since = mark(result);
        const int rc = fw.delete_host(args->host, found->second);
        fw.hosts.erase(found);
        fw.save_fw_config();
        return change_status(result, rc, "the library could not close every port (see the log)", ErrorKind::failed,
                             since);
    });

    ctx.on(group->add_subcommand("list", "The firewall kind and the saved host record"), Kind::query,
           [](Result& result) {
               result.out["kind"] = nullptr;
               result.out["hosts"] = nullptr;
               result.out["kind"] = firewall_kind();
               result.out["hosts"] = firewall_hosts();
               return kOk;
           });
}

}  // namespace zqglfs
