// glfs_admin: changes to the pool's volumes. New volumes get the options
// every storage node needs; bricks on nodes new to the pool bring their
// nodes in first; single options and the small-file tuning set are applied
// with `gluster volume set`.
#include <list>
#include <set>
#include <string>
#include <vector>

#include "glfs_admin.h"
#include "glfs_admin_internal.h"
#include "glfs_admin_option_names.h"
#include "glfs_command.h"
#include "glfs_option_text.h"
#include "glfs_secret_option.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

using glfs_admin_internal::kSourceFile;

namespace {

struct volume_option {
    const char* key;
    const char* value;
};

struct creation_option {
    const char* key;
    const char* value;
    const char* failure;  // logged with the volume name
    // The option the pool must list (`gluster volume get <V> all`) for this
    // one to be set: the key itself, or the switch of the server the option
    // belongs to when the listing cannot show it.
    const char* listed_as;
};

// The NFS server's export options have no default glusterd can print when
// the server's translator is not installed, so GlusterFS 10.3 leaves them
// out of its listing although it takes them; it lists the server's switch,
// nfs.disable. GlusterFS 11 has none of the three.
const char* const kNfsServer = "nfs.disable";

// Set on a new volume once it runs; auth.allow, the volume's host list, is
// set before the start.
const creation_option kCreationOptions[] = {
    {"nfs.export-dirs", "off", "Failed to disable nfs.export-dirs parameter on volume [%s]", kNfsServer},
    {"nfs.export-volumes", "off", "Failed to disable nfs.export-volumes parameter on volume [%s]", kNfsServer},
    {"nfs.disable", "on", "Failed to disable nfs.disable parameter on volume [%s]", kNfsServer},
    {"performance.read-ahead", "off", "Failed to disable performance.read-ahead parameter on volume [%s]",
     "performance.read-ahead"},
};

const char* const kAuthAllow = "auth.allow";

const volume_option kSmallFileOptions[] = {
    {"features.cache-invalidation", "on"},
    {"features.cache-invalidation-timeout", "600"},
    {"performance.stat-prefetch", "on"},
    {"performance.cache-invalidation", "on"},
    {"performance.md-cache-timeout", "600"},
    {"performance.cache-size", "8GB"},
    {"client.event-threads", "5"},
    {"server.event-threads", "5"},
    {"diagnostics.brick-log-level", "ERROR"},
    {"diagnostics.client-log-level", "ERROR"},
    {"performance.parallel-readdir", "on"},
};

}  // namespace

