// An outside program built against the installed package. It includes every
// public header (the list below is what scripts/check-consumer.sh compares
// with the install), names every member of the public classes and every
// public function, so that it does not link when one of them is not
// exported, and runs the ones that need no cluster, root or node settings,
// checking what they return.
//
// It keeps its registry and log files in a scratch directory of its own
// (through ZQHOST_REGISTRY_PATH and ZQHOST_LOG_DIR, set before the first
// call), and commands that would change the node go to a recording runner
// installed through the host seam. Exits 1 with one line per wrong value.
#include <glfs_admin.h>
#include <glfs_debug.h>
#include <glfs_export.h>
#include <glfs_file.h>
#include <glfs_fs.h>
#include <glfs_fw.h>
#include <glfs_heal_api.h>
#include <glfs_lock.h>
#include <glfs_sync.h>
#include <glfs_volume.h>
#include <zqhost/backend.h>
#include <zqhost/blkdev.h>
#include <zqhost/critical_section.h>
#include <zqhost/ev_debug.h>
#include <zqhost/export.h>
#include <zqhost/mount.h>
#include <zqhost/registry.h>
#include <zqhost/shell_quote.h>
#include <zqhost/sleep.h>
#include <zqhost/wy.h>
#include <zqhost/zq_exception.h>
#include <zqhost/zq_process.h>
#include <zqhost/zqc.h>
#include <zqhost/zqhost.h>
#include <zqhost/zqpx_utils.h>

#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "check.h"

namespace {

// Makes the scratch directory and points the host settings into it before
// anything reads them.
std::string make_scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zqconsumer.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("consumer: mkdtemp");
        std::exit(2);
    }
    std::filesystem::create_directories(pattern + "/log");
    ::setenv("ZQHOST_REGISTRY_PATH", (pattern + "/registry.db").c_str(), 1);
    ::setenv("ZQHOST_LOG_DIR", (pattern + "/log").c_str(), 1);
    return pattern;
}

}  // namespace

int main() {
    const std::string scratch = make_scratch();
    try {
        consumer::run_host_checks(scratch);
        consumer::run_library_checks(scratch);
        consumer::run_admin_checks();
    } catch (const ZqException& e) {
        consumer::fail("unexpected ZqException", e.formatError(), "none");
    } catch (const std::exception& e) {
        consumer::fail("unexpected exception", e.what(), "none");
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    std::cout << "consumer: " << consumer::g_named << " members named, " << consumer::g_checks - consumer::g_failures
              << " passed, " << consumer::g_failures << " failed\n";
    return consumer::g_failures == 0 ? 0 : 1;
}
