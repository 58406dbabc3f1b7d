// The host a fuzz target runs against: nothing of the machine is touched.
// Every command "prints" the input under test (exit 0), the registry is an
// in-memory map whose sZIVEFirewallConfig value is the input, log lines are
// dropped, sleeps return at once, no name resolves, and the node's tables
// point nowhere (no packet filter, no glusterd configuration).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zqhost/backend.h"
#include "zqhost/testing/instant_host.h"

namespace fuzzhost {

class Host {
public:
    // The text every command prints and the firewall record holds.
    void set_input(std::string input) {
        input_ = input;
        registry_.values.clear();
        registry_.values[{"Spoolward", "sZIVEFirewallConfig"}] = std::move(input);
    }
    std::string value(const std::string& section, const std::string& name) {
        std::string out;
        registry_.get(section, name, out);
        return out;
    }

    static Host& instance() {
        static Host host;
        return host;
    }

private:
    class Sleeper : public zqhost::Sleeper {
    public:
        void sleep_ms(unsigned int) override {}
    };

    class Resolver : public zqhost::NameResolver {
    public:
        int resolve(const std::string&, std::string&) override { return -1; }
        bool is_local(const std::string&) override { return false; }
        int local_host(std::string&, std::string&) override { return -1; }
    };

    class Tables : public zqhost::SystemTables {
    public:
        std::string mount_info_path() override { return "/nonexistent/zq-fuzz/mountinfo"; }
        std::string module_list_path() override { return "/nonexistent/zq-fuzz/modules"; }
        std::string sysfs_root() override { return "/nonexistent/zq-fuzz/sys"; }
        std::string mount_table_path() override { return "/nonexistent/zq-fuzz/mtab"; }
        std::vector<std::string> library_dirs() override { return {}; }
        std::string glusterd_vol_path() override { return ""; }
    };

    Host() {
        zqhost::HostBackends b;
        b.runner = &runner_;
        b.sleeper = &sleeper_;
        b.registry = &registry_;
        b.log = &log_;
        b.resolver = &resolver_;
        b.tables = &tables_;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(b);
    }

    std::string input_;
    zqhost::testing::InstantRunner runner_{[this](const std::string&) { return input_; }};
    Sleeper sleeper_;
    zqhost::testing::MemoryRegistry registry_;
    zqhost::testing::DiscardLogSink log_;
    Resolver resolver_;
    Tables tables_;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

}  // namespace fuzzhost
