// glfs_admin: a replaced node takes over its predecessor's place in a
// volume. Run on the new node: the saved GlusterFS metadata is unpacked
// over the node's root while the node keeps its own daemon identity, the
// bricks get the volume's identity, and the volume is healed.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <string>

#include "glfs_admin.h"
#include "glfs_admin_internal.h"
#include "glfs_admin_volume_id.h"
#include "glfs_command.h"
#include "zqhost/sleep.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

using glfs_admin_internal::kSourceFile;

namespace {

const char* const kDaemonDir = "/var/lib/glusterd";
const char* const kIdentityFile = "glusterd.info";
const char* const kVolumeIdAttribute = "trusted.glusterfs.volume-id";
const char* const kHiddenDir = ".glusterfs";
const unsigned int kWaitBeforeHealMs = 15000;

}  // namespace

int glfs_admin::replace_node_in_volume(std::string volume, std::string /*unused_second*/, std::string /*unused_third*/,
                                       std::list<std::string> bricks, bool set_volume_id, std::string archive) {
    static const char* const tag = "glfs_admin::replace_node_in_volume";

    // 1. The daemon must not rewrite its files while they are replaced.
    const glfs_command stop("service glusterd stop");
    if (stop.run([&](const char* err) {
            log.logMessage(tag, 0, "Failed to stop glusterd service using command  [%s] error [%s]", stop.c_str(), err);
        }) != 0)
        return 1;
    log.logMessage(tag, 0, "Successfully stopped the glusterd service");

    // 2. The node's own identity is kept aside in a directory only root can
    // write: a fixed name in /tmp could be a symlink anyone planted.
    const std::string identity_file = std::string(kDaemonDir) + "/" + kIdentityFile;
    std::string saved_copy;
    char saved_dir[] = "/tmp/zqglusterd.XXXXXX";
    if (::mkdtemp(saved_dir) == nullptr) {
        log.logMessage(tag, 0, "Failed to make a private directory for [%s] error [%s]", identity_file.c_str(),
                       ::strerror(errno));
    } else {
        glfs_command save("cp -f");
        save.arg(identity_file).arg(saved_dir);
        if (save.run([&](const char* err) {
                log.logMessage(tag, 0, "Cmd [%s] failed to copy file[%s] to /tmp error [%s]", save.c_str(),
                               identity_file.c_str(), err);
            }) == 0) {
            saved_copy = std::string(saved_dir) + "/" + kIdentityFile;
            log.logMessage(tag, 0, "Saved [%s] as [%s]", identity_file.c_str(), saved_copy.c_str());
        } else {
            ::rmdir(saved_dir);
        }
    }

    // 3.
    if (zqpx_utils::uncompress(archive, "/") != 0) {
        log.logMessage(tag, 0, "Failed to uncompress the metadata at [%s]", archive.c_str());
        return 1;
    }

    // 4. The archive may have brought its node's identity; this node keeps
    // its own.
    if (!saved_copy.empty()) {
        glfs_command put_back("cp -f");
        put_back.arg(saved_copy).arg(kDaemonDir);
        put_back.run(
            [&](const char* err) { log.logMessage(tag, 0, "Cmd [%s] failed  error [%s]", put_back.c_str(), err); });
    }

    // 5.
    std::string identity;
    if (get_volume_id_from_config_file(volume, identity) != 0) {
        log.logMessage(tag, 0, "Failed to get volune-id from volume name [%s]", volume.c_str());
        return 1;
    }
    log.logMessage(tag, 0, "Volume [%s] has volume-id [%s]", volume.c_str(), identity.c_str());

    // 6. A brick directory carries the identity's 16 bytes, not its text.
    if (set_volume_id) {
        std::string raw_identity;
        const bool well_formed = glfs_admin_volume_id::to_xattr_hex(identity, raw_identity);
        if (!well_formed && !bricks.empty())
            log.logMessage(tag, -1, "Volume-id [%s] of volume [%s] is not a UUID", identity.c_str(), volume.c_str());
        for (const std::string& name : bricks) {
            const std::string directory = glfs_brick(name).get_mnt_path();
            bool marked = well_formed;
            if (marked) {
                try {
                    add_single_extended_attribute(kVolumeIdAttribute, raw_identity, directory);
                } catch (const ZqException&) {
                    marked = false;
                }
            }
            if (!marked) {
                log.logMessage(tag, 0, "Failed set extened attribute trusted.glusterfs.volume-id on path [%s]",
                               directory.c_str());
                return 1;
            }
            // GlusterFS makes a brick's ".glusterfs" when the volume is
            // created, and a brick process will not start without it (so that
            // it never serves an unmounted directory): a new disk lacks it.
            const std::string hidden = directory + "/" + kHiddenDir;
            if (::mkdir(hidden.c_str(), 0600) != 0 && errno != EEXIST) {
                log.logMessage(tag, 0, "Failed to create [%s] error [%s]", hidden.c_str(), ::strerror(errno));
                return 1;
            }
        }
    }

    // 7.
    const glfs_command start("service glusterd start");
    if (start.run([&](const char* err) {
            log.logMessage(tag, 0, "Failed to start glusterd service using command  [%s] error [%s]", start.c_str(),
                           err);
        }) != 0)
        return 1;
    log.logMessage(tag, 0, "Successfully started  the glusterd service");

    // 8. to 10. The daemon needs time to bring the bricks up before a heal
    // can start.
    fix_gluster_volsize();
    WYSLEEP_InTeRnAl(kWaitBeforeHealMs, kSourceFile, __LINE__);
    glfs_command heal("gluster volume heal");
    heal.arg(volume);
    if (heal.run([&](const char* err) {
            log.logMessage(tag, 0, "Failed to start healing using command  [%s] error [%s]", heal.c_str(), err);
        }) != 0)
        return 1;
    return 0;
}
