// zqglfs volume: list, info, map, create, extend, set, optimize.
#include <list>
#include <memory>
#include <string>

#include "glfs_admin.h"
#include "names.h"
#include "validators.h"
#include "volume_view.h"
#include "watch.h"
#include "zqglfs.h"

namespace zqglfs {

namespace {

// Holds the parsed values of every volume sub-command in one shared object. Only one sub-command
// runs per parse, so the fields never mix; counts stay 0 when their option is absent.
struct VolumeArgs {
    std::string name;
    std::string key;
    std::string value;
    std::string type = "disperse";
    std::vector<std::string> bricks;
    unsigned int disperse = 0;
    unsigned int redundancy = 0;
    unsigned int replica = 0;
    unsigned int count = 0;
};

// Reads the volume as the library does; fails the command when gluster
// does not describe it.
int read_volume(glfs_admin& admin, const std::string& name, glfs_volume& volume, Result& result) {
    // A nonzero status becomes a failure: fail() uses the words of the last failed command when
    // there is one, else this message.
    if (const int rc = admin.extract_volume_info(name, volume, false); rc != 0) {
        return fail(result, "gluster volume info " + name + " failed with status " + std::to_string(rc));
    }
    return kOk;
}

// Takes one or more bricks after --bricks, each checked as HOST:/PATH while parsing, so a
// malformed brick is a usage error.
CLI::Option* add_bricks_option(CLI::App* command, std::vector<std::string>& bricks) {
    return command->add_option("--bricks", bricks, "Bricks as HOST:/PATH")
        ->required()
        ->expected(1, -1)
        ->type_name("HOST:/PATH")
        ->check(brick_name());
}

void add_list(CLI::App& group, Context& ctx) {
    CLI::App* command = group.add_subcommand("list", "The pool's volume names");
    ctx.on(command, Kind::query, [](Result& result) {
        // The key is null before the library is asked. list_volumes' status is not checked, so the
        // command succeeds with whatever names it left in the list.
        result.out["volumes"] = nullptr;
        glfs_admin admin;
        std::list<std::string> names;
        admin.list_volumes(names);
        result.out["volumes"] = string_list(names);
        return kOk;
    });
}

void add_info(CLI::App& group, Context& ctx, std::shared_ptr<VolumeArgs> args) {
    CLI::App* command = group.add_subcommand(
        "info", "One volume: type, status, factors, and its bricks with their states as gluster reports them");
    command->add_option("NAME", args->name, "Volume name")->required();
    ctx.on(command, Kind::query, [args](Result& result) {
        // Set first so that a failed read still shows which volume was asked for.
        result.out["name"] = args->name;
        glfs_admin admin;
        glfs_volume volume;
        if (read_volume(admin, args->name, volume, result) != kOk) return kFailed;
        json record = volume_json(volume);
        // Taken before the status read, so a failure below blames only commands that failed while
        // reading brick states, not the info read before it.
        const size_t since = mark(result);
        // The pointer is the document root because the record becomes the whole of out.
        const bool states = add_brick_states(record, json::json_pointer(), result.unknown);
        // Replaces out, including the name set above, so the record is printed with its null
        // states even when the states could not be read.
        result.out = record;
        if (!states) return fail(result, "the bricks' states could not be read", ErrorKind::failed, since);
        return kOk;
    });
}

void add_map(CLI::App& group, Context& ctx, std::shared_ptr<VolumeArgs> args) {
    CLI::App* command = group.add_subcommand("map", "The volume's replica or disperse sets and their bricks");
    command->add_option("NAME", args->name, "Volume name")->required();
    ctx.on(command, Kind::query, [args](Result& result) {
        result.out["name"] = args->name;
        result.out["subvolumes"] = nullptr;
        glfs_admin admin;
        glfs_volume volume;
        volume.set_vol_name(args->name);
        // A nonzero status fails naming the client volume file, unless a failed command explains
        // it better.
        if (admin.extract_volume_map(args->name, volume) != 0) {
            return fail(result, "cannot read the client volume file of " + args->name + " under /var/lib/glusterd");
        }
        std::list<glfs_subvol> sets;
        volume.get_volume_map(sets);
        json rows = json::array();
        // One row per replica or disperse set, in the library's order: its name and its brick
        // list.
        for (const glfs_subvol& set : sets) {
            rows.push_back(json{{"name", set.get_subvol_name()}, {"bricks", string_list(set.get_bricks())}});
        }
        result.out["subvolumes"] = rows;
        return kOk;
    });
}

void add_create(CLI::App& group, Context& ctx, std::shared_ptr<VolumeArgs> args) {
    CLI::App* command = group.add_subcommand("create", "Create and start a volume (brings the bricks' nodes in)");
    command->add_option("NAME", args->name, "Volume name")->required();
    // Only the four listed types pass; capture_default_str shows the default, disperse, in the
    // help.
    command->add_option("--type", args->type, "Volume type")
        ->check(CLI::IsMember({"distribute", "replicate", "disperse", "distributed-disperse"}))
        ->capture_default_str();
    add_bricks_option(command, args->bricks);
    command->add_option("--disperse", args->disperse, "Bricks per disperse set");
    command->add_option("--redundancy", args->redundancy, "Redundancy of a disperse set");
    command->add_option("--replica", args->replica, "Copies of a replicate volume");
    ctx.on(command, Kind::long_change, [args](Result& result) {
        result.out["name"] = args->name;
        glfs_admin admin;
        std::list<std::string> bricks(args->bricks.begin(), args->bricks.end());
        // The option text is turned into the library's type; the counts go as given, 0 for any
        // option left out.
        const int rc = admin.create_volume(args->name, type_from_option(args->type), args->disperse, args->redundancy,
                                           args->replica, bricks);
        return change_status(result, rc, "the library could not create the volume (see the log)");
    });
}

void add_extend(CLI::App& group, Context& ctx, std::shared_ptr<VolumeArgs> args) {
    CLI::App* command = group.add_subcommand("extend", "Add the bricks the volume does not have yet");
    command->add_option("NAME", args->name, "Volume name")->required();
    add_bricks_option(command, args->bricks);
    command->add_option("--count", args->count, "Bricks per set (the new replica count of a replicate volume)");
    ctx.on(command, Kind::long_change, [args](Result& result) {
        result.out["name"] = args->name;
        // Null until the volume is read, so a failed read leaves the key present with no list.
        result.out["new_bricks"] = nullptr;
        glfs_admin admin;
        glfs_volume volume;
        if (read_volume(admin, args->name, volume, result) != kOk) return kFailed;
        std::list<std::string> bricks(args->bricks.begin(), args->bricks.end());
        std::list<std::string> added;
        // Computed from the volume as read before the extension, so added holds only the bricks it
        // lacks; extend_volume still gets the full list.
        admin.get_new_brick_list(volume, bricks, added);
        result.out["new_bricks"] = string_list(added);
        const int rc = admin.extend_volume(args->count, volume, bricks);
        // A success with nothing new is reported as unchanged rather than as a change.
        if (rc == 0 && added.empty()) result.out["outcome"] = "unchanged";
        return change_status(result, rc, "the library could not add the bricks (see the log)");
    });
}

void add_set(CLI::App& group, Context& ctx, std::shared_ptr<VolumeArgs> args) {
    CLI::App* command = group.add_subcommand("set", "Set one volume option");
    command->add_option("NAME", args->name, "Volume name")->required();
    // The key is checked while parsing, so an odd name is a usage error; the value is passed as
    // given for the library to judge.
    command->add_option("KEY", args->key, "Option name")->required()->check(option_name());
    command->add_option("VALUE", args->value, "Option value")->required();
    ctx.on(command, Kind::change, [args](Result& result) {
        result.out["name"] = args->name;
        result.out["key"] = args->key;
        glfs_admin admin;
        const int rc = admin.set_volume_property(args->name, args->key, args->value);
        // The library runs nothing for a value it refuses (a control byte,
        // a "group" value that is not a plain name).
        return change_status(result, rc, "the library refused the value (see the log)", ErrorKind::refused);
    });
}

void add_optimize(CLI::App& group, Context& ctx, std::shared_ptr<VolumeArgs> args) {
    CLI::App* command = group.add_subcommand("optimize", "Set the small-file tuning options");
    command->add_option("NAME", args->name, "Volume name")->required();
    ctx.on(command, Kind::change, [args](Result& result) {
        result.out["name"] = args->name;
        glfs_admin admin;
        // One library call sets several options; a nonzero status is explained by the last failed
        // command when there is one.
        const int rc = admin.optimize_small_file_access(args->name);
        return change_status(result, rc, "the library could not set every option (see the log)");
    });
}

}  // namespace

void add_volume_commands(CLI::App& app, Context& ctx) {
    CLI::App* group = app.add_subcommand("volume", "Volumes: list, info, map, create, extend, set, optimize");
    // Exactly one sub-command must follow volume, which is what lets them all share one
    // VolumeArgs.
    group->require_subcommand(1);
    // Each sub-command's lambda holds a copy of this pointer, which keeps the arguments alive
    // after this function returns; list takes none.
    auto args = std::make_shared<VolumeArgs>();
    add_list(*group, ctx);
    add_info(*group, ctx, args);
    add_map(*group, ctx, args);
    add_create(*group, ctx, args);
    add_extend(*group, ctx, args);
    add_set(*group, ctx, args);
    add_optimize(*group, ctx, args);
}

}  // namespace zqglfs
