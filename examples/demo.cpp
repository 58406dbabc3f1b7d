// A small demonstration of the library's foundation: the debug log, the
// registry and the process runner. Run with a throw-away registry and log
// directory:
//   ZQHOST_REGISTRY_PATH=/tmp/demo/registry.db ZQHOST_LOG_DIR=/tmp/demo zqdemo
#include <cstdio>
#include <string>

#include "glfs_debug.h"
#include "zqhost.h"

int main() {
    ZQPlatformInfo registry;
    const std::string level = "2";
    if (!registry.setString("Spoolward", "nGlusterFSDebugLevel", level.c_str(), level.size())) {
        std::fprintf(stderr, "cannot write the registry at %s\n", zqhost::registry_path().c_str());
        return 1;
    }

    glfs_debug log;  // reads the level just stored
    log.logMessage("zqdemo::main", 0, "Log level [%d] registry [%s]", log.getLogLevel(),
                   zqhost::registry_path().c_str());

    std::string out, err;
    const std::string command = "uname -sr && echo " + zqhost::quote_arg("it's a $(test)");
    int rc = ZqProcess::system(command, out, err, 0, false);
    log.logMessage("zqdemo::main", 2, "Command [%s] returned [%d]", command.c_str(), rc);
    std::printf("command: %s\nresult: %d\noutput:\n%s", command.c_str(), rc, out.c_str());

    std::list<std::string> lines;
    zqpx_utils::popen("ls /", lines, 100);
    log.logMessage("zqdemo::main", 0, "Root holds [%zu] entries", lines.size());

    std::printf("log file: %s/%s\n", ZQPI_EventManager(0, 1).getLogFilesDirectory().c_str(),
                glfs_debug::sLogFileName.c_str());
    return rc == 0 ? 0 : 1;
}
