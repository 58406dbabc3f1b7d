// The brick port range read from glusterd's configuration.
#include <cstddef>
#include <cstdint>
#include <string>

#include "glfs_fw_internal.h"
#include "support/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhost::Host::instance();
    const glfs_fw_internal::port_range range =
        glfs_fw_internal::read_brick_port_range(std::string(reinterpret_cast<const char*>(data), size));
    // Whatever text is read, the range must hold real ports in order: first at least 1, last at
    // most 65535, first never above last.
    if (range.first == 0 || range.last > 65535 || range.first > range.last) __builtin_trap();
    return 0;
}
