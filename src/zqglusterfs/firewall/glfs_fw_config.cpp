// The start-up of glfs_fw_mgr and the registry record of configured hosts
// (Spoolward/sZIVEFirewallConfig, read and written by glfs_fw_record.cpp).
#include <string>

#include "glfs_fw.h"
#include "glfs_fw_internal.h"
#include "zqhost/registry.h"
#include "zqhost/zq_exception.h"

namespace {

// Restores the firewall rules of the recorded peer hosts at start-up, saves the host map back to
// the registry, and tears it all down. parse_fw_config picks the firewall first (1 for iptables, 2
// for firewalld, whose zones it reads), because apply_rule acts on fw_type and active_zones. The
// record text goes through read_record and write_record, so hosts that would not read back are
// left out.
constexpr const char* kSourceFile = "glfs_fw_config";
constexpr const char* kSection = "Spoolward";
constexpr const char* kConfigValue = "sZIVEFirewallConfig";

}  // namespace

int glfs_fw_mgr::parse_fw_config() {
    static const char* const tag = "glfs_fw_mgr::parse_fw_config";
    hosts.clear();
    if (is_fw_enabled()) fw_type = is_firewalld_active() ? 2 : 1;
    if (fw_type == 2) {
        extract_zones_info();
        get_active_zone();
    }

    std::string text;
    {
        ZQPlatformInfo registry;
        // No record (getString not returning 1) is not an error: the manager starts with no hosts.
        if (registry.getString(kSection, kConfigValue, &text) != 1) return 0;
    }

    const auto entries = glfs_fw_internal::read_record(log, tag, text);
    glfs_fw_internal::port_range range;
    bool have_range = false;
    // A later entry for the same host overwrites hosts[host], but the rules of both entries are
    // applied.
    for (const auto& [host, bricks] : entries) {
        hosts[host] = bricks;
        update_iptables(host);
        if (bricks == 0) continue;
        // glusterd.vol is read only once, and only when some host has bricks.
        if (!have_range) {
            range = glfs_fw_internal::brick_port_range();
            have_range = true;
        }
        glfs_fw_internal::apply_rule(*this, glfs_fw_internal::brick_range_rule(host, range));
    }
    return 0;
}

int glfs_fw_mgr::save_fw_config() {
    static const char* const tag = "glfs_fw_mgr::save_fw_config";
    const std::string text = glfs_fw_internal::write_record(log, tag, hosts);
    ZQPlatformInfo registry;
    // A failed save is logged and thrown, while a failed delete in reset_fw_config is only logged.
    if (registry.setString(kSection, kConfigValue, text.c_str(), text.size()) == 0) {
        log.logMessage(tag, 0, "Failed to save firewall configuration to registry");
        throw ZqException(tag, "Failed to save firewall configuration to registry", kSourceFile, __LINE__, -1);
    }
    return 0;
}

int glfs_fw_mgr::reset_fw_config() {
    static const char* const tag = "glfs_fw_mgr::reset_fw_config";
    // delete_host leaves hosts unchanged, so this loop does not alter the map it walks; the map is
    // cleared only after every removal.
    for (const auto& [host, bricks] : hosts) delete_host(host, bricks);
    ZQPlatformInfo registry;
    if (registry.deleteField(kSection, kConfigValue) == 0)
        log.logMessage(tag, 0, "Failed to delete firewall configuration from registry");
    hosts.clear();
    return 0;
}