int glfs_admin::create_volume(std::string name, glfs_volume_type type, unsigned int dispersion, unsigned int redundancy,
                              unsigned int replication, std::list<std::string>& bricks) {
    static const char* const tag = "glfs_admin::create_volume";
    // The scan leaves out the internal volume and the filtered ones, which
    // gluster still knows: the name is checked against its whole list, or
    // nodes would be prepared for a create that gluster then refuses.
    std::vector<std::string> every_volume;
    try {
        scan_volumes(false);
        every_volume = glfs_admin_internal::read_volume_names(log, " glfs_admin::list_volumes");
    } catch (const ZqException&) {
        log.logMessage(tag, 0, "Failed to scan volumes in the cluster");
        throw ZqException(tag, "Failed to scan volumes in the cluster", kSourceFile, __LINE__, -1);
    }
    if (volumes.count(name) != 0 || zqpx_utils::is_present(every_volume, name)) {
        log.logMessage(tag, 0, "Volume [%s] is already part of cluster", name.c_str());
        throw ZqException(tag, "Volume is already part of cluster: " + name, kSourceFile, __LINE__, -1);
    }

    glfs_volume volume;
    volume.set_vol_name(name);
    volume.set_vol_type(type);
    volume.set_transport_type(GLFS_TRANSPORT_TCP);
    volume.set_dispersion_factor(dispersion);
    volume.set_redundancy_factor(redundancy);
    volume.set_replication_factor(replication);
    for (const std::string& path : bricks) {
        glfs_brick brick(path);
        volume.add_brick(brick, true, false);
    }
    const std::string hosts = create_host_list(bricks);

    try {
        process_new_nodes(hosts);
        volume.create_volume_stopped();
    } catch (const ZqException& e) {
        log.logMessage(tag, 0, "Failed to create volume [%s]", name.c_str());
        throw ZqException(e);
    }
    // gluster's default auth.allow is "*": the volume is started only once
    // its own hosts are the only ones allowed. When that cannot be set the
    // volume stays created but stopped, and the call fails.
    try {
        volume.set_volume_tunable_param(kAuthAllow, hosts);
    } catch (const ZqException&) {
        log.logMessage(tag, 0, "Failed to set auth.allow parameter on volume [%s]", name.c_str());
        log.logMessage(tag, 0, "Failed to set some tunable parameters on the volume [%s]", name.c_str());
        throw ZqException(tag, "Failed to set some tunable parameters on the volume [" + name + "]", kSourceFile,
                          __LINE__, -1);
    }
    try {
        volume.start_volume();
    } catch (const ZqException& e) {
        log.logMessage(tag, 0, "Failed to create volume [%s]", name.c_str());
        throw ZqException(e);
    }
    log.logMessage(tag, 0, "Succesfully created volume [%s]", name.c_str());

    // The volume exists and runs by now, closed to other hosts: any other
    // option that cannot be set is reported and the rest are still set,
    // rather than failing a creation that has happened. An option the
    // pool's GlusterFS does not list is not set at all (GlusterFS 11 has no
    // nfs.* options); when the listing cannot be read, every one is tried.
    std::set<std::string> known;
    const bool listed = glfs_admin_option_names::read(log, name, known);
    for (const creation_option& option : kCreationOptions) {
        if (listed && known.count(option.listed_as) == 0) {
            log.logMessage(tag, 0, "Volume [%s] parameter [%s] is not an option of this GlusterFS; not set",
                           name.c_str(), option.key);
            continue;
        }
        try {
            volume.set_volume_tunable_param(option.key, option.value);
        } catch (const ZqException&) {
            log.logMessage(tag, 0, option.failure, name.c_str());
        }
    }
    log.logMessage(tag, 0, "Succesfully set the tunable parameters for the volume [%s]", name.c_str());
    return 0;
}

int glfs_admin::get_new_brick_list(glfs_volume& volume, std::list<std::string>& bricks,
                                   std::list<std::string>& new_bricks) {
    static const char* const tag = "glfs_admin::get_new_brick_list";
    for (const std::string& brick : bricks) {
        if (volume.is_brick_present(brick)) continue;
        log.logMessage(tag, 0, "Discovered new brick [%s] to be added to gluster volume [%s]", brick.c_str(),
                       volume.get_vol_name().c_str());
        new_bricks.push_back(brick);
    }
    return 0;
}

int glfs_admin::extend_volume(unsigned int count, glfs_volume& volume, std::list<std::string>& bricks) {
    static const char* const tag = "glfs_admin::extend_volume";
    const std::string name = volume.get_vol_name();
    log.logMessage(tag, 0, "received a request to extend volume [%s]", name.c_str());

    std::list<std::string> new_bricks;
    get_new_brick_list(volume, bricks, new_bricks);
    if (new_bricks.empty()) {
        log.logMessage(tag, 0, "All the supplied bricks are already part of gluster volume [%s]", name.c_str());
        return 0;
    }
    log.logMessage(tag, 0, "found bricks currently not part of volume [%s]", name.c_str());

    try {
        // auth.allow is replaced, not added to: it gets the hosts of the
        // bricks the volume already has as well as those of the new ones, or
        // the nodes of the present bricks would be shut out. The same hosts
        // are prepared: a new node joins the pool only through a probe by a
        // member, and the present hosts are the members among them.
        std::list<std::string> every_brick = bricks;
        std::list<glfs_brick> present;
        volume.get_brick_list(present);
        for (const glfs_brick& brick : present) every_brick.push_back(brick.get_brick_path());
        const std::string hosts = create_host_list(every_brick);
        process_new_nodes(hosts);
        int result = volume.add_bricks(count, new_bricks);
        if (result != 0) {
            log.logMessage(tag, 0, "Failed to add bricks to gluster volume [%s]", name.c_str());
            return result;
        }
        result = volume.set_volume_tunable_param(kAuthAllow, hosts);
        if (result != 0) log.logMessage(tag, 0, "Failed to set auth.allow parameter on volume [%s]", name.c_str());
        return result;
    } catch (const ZqException& e) {
        log.logMessage(tag, 0, "Failed to add bricks to gluster volume [%s]", name.c_str());
        throw ZqException(e);
    }
}

