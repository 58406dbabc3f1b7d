// The administration, heal and lock classes: every member named, and the
// ones that need no pool, node tool or libgfapi run with their values checked.
#include <glfs_admin.h>
#include <glfs_heal_api.h>
#include <glfs_lock.h>
#include <glfs_volume.h>

#include <list>
#include <string>
#include <unordered_set>

#include "check.h"

namespace consumer {

namespace {

// Taking the address of each member makes the build fail when any is missing or changes its
// signature. The static_casts choose one overload of list_volumes each.
void name_admin_members() {
    name(static_cast<int (glfs_admin::*)(std::list<std::string>&)>(&glfs_admin::list_volumes));
    name(static_cast<int (glfs_admin::*)(bool, std::list<glfs_volume>&, bool)>(&glfs_admin::list_volumes));
    name(&glfs_admin::scan_volumes);
    name(&glfs_admin::extract_volume_info);
    name(&glfs_admin::create_filter_list);
    name(&glfs_admin::parse_volume_config_file);
    name(&glfs_admin::extract_subvolumes);
    name(&glfs_admin::extract_brick_info);
    name(&glfs_admin::extract_subvolbricks);
    name(&glfs_admin::extract_volume_map);
    name(&glfs_admin::get_volume_id_from_config_file);
    name(&glfs_admin::create_volume);
    name(&glfs_admin::get_new_brick_list);
    name(&glfs_admin::extend_volume);
    name(&glfs_admin::replace_brick_in_volume);
    name(&glfs_admin::reset_brick_in_volume);
    name(&glfs_admin::set_volume_property);
    name(&glfs_admin::optimize_small_file_access);
    name(&glfs_admin::replace_node_in_volume);
    name(&glfs_admin::get_extended_attribute);
    name(&glfs_admin::add_single_extended_attribute);
    name(&glfs_admin::remove_single_extended_attribute);
    name(&glfs_admin::remove_extended_attributes);
    name(&glfs_admin::process_new_nodes);
    name(&glfs_admin::make_sp_network_resolvable);
    name(&glfs_admin::make_peers);
    name(&glfs_admin::hname_to_ip);
    name(&glfs_admin::ip_to_hname);
    name(&glfs_admin::firewall_add_nodes);
    name(&glfs_admin::get_glusterd_peers_folder_path);
    name(&glfs_admin::get_glusterd_peers_files_backup_folder_path);
    name(&glfs_admin::prepare_zqavahi_command_file);
    name(&glfs_admin::copy_file_to_remote_host);
    name(&glfs_admin::zqavahi_cmd_exec_onhost);
    name(&glfs_admin::zqavahi_cmd_exec_local);
    name(&glfs_admin::zqavahi_cmd_exec_in_cluster);
    name(&glfs_admin::backup_network_files_local);
    name(&glfs_admin::backup_network_files_in_cluster);
    name(&glfs_admin::backup_glusterd_peer_files_local);
    name(&glfs_admin::backup_glusterd_peer_files_in_cluster);
    name(&glfs_admin::restore_glusterd_peer_files);
    name(&glfs_admin::glusterd_peer_files_healthy);
    name(&glfs_admin::start_glusterd);
    name(&glfs_admin::fix_gluster_volsize);
    name(&glfs_admin::peer_probe);
    name(&glfs_admin::detach_peer);
    name(&glfs_admin::detach_peers);
    name(&glfs_admin::get_peers);
    name(&glfs_admin::create_host_list);
    name(&S_WS_DDB_DIR);
    name(&S_VAR_GLUSTERD_DIR);
    name(&S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY);
    name(&ZQAVAHI_CMD_FILE_PATH);
}

void name_heal_and_lock_members() {
    // get_heal_info is overloaded, so each form is named through its own cast.
    name(static_cast<std::unordered_set<std::string> (glfs_volume::*)()>(&glfs_volume::get_heal_info));
    name(
        static_cast<void (glfs_volume::*)(std::string, std::unordered_set<std::string>&)>(&glfs_volume::get_heal_info));
    name(&glfs_volume::get_heal_info_count);
    name(&glfs_volume::read_heal_statistics_count);
    name(&glfs_volume::set_heal_threads);
    name(&glfs_volume::set_heal_thread_count);
    name(&glfs_lock::is_lock_acquired);
    name(&glfs_heal_api::is_file_in_heal_info);
    name(&glfs_heal_api::is_file_readable_from_mount);
    name(&glfs_heal_api::heal_file);
    name(&glfs_heal_api::is_file_stale);
}

}  // namespace

void run_admin_checks() {
    name_admin_members();
    name_heal_and_lock_members();

    glfs_admin admin;
    // Host parts are nodeb, nodea and nodeb; the expected result holds each host once, sorted and
    // joined by a comma.
    std::list<std::string> bricks{"nodeb:/ws/disk1/b", "nodea:/ws/disk1/a", "nodeb:/ws/disk2/b"};
    expect_eq(admin.create_host_list(bricks), std::string("nodea,nodeb"), "glfs_admin::create_host_list");
    // The glusterd directory path is expected with its trailing slash.
    expect_eq(std::string(S_VAR_GLUSTERD_DIR), std::string("/var/lib/glusterd/"), "S_VAR_GLUSTERD_DIR");
    // The fixed command-file path; write_file_command and execute_command in the test support use
    // the same path.
    expect_eq(ZQAVAHI_CMD_FILE_PATH, std::string("/tmp/zqavahi_command"), "ZQAVAHI_CMD_FILE_PATH");

    // Constructions that would reach glusterd or libgfapi are only linked.
    if (g_link_only) {
        std::list<std::string> hosts;
        // An empty host list is passed; the object is only built, and no member is called.
        glfs_admin probing(hosts);
        glfs_lock lock("/.zqlt/global_lock_file", nullptr);
        glfs_heal_api heal("vol", "/file");
    }
}

}  // namespace consumer
