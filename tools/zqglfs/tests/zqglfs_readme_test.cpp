// The README's zqglfs examples are what the tool prints: each block marked
// "<!-- zqglfs example: NAME -->" holds "$ zqglfs ARGS" and then the
// output (standard output, then standard error), and is compared with a
// run of that command line over the scenario NAME, made of real gluster
// output.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/gluster10.h"
#include "zqglfs.h"
#include "zqglfs_run.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"

namespace {

using zqhost::testing::HostFakes;

struct Example {
    std::string name;
    std::vector<std::string> args;
    std::string output;
};

// Blocks indented by four blanks after their marker; the command line
// first ("$ zqglfs ARGS"), then what it printed.
std::vector<Example> readme_examples() {
    std::ifstream in(ZQ_README);
    EXPECT_TRUE(in.good()) << ZQ_README;
    std::vector<Example> examples;
    const std::string marker = "<!-- zqglfs example: ";
    Example* open = nullptr;
    bool started = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(marker, 0) == 0) {
            examples.push_back({line.substr(marker.size(), line.find(" -->") - marker.size()), {}, ""});
            open = &examples.back();
            started = false;
            continue;
        }
        if (!open) continue;
        if (line.empty() && !started) continue;
        if (line.rfind("    ", 0) != 0) {
            open = nullptr;
            continue;
        }
        const std::string text = line.substr(4);
        if (!started) {
            std::istringstream words(text);
            std::string word;
            words >> word;  // "$"
            words >> word;  // "zqglfs"
            while (words >> word) open->args.push_back(word);
            started = true;
        } else {
            open->output += text + "\n";
        }
    }
    return examples;
}

// The scenarios, each on real gluster output of the local pool.
const std::map<std::string, std::function<void(HostFakes&)>>& scenarios() {
    static const std::map<std::string, std::function<void(HostFakes&)>> all = {
        // node3's brick of vdisp killed; this node is node1.
        {"volume-info",
         [](HostFakes& fakes) {
             fakes.resolver.set_local("node1", "127.1.1.1");
             fakes.runner.on_exact("gluster volume info vdisp", gluster10::capture("volume_info_vdisp"));
             fakes.runner.on_exact("gluster volume status vdisp", gluster10::capture("volume_status_vdisp_brick_down"));
         }},
        // node3's brick of vrep killed, 10 entries pending on each other brick.
        {"heal-count-bricks",
         [](HostFakes& fakes) {
             fakes.runner.on_exact("gluster volume heal vrep statistics heal-count 2>&1",
                                   gluster10::capture_merged("heal_count_vrep_brick_down"));
         }},
        // glusterd stopped on this node.
        {"heal-count-glusterd-down",
         [](HostFakes& fakes) {
             fakes.runner.on_exact("gluster volume heal vrep statistics heal-count 2>&1",
                                   gluster10::capture_merged("glusterd_down_heal_count_vrep"));
             fakes.runner.on_exact("gluster volume heal vrep info",
                                   gluster10::capture("glusterd_down_volume_heal_vrep_info"));
         }},
        // A node whose iptables modules are loaded and firewalld not running.
        {"firewall-dry-run",
         [](HostFakes& fakes) {
             fakes.tables.module_list = fakes.dir.file("modules");
             std::ofstream(fakes.tables.module_list)
                 << "iptable_filter 16384 1 - Live 0x0\nip_tables 28672 1 - Live 0x0\n";
             fakes.runner.on_exact("firewall-cmd --state", zqhost::testing::ScriptedResponse{252, "not running\n", ""});
         }},
    };
    return all;
}

// The output as the README shows it: the default log directory, no
// blanks at the ends of lines (the library's iptables lines end in one).
std::string as_shown(std::string text) {
    const std::string here = zqhost::log_directory();
    for (size_t at = text.find(here); at != std::string::npos; at = text.find(here, at + 1)) {
        text.replace(at, here.size(), "/var/log/zqhost");
    }
    std::string shown;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        shown += line + "\n";
    }
    return shown;
}

TEST(ZqglfsReadme, ExamplesAreWhatTheToolPrints) {
    const std::vector<Example> examples = readme_examples();
    EXPECT_EQ(examples.size(), scenarios().size()) << "an example without its scenario, or one unused";
    for (const Example& example : examples) {
        const auto scenario = scenarios().find(example.name);
        ASSERT_NE(scenario, scenarios().end()) << "no scenario " << example.name;
        HostFakes fakes;
        scenario->second(fakes);
        const zqglfs_testing::Outcome outcome = zqglfs_testing::zqglfs_run(example.args);
        EXPECT_EQ(as_shown(outcome.out + outcome.err), example.output) << example.name << ":\n"
                                                                       << as_shown(outcome.out + outcome.err);
        EXPECT_TRUE(fakes.runner.unexpected_commands().empty()) << example.name;
    }
}

}  // namespace
