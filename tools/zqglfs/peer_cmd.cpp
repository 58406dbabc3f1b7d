// zqglfs peer (list, probe, detach) and peerfiles (check, save, restore).
#include <list>
#include <memory>
#include <string>

#include "glfs_admin.h"
#include "gluster_state.h"
#include "names.h"
#include "volume_view.h"
#include "zqglfs.h"

namespace zqglfs {

namespace {

// Registers "peer" with list, probe and detach. CLI11 stores HOST in the shared string, and the
// lambdas keep it alive after this function returns. Probe and detach share the string, and
// exactly one sub-command is required, so only one of them fills it per run.
void add_peer(CLI::App& app, Context& ctx) {
    CLI::App* group = app.add_subcommand("peer", "Pool membership: list, probe, detach");
    group->require_subcommand(1);
    auto host = std::make_shared<std::string>();

    ctx.on(group->add_subcommand("list", "This node's peers and their states as gluster reports them"), Kind::query,
           [](Result& result) {
               // Set to null before the read, so a failed read leaves peers null and never an
               // empty or missing list.
               result.out["peers"] = nullptr;
               std::string text;
               // fail records the message in result and supplies the return value, so the code
               // stops here on failure.
               if (!query_peer_status(text)) return fail(result, "gluster peer status failed");
               result.out["peers"] = peers_json(read_peer_status(text));
               return kOk;
           });

    CLI::App* probe = group->add_subcommand("probe", "Add HOST to the pool and save the peer files everywhere");
    probe->add_option("HOST", *host, "Host name or address")->required();
    ctx.on(probe, Kind::change, [host](Result& result) {
        result.out["host"] = *host;
        glfs_admin admin;
        // The library's result goes to change_status with the message to report if the library
        // signals failure.
        return change_status(result, admin.peer_probe(*host), "the library could not probe the host (see the log)");
    });

    CLI::App* detach = group->add_subcommand("detach", "Remove HOST from the pool");
    detach->add_option("HOST", *host, "Host name or address")->required();
    ctx.on(detach, Kind::change, [host](Result& result) {
        result.out["host"] = *host;
        glfs_admin admin;
        return change_status(result, admin.detach_peer(*host),
                             "the library could not detach the host (the peer-file copy could not be marked stale: "
                             "see the log)");
    });
}

void add_peerfiles(CLI::App& app, Context& ctx) {
    CLI::App* group = app.add_subcommand("peerfiles", "The saved copy of glusterd's peer files: check, save, restore");
    group->require_subcommand(1);

    ctx.on(group->add_subcommand("check", "Compare the saved copy with the live peer files"), Kind::query,
           [](Result& result) {
               glfs_admin admin;
               // peer_files_state maps 0 to "healthy", 1 to "differs" and any other code to
               // "no-copy", keeping the code alongside.
               const int healthy = admin.glusterd_peer_files_healthy();
               result.out = peer_files_state(healthy);
               // A differing or missing copy is what the check reports, not
               // a failure to check.
               return kOk;
           });
    // Each change builds its own glfs_admin inside the callback, so nothing from the library runs
    // until that sub-command is chosen.
    ctx.on(group->add_subcommand("save", "Have this node's peer files copied"), Kind::change, [](Result& result) {
        glfs_admin admin;
        return change_status(result, admin.backup_glusterd_peer_files_local(),
                             "the library could not have the peer files copied (see the log)");
    });
    ctx.on(group->add_subcommand("restore", "Put this node's peer files back from the saved copy"), Kind::change,
           [](Result& result) {
               glfs_admin admin;
               return change_status(result, admin.restore_glusterd_peer_files(),
                                    "the library could not restore the peer files (see the log)");
           });
}

}  // namespace

// Both groups go on the same app and context, so they share its options and result handling.
void add_peer_commands(CLI::App& app, Context& ctx) {
    add_peer(app, ctx);
    add_peerfiles(app, ctx);
}

}  // namespace zqglfs