int glfs_admin::replace_brick_in_volume(glfs_volume& volume, std::string old_brick, std::string new_brick) {
    static const char* const tag = "glfs_admin::replace_brick_in_volume";
    std::list<std::string> candidates = {old_brick, new_brick};
    std::list<std::string> new_bricks;
    get_new_brick_list(volume, candidates, new_bricks);
    if (new_bricks.empty()) {
        log.logMessage(tag, 0, "Nothing to replace old [%s] and new brick [%s] already part of gluster volume [%s]",
                       old_brick.c_str(), new_brick.c_str(), volume.get_vol_name().c_str());
        return -1;
    }
    try {
        return volume.replace_brick(old_brick, new_brick);
    } catch (const ZqException&) {
        log.logMessage(tag, 0, "Failed to replace brick [%s] to [%s] in gluster volume [%s]", old_brick.c_str(),
                       new_brick.c_str(), volume.get_vol_name().c_str());
        return -1;
    }
}

int glfs_admin::reset_brick_in_volume(glfs_volume& volume, const std::string& brick) {
    static const char* const tag = "glfs_admin::reset_brick_in_volume";
    try {
        return volume.reset_brick(brick);
    } catch (const ZqException&) {
        log.logMessage(tag, 0, "Failed to reset brick [%s] in gluster volume [%s]", brick.c_str(),
                       volume.get_vol_name().c_str());
        return -1;
    }
}

int glfs_admin::set_volume_property(const std::string& volume, const std::string& key, const std::string& value) {
    static const char* const tag = "glfs_admin::set_volume_property";
    glfs_command command(glfs_kind::gluster_change, "gluster volume set");
    command.arg(volume).arg(key).arg(value);
    // A key or value gluster would read as more than one option (a group
    // file, extra lines) is refused: the failure is logged, nothing runs.
    const std::string why = glfs_option_text::refusal(key, value);
    if (!why.empty()) command.refuse(why);
    // The value of an option that looks secret never reaches the log, nor
    // does a refused key and value (a line end would split the log line).
    const std::string shown =
        !why.empty()
            ? glfs_command(glfs_kind::gluster_change, "gluster volume set").arg(volume).str() + " <refused option>"
        : glfs_secret_option::looks_secret(key)
            ? glfs_command(glfs_kind::gluster_change, "gluster volume set").arg(volume).arg(key).str() + " <hidden>"
            : command.str();
    std::string out;
    // Both outcomes are written whatever the configured level.
    const int result = command.run(out, [&](const char* err) {
        log.logMessage(tag, -1, "command [%s] failed stdout [%s] stderr [%s]", shown.c_str(), out.c_str(), err);
    });
    if (result == 0) log.logMessage(tag, -1, "command [%s] successful", shown.c_str());
    return result;
}

int glfs_admin::optimize_small_file_access(std::string volume) {
    for (const volume_option& option : kSmallFileOptions) {
        const int result = set_volume_property(volume, option.key, option.value);
        if (result != 0) return result;
    }
    return 0;
}
