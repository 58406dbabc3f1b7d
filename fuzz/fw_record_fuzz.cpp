// The firewall's saved host record (Spoolward/sZIVEFirewallConfig): read at
// start-up, then written back; what is written must read back as the same
// hosts and counts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "glfs_fw.h"
#include "glfs_fw_internal.h"
#include "support/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhost::Host& host = fuzzhost::Host::instance();
    host.set_input(std::string(reinterpret_cast<const char*>(data), size));
    glfs_fw_mgr first;  // no packet filter: nothing is applied, hosts are read
    first.parse_fw_config();
    for (const auto& [name, bricks] : first.hosts)
        if (!glfs_fw_internal::is_host(name) || bricks > glfs_fw_internal::kMaxBricks) __builtin_trap();
    first.save_fw_config();
    const std::string saved = host.value("Spoolward", "sZIVEFirewallConfig");
    glfs_fw_mgr second;
    second.parse_fw_config();
    if (second.hosts != first.hosts) __builtin_trap();
    second.save_fw_config();
    if (host.value("Spoolward", "sZIVEFirewallConfig") != saved) __builtin_trap();
    return 0;
}
