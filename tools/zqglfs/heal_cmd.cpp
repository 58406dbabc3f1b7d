// zqglfs heal: info (entries or their count), size-threads, check.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "glfs_admin.h"
#include "glfs_fs.h"
#include "glfs_heal_api.h"
#include "heal_count_view.h"
#include "validators.h"
#include "watch.h"
#include "zqglfs.h"

namespace zqglfs {

namespace {

struct HealArgs {
    std::string name;
    std::string brick;
    std::string file;
    bool count = false;
    bool listing = false;  // the count from the listing, not the bricks
};

json sorted(const std::unordered_set<std::string>& items) {
    std::vector<std::string> rows(items.begin(), items.end());
    std::sort(rows.begin(), rows.end());
    json out = json::array();
    for (const std::string& row : rows) out.push_back(row);
    return out;
}

// The library reads a failed listing (glusterd down, a volume unknown or
// not started, the deadline) as an empty one; the listing's own failure
// tells them apart.
int listing_failed(Result& result, size_t since) {
    return fail(result, "the heal listing failed", ErrorKind::failed, since);
}

bool listed(const Result& result, size_t since) {
    return !result.watch || !result.watch->last_failed(since);
}

int count(const HealArgs& args, Result& result) {
    result.out["count"] = nullptr;
    result.out["bricks_without_count"] = nullptr;
    glfs_volume volume;
    volume.set_vol_name(args.name);
    const size_t since = mark(result);
    const ShownHealCount shown = read_shown_heal_count(volume, args.listing);
    const glfs_heal_count& count = shown.count;
    add_heal_count_source(result.out, "count_", shown);
    // Never a count for a read that failed: 0 would read as healthy.
    if (!count.known) {
        result.unknown.push_back(json::json_pointer("/count"));
        return fail_because(result, count.reason, since);
    }
    result.out["count"] = count.count;
    result.out["bricks_without_count"] = count.bricks_without_count;
    return kOk;
}

int info(const HealArgs& args, Result& result) {
    result.out["name"] = args.name;
    if (args.count) return count(args, result);
    glfs_volume volume;
    volume.set_vol_name(args.name);
    const size_t since = mark(result);
    if (!args.brick.empty()) {
        result.out["brick"] = args.brick;
        result.out["entries"] = nullptr;
        std::unordered_set<std::string> entries;
        volume.get_heal_info(args.brick, entries);
        if (!listed(result, since)) return listing_failed(result, since);
        result.out["entries"] = sorted(entries);
    } else {
        result.out["entries"] = nullptr;
        const std::unordered_set<std::string> lines = volume.get_heal_info();
        if (!listed(result, since)) return listing_failed(result, since);
        result.out["entries"] = sorted(lines);
    }
    return kOk;
}

}  // namespace

void add_heal_commands(CLI::App& app, Context& ctx) {
    CLI::App* group = app.add_subcommand("heal", "Self-heal: pending entries, heal threads, one file");
    group->require_subcommand(1);
    auto args = std::make_shared<HealArgs>();

    CLI::App* info_command = group->add_subcommand(
        "info",
        "Pending heal entries (the listing's lines, one brick's entries, or the count); fails when gluster "
        "gives no listing (no count)");
    info_command->add_option("NAME", args->name, "Volume name")->required();
    CLI::Option* brick = info_command->add_option("--brick", args->brick, "Only the entries of HOST:/PATH")
                             ->type_name("HOST:/PATH")
                             ->check(brick_name());
    CLI::Option* count_flag =
        info_command
            ->add_flag("--count", args->count,
                       "Only the pending count, summed over the bricks that gave one: the bricks' own (statistics "
                       "heal-count, an upper bound, as fast at any backlog), else the listing's; unknown, never 0, "
                       "when neither can be read")
            ->excludes(brick);
    info_command
        ->add_flag("--listing", args->listing,
                   "With --count: count the listing (heal info) only, about 1 ms per pending entry")
        ->needs(count_flag);
    ctx.on(info_command, Kind::query, [args](Result& result) { return info(*args, result); });

    CLI::App* threads = group->add_subcommand(
        "size-threads", "Size the volume's self-heal threads from its pending count (under the volume lock)");
    threads->add_option("NAME", args->name, "Volume name")->required();
    // The sizing takes the volume's lock file over libgfapi: nothing a dry
    // run could hold back.
    const std::string sizing_acts = "it takes the lock file on the volume itself, making .zqlt/ there when missing";
    ctx.on_without_dry_run(threads, sizing_acts, [args](Result& result) {
        result.out["name"] = args->name;
        glfs_admin admin;
        glfs_volume volume;
        if (const int rc = admin.extract_volume_info(args->name, volume, false); rc != 0) {
            return fail(result, "gluster volume info " + args->name + " failed with status " + std::to_string(rc));
        }
        const int rc = volume.set_heal_thread_count();
        // The lock is released and the lock file closed by now: the
        // connection's teardown that goes on (about 11 s) only frees what
        // the exit frees, so the tool does not wait for it.
        glfs_skip_teardown_wait_at_exit();
        return change_status(result, rc,
                             "the library could not size the heal threads (the lock held on another node, or no "
                             "pending count could be read: see the log)");
    });

    CLI::App* check = group->add_subcommand("check", "Check one file for pending heal and wait for its heal");
    check->add_option("NAME", args->name, "Volume name")->required();
    check->add_option("FILE", args->file, "Path inside the volume, beginning with /")
        ->required()
        ->check(path_in_volume());
    // The check reads the file through the volume's mount: real reads on
    // the volume, which may start a heal of the file on the client side.
    ctx.on_without_dry_run(check, "it reads the file through the volume's mount", [args](Result& result) {
        result.out["name"] = args->name;
        result.out["file"] = args->file;
        result.out["healthy"] = nullptr;
        glfs_heal_api api(args->name, args->file);
        const int rc = api.is_file_stale();
        result.out["healthy"] = rc == 0;
        return change_status(result, rc, args->file + " is still unreadable through the mount");
    });
}

}  // namespace zqglfs
