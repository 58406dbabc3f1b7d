// zqglfs peer (list, probe, detach) and peerfiles (check, save, restore).
#include <list>
#include <memory>
#include <string>

#include "glfs_admin.h"
#include "names.h"
#include "zqglfs.h"

namespace zqglfs {

namespace {

int status_result(Result& result, const std::string& what, int rc) {
    result.out["result"] = rc;
    return rc == 0 ? kOk : fail(result, what + " failed (" + std::to_string(rc) + ")");
}

void add_peer(CLI::App& app, Context& ctx) {
    CLI::App* group = app.add_subcommand("peer", "Pool membership: list, probe, detach");
    group->require_subcommand(1);
    auto host = std::make_shared<std::string>();

    ctx.on(group->add_subcommand("list", "This node's peers"), Kind::query, [](Result& result) {
        glfs_admin admin;
        std::list<std::string> peers;
        if (const int rc = admin.get_peers(peers); rc != 0) {
            return fail(result, "gluster peer status failed (exit " + std::to_string(rc) + ")");
        }
        result.out["peers"] = string_list(peers);
        return kOk;
    });

    CLI::App* probe = group->add_subcommand("probe", "Add HOST to the pool and save the peer files everywhere");
    probe->add_option("HOST", *host, "Host name or address")->required();
    ctx.on(probe, Kind::change, [host](Result& result) {
        glfs_admin admin;
        result.out["host"] = *host;
        return status_result(result, "peer probe " + *host, admin.peer_probe(*host));
    });

    CLI::App* detach = group->add_subcommand("detach", "Remove HOST from the pool");
    detach->add_option("HOST", *host, "Host name or address")->required();
    ctx.on(detach, Kind::change, [host](Result& result) {
        glfs_admin admin;
        result.out["host"] = *host;
        return status_result(result, "peer detach " + *host, admin.detach_peer(*host));
    });
}

void add_peerfiles(CLI::App& app, Context& ctx) {
    CLI::App* group = app.add_subcommand("peerfiles", "The saved copy of glusterd's peer files: check, save, restore");
    group->require_subcommand(1);

    ctx.on(group->add_subcommand("check", "Compare the saved copy with the live peer files"), Kind::query,
           [](Result& result) {
               glfs_admin admin;
               const int healthy = admin.glusterd_peer_files_healthy();
               result.out = peer_files_state(healthy);
               // A differing or missing copy is what the check reports, not
               // a failure to check.
               return kOk;
           });
    ctx.on(group->add_subcommand("save", "Have this node's peer files copied"), Kind::change, [](Result& result) {
        glfs_admin admin;
        return status_result(result, "peer-file save", admin.backup_glusterd_peer_files_local());
    });
    ctx.on(group->add_subcommand("restore", "Put this node's peer files back from the saved copy"), Kind::change,
           [](Result& result) {
               glfs_admin admin;
               return status_result(result, "peer-file restore", admin.restore_glusterd_peer_files());
           });
}

}  // namespace

void add_peer_commands(CLI::App& app, Context& ctx) {
    add_peer(app, ctx);
    add_peerfiles(app, ctx);
}

}  // namespace zqglfs
