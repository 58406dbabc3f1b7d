/*
 * Runs shell commands on the calling thread and keeps that thread inside a private network
 * namespace for the sandbox's lifetime. The constructor opens the current namespace, creates a
 * named one with ip netns add, opens its /run/netns entry and calls setns. It then checks that a
 * child shell reports the thread's own namespace link. Each failure records error_ and stops.
 * created_ tells the destructor whether to delete the namespace after moving back. host_snapshot
 * leaves the sandbox briefly and returns to it.
 */
#include "firewall/support/netns_sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fwtest {

// Reads the pipe in 4096-byte chunks until end of file. A popen failure yields an empty string,
// and the exit status from pclose is discarded.
std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string filter_snapshot() {
    return capture("iptables -S 2>&1; iptables -t nat -S 2>&1; nft list ruleset 2>/dev/null");
}

NetnsSandbox::NetnsSandbox() : name_("zqfwtest" + std::to_string(::getpid())) {
    host_fd_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (host_fd_ < 0) {
        error_ = std::string("cannot open the current network namespace: ") + std::strerror(errno);
        return;
    }
    // Because capture drops the exit status, "&& echo created" marks success in the output, and
    // 2>&1 puts ip's own error text into error_.
    std::string add = capture("ip netns add " + name_ + " 2>&1 && echo created");
    if (add.find("created") == std::string::npos) {
        error_ = "ip netns add failed: " + add;
        return;
    }
    created_ = true;
    sandbox_fd_ = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (sandbox_fd_ < 0) {
        error_ = std::string("cannot open the new namespace: ") + std::strerror(errno);
        return;
    }
    if (!enter(sandbox_fd_)) return;
    capture("ip link set lo up");
    // Make sure commands really run inside: a child's namespace must be ours.
    std::string child = capture("readlink /proc/self/ns/net");
    // The zeroed buffer and the returned length matter because readlink writes no terminating NUL.
    // thread-self is used because setns moved only this thread.
    char own[64] = {};
    ssize_t len = ::readlink("/proc/thread-self/ns/net", own, sizeof own - 1);
    if (len <= 0 || child.find(std::string(own, static_cast<size_t>(len))) == std::string::npos)
        error_ = "commands do not run inside the namespace (" + child + ")";
}

NetnsSandbox::~NetnsSandbox() {
    // Moves back to the original namespace before the sandbox is deleted, so the thread is never
    // left in a namespace that was removed.
    if (host_fd_ >= 0) enter(host_fd_);
    if (sandbox_fd_ >= 0) ::close(sandbox_fd_);
    if (created_) capture("ip netns del " + name_ + " 2>&1");
    if (host_fd_ >= 0) ::close(host_fd_);
}

bool NetnsSandbox::enter(int fd) {
    if (::setns(fd, CLONE_NEWNET) != 0) {
        error_ = std::string("setns failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Returns "unavailable" when the original namespace cannot be entered. Otherwise it re-enters the
// sandbox after taking the snapshot, so later commands still run inside.
std::string NetnsSandbox::host_snapshot() {
    if (host_fd_ < 0 || !enter(host_fd_)) return "unavailable";
    std::string snapshot = filter_snapshot();
    if (sandbox_fd_ >= 0) enter(sandbox_fd_);
    return snapshot;
}

}  // namespace fwtest
