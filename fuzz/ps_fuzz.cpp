// The reader of this node's brick server listing
// ("ps -ww -C glusterfsd -o uid=,pid=,args=").
#include <cstddef>
#include <cstdint>
#include <string>

#include "glfs_brick_daemons.h"
#include "glfs_command.h"
#include "glfs_volume.h"
#include "support/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    fuzzhost::Host::instance().set_input(input);
    glfs_volume volume;
    if (volume.detect_brick_daemons() != 0) __builtin_trap();  // the command "succeeded"
    for (const std::string& line : glfs_output::split_lines(input)) {
        std::string dir;
        unsigned int port = 0;
        if (!glfs_volume_internal::read_brick_daemon(line, dir, port)) continue;
        // A brick that is read is an absolute path on a real port, owned by
        // root, and the volume knows a port for it.
        if (dir.empty() || dir[0] != '/' || port == 0 || port > 65535) __builtin_trap();
        if (volume.get_brick_port(dir) == 0) __builtin_trap();
    }
    return 0;
}
