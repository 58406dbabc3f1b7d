// The start-up of glfs_fw_mgr and the registry record of configured hosts
// (Spoolward/sZIVEFirewallConfig: "host:count" entries joined by "@").
#include <cerrno>
#include <cstdlib>
#include <string>

#include "glfs_command.h"
#include "glfs_fw.h"
#include "zqhost/registry.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

namespace {

constexpr const char* kSourceFile = "glfs_fw_config";
constexpr const char* kSection = "Spoolward";
constexpr const char* kConfigValue = "sZIVEFirewallConfig";

// Brick n listens on 49151 + n; past this count the port leaves the 16-bit
// range, so such a count can only come from a damaged record.
constexpr long long kMaxBricks = 65535 - 49151;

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
        if (registry.getString(kSection, kConfigValue, &text) != 1) return 0;
    }

    for (const std::string& entry : glfs_output::split_fields(text, "@")) {
        std::string host, count_text;
        if (zqpx_utils::get_name_value_pair(entry, host, count_text) != 0) continue;
        // An empty host would give rules without a source, opening the
        // GlusterFS ports to everyone.
        if (host.empty()) {
            log.logMessage(tag, -1, "Skipping firewall entry [%s] without a host name", entry.c_str());
            continue;
        }
        // atoi semantics (leading number, 0 when there is none), but a
        // negative or oversized count is refused instead of wrapping into
        // billions of rules.
        errno = 0;
        long long count = std::strtoll(count_text.c_str(), nullptr, 10);
        if (errno == ERANGE || count < 0 || count > kMaxBricks) {
            log.logMessage(tag, -1, "Skipping firewall entry [%s] with brick count out of range", entry.c_str());
            continue;
        }
        const uint32_t bricks = static_cast<uint32_t>(count);
        hosts[host] = bricks;
        update_iptables(host);
        for (uint32_t n = 1; n <= bricks; ++n) update_iptables(host, brick_to_port(n));
    }
    return 0;
}

int glfs_fw_mgr::save_fw_config() {
    static const char* const tag = "glfs_fw_mgr::save_fw_config";
    std::string text;
    for (const auto& [host, bricks] : hosts) {
        if (!text.empty()) text += "@";
        text += host + ":" + zqpx_utils::uint_to_string(bricks);
    }
    ZQPlatformInfo registry;
    if (registry.setString(kSection, kConfigValue, text.c_str(), text.size()) == 0) {
        log.logMessage(tag, 0, "Failed to save firewall configuration to registry");
        throw ZqException(tag, "Failed to save firewall configuration to registry", kSourceFile, __LINE__, -1);
    }
    return 0;
}

int glfs_fw_mgr::reset_fw_config() {
    static const char* const tag = "glfs_fw_mgr::reset_fw_config";
    for (const auto& [host, bricks] : hosts) delete_host(host, bricks);
    ZQPlatformInfo registry;
    if (registry.deleteField(kSection, kConfigValue) == 0)
        log.logMessage(tag, 0, "Failed to delete firewall configuration from registry");
    hosts.clear();
    return 0;
}
