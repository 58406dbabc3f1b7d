// Runs a shell command on the node the test runs on and keeps what it left.
// Shared by the integration tests that drive gluster and the pool directly.
#pragma once

#include <string>

#include "zqhost/zq_process.h"

namespace pool_shell {

struct Shell {
    int rc;
    std::string out;
    std::string err;
};

inline Shell sh(const std::string& command) {
    Shell r;
    r.rc = ZqProcess::system(command, r.out, r.err, 0, false);
    return r;
}

}  // namespace pool_shell
