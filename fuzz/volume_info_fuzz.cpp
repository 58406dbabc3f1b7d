// The readers of `gluster volume list` and `gluster volume info <name>`.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "glfs_admin.h"
#include "support/fuzz_host.h"
#include "zqhost/zq_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    fuzzhost::Host::instance().set_input(input);
    glfs_admin admin;

    glfs_volume volume;
    try {
        if (admin.extract_volume_info("fz", volume, false) != 0) __builtin_trap();  // the command "succeeded"
        // Every brick line that was read became a brick with a host and an
        // absolute directory, and the count is theirs.
        std::list<glfs_brick> bricks;
        volume.get_brick_list(bricks);
        if (volume.get_num_bricks() != bricks.size()) __builtin_trap();
        for (const glfs_brick& brick : bricks) {
            const std::string dir = brick.get_mnt_path();
            if (dir.empty() || dir[0] != '/' || dir.find('\n') != std::string::npos) __builtin_trap();
        }
    } catch (const ZqException&) {
        // A line without a name:value split or a brick without host and path.
    }

    std::list<std::string> names;
    if (admin.list_volumes(names) != 0) __builtin_trap();
    for (const std::string& name : names)
        if (name == "livefsvol" || name.find('\n') != std::string::npos) __builtin_trap();
    return 0;
}
