// zqglfs heal: info (entries or their count), size-threads, check.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "glfs_admin.h"
#include "glfs_heal_api.h"
#include "zqglfs.h"

namespace zqglfs {

namespace {

struct HealArgs {
    std::string name;
    std::string brick;
    std::string file;
    bool count = false;
};

json sorted(const std::unordered_set<std::string>& items) {
    std::vector<std::string> rows(items.begin(), items.end());
    std::sort(rows.begin(), rows.end());
    json out = json::array();
    for (const std::string& row : rows) out.push_back(row);
    return out;
}

int info(const HealArgs& args, Result& result) {
    glfs_volume volume;
    volume.set_vol_name(args.name);
    result.out["name"] = args.name;
    if (args.count) {
        result.out["count"] = volume.get_heal_info_count();
    } else if (!args.brick.empty()) {
        std::unordered_set<std::string> entries;
        volume.get_heal_info(args.brick, entries);
        result.out["brick"] = args.brick;
        result.out["entries"] = sorted(entries);
    } else {
        result.out["lines"] = sorted(volume.get_heal_info());
    }
    return kOk;
}

}  // namespace

void add_heal_commands(CLI::App& app, Context& ctx) {
    CLI::App* group = app.add_subcommand("heal", "Self-heal: pending entries, heal threads, one file");
    group->require_subcommand(1);
    auto args = std::make_shared<HealArgs>();

    CLI::App* info_command = group->add_subcommand("info", "Pending heal entries (all bricks, one brick, or a count)");
    info_command->add_option("NAME", args->name, "Volume name")->required();
    CLI::Option* brick = info_command->add_option("--brick", args->brick, "Only the entries of HOST:/PATH");
    info_command->add_flag("--count", args->count, "Only the pending count, summed over the bricks")->excludes(brick);
    ctx.on(info_command, Kind::query, [args](Result& result) { return info(*args, result); });

    CLI::App* threads = group->add_subcommand(
        "size-threads", "Size the volume's self-heal threads from its pending count (under the volume lock)");
    threads->add_option("NAME", args->name, "Volume name")->required();
    // The sizing takes the volume's lock file over libgfapi: nothing a dry
    // run could hold back.
    const std::string sizing_acts = "it takes the lock file on the volume itself, making .zqlt/ there when missing";
    ctx.on_without_dry_run(threads, sizing_acts, [args](Result& result) {
        glfs_admin admin;
        glfs_volume volume;
        if (const int rc = admin.extract_volume_info(args->name, volume, false); rc != 0) {
            return fail(result, "gluster volume info " + args->name + " failed (exit " + std::to_string(rc) + ")");
        }
        const int rc = volume.set_heal_thread_count();
        result.out["name"] = args->name;
        result.out["result"] = rc;
        return rc == 0 ? kOk : fail(result, "sizing the heal threads of " + args->name + " failed");
    });

    CLI::App* check = group->add_subcommand("check", "Check one file for pending heal and wait for its heal");
    check->add_option("NAME", args->name, "Volume name")->required();
    check->add_option("FILE", args->file, "Path inside the volume, beginning with /")->required();
    // The check reads the file through the volume's mount: real reads on
    // the volume, which may start a heal of the file on the client side.
    ctx.on_without_dry_run(check, "it reads the file through the volume's mount", [args](Result& result) {
        if (args->file.empty() || args->file[0] != '/') return fail(result, "FILE must begin with /");
        glfs_heal_api api(args->name, args->file);
        const int rc = api.is_file_stale();
        result.out["name"] = args->name;
        result.out["file"] = args->file;
        result.out["healthy"] = rc == 0;
        return rc == 0 ? kOk : fail(result, args->file + " is still unreadable through the mount");
    });
}

}  // namespace zqglfs
