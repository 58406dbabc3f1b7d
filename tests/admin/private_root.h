// Runs part of a test in a child process whose root directory is a fresh,
// empty tmpfs in a private mount namespace, so that code using fixed node
// paths (/tmp/zqavahi_command, /var/lib/glusterd, /ws/ddb, an archive
// unpacked over "/") can be run for real without touching this machine.
// The child has only the directories it is given; it runs no program (the
// tests script every command), and its test failures are printed there and
// make it exit 1.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "zqhost/testing/fakes.h"

namespace private_root {

// run()'s result when the namespace or the root could not be made (not
// root, no mount namespaces): the caller skips.
constexpr int kUnavailable = 77;

inline bool make_dirs(const std::string& path) {
    for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Runs `body` in a child whose "/" holds only /tmp and `dirs` (absolute
// paths, made with their parents). 0 when the body raised no test failure, 1 when it
// did, kUnavailable, or 128 + signal when the child died.
inline int run(const std::vector<std::string>& dirs, const std::function<void()>& body) {
    zqhost::testing::TempDir mount_point;
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return kUnavailable;
    if (pid == 0) {
        const std::string root = mount_point.path();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("zqroot", root.c_str(), "tmpfs", 0, "mode=0755") != 0)
            ::_exit(kUnavailable);
        if (!make_dirs(root + "/tmp")) ::_exit(kUnavailable);
        for (const std::string& dir : dirs)
            if (!make_dirs(root + dir)) ::_exit(kUnavailable);
        if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) ::_exit(kUnavailable);
        // Nothing may leave the body: gtest would go on running the other
        // tests in this child.
        bool failed = false;
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "exception in the private root: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "exception in the private root";
        }
        failed = ::testing::Test::HasFailure();
        std::cout.flush();
        std::fflush(nullptr);
        ::_exit(failed ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `body` in a private root and expects it to pass; false when no
// private root can be made here (the caller skips).
inline bool ran_in_private_root(const std::vector<std::string>& dirs, const std::function<void()>& body) {
    const int rc = run(dirs, body);
    if (rc == kUnavailable) return false;
    EXPECT_EQ(rc, 0) << "the checks in the private root failed (see above)";
    return true;
}

// The skip message when ran_in_private_root() could not run.
inline const char* const kNoPrivateRoot = "no private mount namespace here (needs root)";

}  // namespace private_root
