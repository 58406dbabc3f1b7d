// The host a fuzz target runs against: nothing of the machine is touched.
// Every command "prints" the input under test (exit 0), the registry is an
// in-memory map whose sZIVEFirewallConfig value is the input, log lines are
// dropped, sleeps return at once, no name resolves, and the node's tables
// point nowhere (no packet filter, no glusterd configuration).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zqhost/backend.h"

namespace fuzzhost {

class Host {
public:
    // The text every command prints and the firewall record holds.
    void set_input(std::string input) {
        runner_.output = input;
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
    class Pipe : public zqhost::PipeStream {
    public:
        explicit Pipe(std::string text) : text_(std::move(text)) {}
        char* gets(char* buffer, int size) override {
            if (at_ >= text_.size() || size <= 1) return nullptr;
            int n = 0;
            while (n < size - 1 && at_ < text_.size()) {
                const char c = text_[at_++];
                buffer[n++] = c;
                if (c == '\n') break;
            }
            buffer[n] = '\0';
            return buffer;
        }
        int close() override { return 0; }

    private:
        std::string text_;
        std::string::size_type at_ = 0;
    };

    class Runner : public zqhost::ProcessRunner {
    public:
        zqhost::RunResult run(const std::string&, std::string& out, std::string& err) override {
            out = output;
            err.clear();
            return {zqhost::ExitKind::exited, 0};
        }
        std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string&) override {
            return std::make_unique<Pipe>(output);
        }
        std::string output;
    };

    class Registry : public zqhost::RegistryStore {
    public:
        bool get(const std::string& section, const std::string& name, std::string& value) override {
            const auto it = values.find({section, name});
            if (it == values.end()) return false;
            value = it->second;
            return true;
        }
        bool set(const std::string& section, const std::string& name, const std::string& value) override {
            values[{section, name}] = value;
            return true;
        }
        bool remove(const std::string& section, const std::string& name) override {
            return values.erase({section, name}) != 0;
        }
        std::vector<zqhost::RegistryEntry> list(const std::string&) override { return {}; }
        std::map<std::pair<std::string, std::string>, std::string> values;
    };

    class Log : public zqhost::LogSink {
    public:
        void write(const zqhost::LogRecord&) noexcept override {}
    };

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

    Runner runner_;
    Sleeper sleeper_;
    Registry registry_;
    Log log_;
    Resolver resolver_;
    Tables tables_;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

}  // namespace fuzzhost
