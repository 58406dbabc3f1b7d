// zqglfs status: the pool at a glance (peers and their states, volumes with
// their bricks' states and heal counts, the peer-file copy, the firewall).
// Each part is read on its own: one that cannot be read is left null with
// an error of its own, the others are still shown, and the command fails.
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "failure.h"
#include "firewall_state.h"
#include "glfs_admin.h"
#include "heal_count_view.h"
#include "names.h"
#include "volume_view.h"
#include "zqglfs.h"
#include "zqhost/zq_exception.h"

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

// Reads the parts of the status, keeping one error per part that failed.
class Parts {
public:
    explicit Parts(Result& result) : result_(result) { result_.out["errors"] = json::array(); }

    // Runs `read` for the part named `part`, whose value is at `at` (none:
    // the part has no value of its own). A part that returns false or
    // throws stays as it is (null) and is shown as unknown; its error says
    // why: the command that failed while it was read, else the exception
    // or `otherwise`.
    template <typename Read>
    void read(const std::string& part, const std::optional<json::json_pointer>& at, Read&& read_part,
              const std::string& otherwise = "could not be read") {
        const size_t mark = zqglfs::mark(result_);
        std::string why = otherwise;
        bool ok = false;
        try {
            ok = read_part();
        } catch (const ZqException& e) {
            why = e.getMessage().empty() ? e.formatError() : e.getMessage();
        } catch (const std::exception& e) {
            why = e.what();
        }
        if (!ok) failed(part, at, explain(result_.watch, mark, "", why, ErrorKind::failed));
    }

    // The part at `at` failed for the library's `reason`, told by the
    // command that failed since `mark`.
    void failed_because(const std::string& part, const std::optional<json::json_pointer>& at, const std::string& reason,
                        size_t mark) {
        failed(part, at, explain(result_.watch, mark, "", reason, ErrorKind::failed, &reason));
    }

    // The part failed, told by the command that failed since `mark`, else
    // by `otherwise`.
    void failed_since(const std::string& part, const std::optional<json::json_pointer>& at,
                      const std::string& otherwise, size_t mark) {
        failed(part, at, explain(result_.watch, mark, "", otherwise, ErrorKind::failed));
    }

    size_t mark() const { return zqglfs::mark(result_); }

    // The command's failure: the first part's, naming every part left out.
    int finish() {
        const json& errors = result_.out["errors"];
        if (errors.empty()) return kOk;
        std::string parts;
        for (const json& error : errors) parts += (parts.empty() ? "" : ", ") + error["part"].get<std::string>();
        const Failure& first = first_;
        result_.failure =
            Failure{first.kind, result_.command_name + " incomplete (" + parts + "): " + first.message, first.command};
        return kFailed;
    }

private:
    void failed(const std::string& part, const std::optional<json::json_pointer>& at, const Failure& failure) {
        json& errors = result_.out["errors"];
        if (errors.empty()) first_ = failure;
        errors.push_back(json{{"part", part},
                              {"kind", kind_name(failure.kind)},
                              {"message", failure.message},
                              {"command", failure.command.empty() ? json(nullptr) : json(failure.command)}});
        if (at) result_.unknown.push_back(*at);
    }

    Result& result_;
    Failure first_;
};

// One volume into `volumes`: its record, its bricks' states and, when it
// is started, its heal count (the listing's with `listing_only`). A volume
// whose description cannot be read is left out, with its error.
void read_volume(glfs_admin& admin, const std::string& name, json& volumes, Parts& parts, Result& result,
                 bool listing_only) {
    glfs_volume volume;
    const std::string part = "volumes/" + name;
    bool described = false;
    // A volume that cannot be described is left out with its error; the
    // volumes before and after it stay.
    parts.read(part, std::nullopt, [&] {
        described = admin.extract_volume_info(name, volume, false) == 0;
        return described;
    });
    if (!described) return;
    const json::json_pointer at = json::json_pointer("/volumes") / volumes.size();
    json record = volume_json(volume);
    const size_t mark = parts.mark();
    if (!add_brick_states(record, at, result.unknown)) {
        // Each brick's state is already marked unknown.
        parts.failed_since(part + "/bricks", std::nullopt, "gluster volume status was not run for this name", mark);
    }
    // Which count it is, before the count: the count stays the last column.
    record["heal_count_source"] = nullptr;
    record["heal_count_upper_bound"] = nullptr;
    record["heal_count"] = nullptr;
    volumes.push_back(record);
    // A volume that is not started has no heal information at all.
    if (volume.get_vol_status() != GLFS_VOL_STARTED) return;
    const size_t listed = parts.mark();
    const ShownHealCount shown = read_shown_heal_count(volume, listing_only);
    add_heal_count_source(volumes.back(), "heal_count_", shown);
    if (shown.count.known) {
        volumes.back()["heal_count"] = shown.count.count;
    } else {
        parts.failed_because(part + "/heal_count", at / "heal_count", shown.count.reason, listed);
    }
}

int status(Result& result, bool listing_only) {
    json& out = result.out;
    out["peers"] = nullptr;
    out["volumes"] = nullptr;
    out["peer_files"] = nullptr;
    out["firewall"] = nullptr;
    Parts parts(result);

    parts.read("peers", json::json_pointer("/peers"), [&] {
        std::string text;
        if (!query_peer_status(text)) return false;
        out["peers"] = peers_json(read_peer_status(text));
        return true;
    });
    glfs_admin admin;
    std::list<std::string> names;
    parts.read("volumes", json::json_pointer("/volumes"), [&] {
        admin.list_volumes(names);
        out["volumes"] = json::array();
        return true;
    });
    if (out["volumes"].is_array()) {
        for (const std::string& name : names) read_volume(admin, name, out["volumes"], parts, result, listing_only);
    }
    parts.read("peer_files", json::json_pointer("/peer_files"), [&] {
        out["peer_files"] = peer_files_json(admin.glusterd_peer_files_healthy());
        return true;
    });
    parts.read("firewall", json::json_pointer("/firewall"), [&] {
        out["firewall"] = json{{"kind", firewall_kind()}, {"hosts", firewall_hosts()}};
        return true;
    });
    // The errors last, after what was read.
    json errors = out["errors"];
    out.erase("errors");
    out["errors"] = errors;
    return parts.finish();
}

}  // namespace

json peer_files_state(int healthy) {
    return peer_files_json(healthy);
}

void add_status_commands(CLI::App& app, Context& ctx) {
    CLI::App* command = app.add_subcommand(
        "status",
        "Peers and their states, volumes (bricks' states, heal counts), peer-file copy health and the firewall "
        "record; a part that cannot be read is shown as unknown, with its error");
    auto listing_only = std::make_shared<bool>(false);
    command->add_flag("--listing", *listing_only,
                      "Heal counts from the listing (heal info, about 1 ms per pending entry) instead of the "
                      "bricks' own (statistics heal-count, an upper bound)");
    ctx.on(command, Kind::query, [listing_only](Result& result) { return status(result, *listing_only); });
}

}  // namespace zqglfs
