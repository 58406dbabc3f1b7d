// The reader of "firewall-cmd --get-active-zones" output, through the
// manager's own path (pipe, line reader, zone reader).
#include <cstddef>
#include <cstdint>
#include <string>

#include "glfs_fw.h"
#include "support/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhost::Host::instance().set_input(std::string(reinterpret_cast<const char*>(data), size));
    glfs_fw_mgr mgr;
    mgr.extract_zones_info();
    mgr.get_active_zone();
    // Every zone an interface maps to was listed as a zone.
    for (const auto& [interface, zone] : mgr.interface_zones) {
        bool listed = false;
        for (const std::string& z : mgr.zones) listed = listed || z == zone;
        if (!listed || interface.empty()) __builtin_trap();
    }
    return 0;
}
