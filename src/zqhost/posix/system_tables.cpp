/*
 * Names the real system locations behind SystemTables: the kernel's mount, module and sysfs
 * tables, the mount table file, and the directories searched for shared libraries. The library
 * list also gets the multiarch directory when the target architecture has one defined below.
 * default_tables hands out a single function-local static instance, built on its first call.
 */
#include "defaults.h"

namespace zqhost::detail {

namespace {

// Debian and its derivatives keep libgfapi.so.0 only in the multiarch
// directory; without it no connection could ever become ready there.
#if defined(__x86_64__)
#define ZQHOST_MULTIARCH_DIR "/usr/lib/x86_64-linux-gnu"
#elif defined(__aarch64__)
#define ZQHOST_MULTIARCH_DIR "/usr/lib/aarch64-linux-gnu"
#elif defined(__i386__)
#define ZQHOST_MULTIARCH_DIR "/usr/lib/i386-linux-gnu"
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ZQHOST_MULTIARCH_DIR "/usr/lib/powerpc64le-linux-gnu"
#elif defined(__s390x__)
#define ZQHOST_MULTIARCH_DIR "/usr/lib/s390x-linux-gnu"
#elif defined(__riscv) && __riscv_xlen == 64
#define ZQHOST_MULTIARCH_DIR "/usr/lib/riscv64-linux-gnu"
#endif

class KernelTables : public SystemTables {
public:
    std::string mount_info_path() override { return "/proc/self/mountinfo"; }
    std::string module_list_path() override { return "/proc/modules"; }
    std::string sysfs_root() override { return "/sys"; }
    std::string mount_table_path() override { return "/etc/mtab"; }
    std::vector<std::string> library_dirs() override {
        // On other targets the macro stays undefined, so only these four directories are returned.
        return {"/usr/lib", "/usr/lib64", "/usr/local/lib", "/usr/local/lib64",
#ifdef ZQHOST_MULTIARCH_DIR
                ZQHOST_MULTIARCH_DIR
#endif
        };
    }
};

}  // namespace

SystemTables& default_tables() {
    static KernelTables tables;
    return tables;
}

}  // namespace zqhost::detail
