// zqglfs node replace: this node takes the place of a lost one.
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "glfs_admin.h"
#include "names.h"
#include "validators.h"
#include "zqglfs.h"

namespace zqglfs {

namespace {

// Filled by the parser for node replace; held through a shared_ptr so the action lambda can still
// read it after add_node_commands returns.
struct ReplaceArgs {
    std::string volume;
    std::vector<std::string> bricks;
    std::string archive;
    bool set_volume_id = false;
};

}  // namespace

void add_node_commands(CLI::App& app, Context& ctx) {
    CLI::App* group = app.add_subcommand("node", "This node in the pool: replace");
    group->require_subcommand(1);
    auto args = std::make_shared<ReplaceArgs>();
    CLI::App* replace = group->add_subcommand(
        "replace", "Take the lost node's place: its /var/lib/glusterd from ARCHIVE, then this node's bricks online");
    replace->add_option("--volume", args->volume, "Volume name")->required();
    // expected(1, -1) takes one or more values, and each one is checked as HOST:/PATH.
    replace->add_option("--brick", args->bricks, "This node's bricks as HOST:/PATH (repeat)")
        ->required()
        ->expected(1, -1)
        ->type_name("HOST:/PATH")
        ->check(brick_name());
    replace->add_option("--archive", args->archive, "Tar archive of the lost node's /var/lib/glusterd")
        ->required()
        ->type_name("FILE");
    replace->add_flag("--set-volume-id", args->set_volume_id, "Mark each brick with the volume's id");
    ctx.on_without_dry_run(replace, "it changes files directly, not through commands", [args](Result& result) {
        result.out["volume"] = args->volume;
        // The library call takes a std::list, so the parsed vector is copied into one, and that
        // same list is echoed in the output.
        std::list<std::string> bricks(args->bricks.begin(), args->bricks.end());
        result.out["bricks"] = string_list(bricks);
        glfs_admin admin;
        // The two empty strings are passed to the library as they stand; only the returned code,
        // through change_status, decides success.
        const int rc = admin.replace_node_in_volume(args->volume, "", "", bricks, args->set_volume_id, args->archive);
        return change_status(result, rc, "the replacement stopped at a failing step (see the log)");
    });
}

}  // namespace zqglfs
