// A private network namespace for tests that touch a real packet filter.
// The constructor creates the namespace with `ip netns add` and moves the
// calling thread into it, so every command that thread starts afterwards
// (through the host runner or popen) sees only the namespace's own
// interfaces and rules. The destructor moves the thread back and deletes
// the namespace. Use it from the test's main thread only.
#pragma once

#include <string>

namespace fwtest {

// Standard output of `command` run through /bin/sh on the calling thread.
std::string capture(const std::string& command);

// Everything the node's packet filter holds, as text to compare: the
// iptables filter and nat tables and the nftables rule set.
std::string filter_snapshot();

class NetnsSandbox {
public:
    NetnsSandbox();
    ~NetnsSandbox();
    NetnsSandbox(const NetnsSandbox&) = delete;
    NetnsSandbox& operator=(const NetnsSandbox&) = delete;

    // Empty when the namespace is in force; otherwise why it is not.
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    // filter_snapshot() of the namespace the thread came from, taken by
    // stepping out of the sandbox for the moment.
    std::string host_snapshot();

private:
    bool enter(int fd);

    std::string name_;
    std::string error_;
    int host_fd_ = -1;
    int sandbox_fd_ = -1;
    bool created_ = false;
};

}  // namespace fwtest
