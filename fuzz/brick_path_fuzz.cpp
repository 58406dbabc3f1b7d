// The brick-path parsers: glfs_brick::parse_brick_path and the brick built
// from "host:/path".
#include <cstddef>
#include <cstdint>
#include <string>

#include "glfs_volume.h"
#include "support/fuzz_host.h"
#include "zqhost/zq_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Installs the fuzz host before parsing, so the brick constructor's checks and log lines reach
    // only the in-memory backends.
    fuzzhost::Host::instance();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Both outputs start as a sentinel, so a check can tell whether the parser wrote to them.
    std::string host = "untouched";
    std::string path = "untouched";
    const int parsed = glfs_brick::parse_brick_path(text, host, path);
    // Only two result codes are accepted: 0 with a path, or -2.
    if (parsed != 0 && parsed != -2) __builtin_trap();
    if (parsed == 0 && (path.empty() || path[0] != '/')) __builtin_trap();
    // Text without a colon must give -2 and leave host untouched.
    if (text.find(':') == std::string::npos && (parsed != -2 || host != "untouched")) __builtin_trap();
    try {
        glfs_brick brick(text);
        // The record gives back host:path.
        if (brick.get_brick_path().find(':') == std::string::npos) __builtin_trap();
        // A copy of any brick that was built must also log without crashing.
        glfs_brick copy(brick);
        copy.log_info();
    } catch (const ZqException&) {
        // No colon: not a brick.
        if (text.find(':') != std::string::npos) __builtin_trap();
    }
    return 0;
}
