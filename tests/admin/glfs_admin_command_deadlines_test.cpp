// Each operation's commands run with the deadline of the kind the call site
// declared: with every deadline setting given a value of its own in the
// registry, the deadline a command reaches the runner with names its kind.
// (The command lines themselves are checked by each area's tests.)
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "glfs_admin.h"
#include "glfs_fw.h"
#include "glfs_volume.h"
#include "support/admin_test_support.h"
#include "zqhost/backend.h"
#include "zqhost/zq_exception.h"

namespace {

using zqhost::testing::ScriptedResponse;
using Deadlines = std::vector<std::pair<std::string, long>>;  // command line, seconds

// Answers through `inner` and notes each command with the deadline it was
// run or opened with (0: none).
class DeadlineRunner : public zqhost::ProcessRunner {
public:
    // Installs itself as the runner backend through scope_, so every command the operation runs
    // passes through note-taking before reaching `inner`. `inner` must outlive this object.
    explicit DeadlineRunner(zqhost::ProcessRunner& inner) : inner_(inner) {
        zqhost::HostBackends backends;
        backends.runner = this;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(backends);
    }

    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override {
        // An untimed run is noted with 0 seconds. A call site that runs without its deadline
        // therefore shows 0 and fails the comparison.
        noted_.emplace_back(command, 0);
        return inner_.run(command, out, err);
    }
    zqhost::RunResult run_timed(const std::string& command, std::string& out, std::string& err,
                                std::chrono::milliseconds timeout) override {
        // The timeout arrives in milliseconds and is noted in whole seconds, truncated: a registry
        // value of 13 reaches here as 13000 ms and is noted as 13.
        noted_.emplace_back(command, timeout.count() / 1000);
        return inner_.run_timed(command, out, err, timeout);
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& command) override {
        noted_.emplace_back(command, 0);
        return inner_.open_pipe(command);
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe_timed(const std::string& command,
                                                        std::chrono::milliseconds timeout) override {
        noted_.emplace_back(command, timeout.count() / 1000);
        return inner_.open_pipe_timed(command, timeout);
    }

    const Deadlines& noted() const { return noted_; }

private:
    zqhost::ProcessRunner& inner_;
    Deadlines noted_;
    // Declared last, so it is destroyed first. The runner is unhooked before noted_ and the inner
    // reference go away.
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

// The registry values, one per deadline setting.
constexpr long kGluster = 11;
// Each setting gets a distinct value from 11 to 15, so a noted deadline names the setting it came
// from. With two equal values, a command run under the wrong kind could pass unseen.
constexpr long kHealListing = 12;
constexpr long kService = 13;
constexpr long kNodeTool = 14;
constexpr long kLocal = 15;

// One operation to run. `expected` lists every command it should issue, in order, with the seconds
// of its deadline.
struct OperationCase {
    const char* name;
    std::function<void()> call;
    Deadlines expected;
};

TEST(CommandDeadlines, EachCallSiteRunsWithItsKindsDeadline) {
    // read_heal_statistics_count expects kHealListing, not kGluster, although its command is a
    // plain gluster one.
    const std::vector<OperationCase> cases = {
        {"start_glusterd: a service query, then a service change",
         [] { glfs_admin().start_glusterd(); },
         {{"service glusterd status", kService}, {"service glusterd start", kService}}},
        {"fix_gluster_volsize: a node script",
         [] { glfs_admin().fix_gluster_volsize(); },
         {{"/opt/tessellan/Spoolward/zqavahi.py fix_gluster_volsize", kNodeTool}}},
        {"ip_to_hname: a node-tool query",
         [] { glfs_admin().ip_to_hname("10.1.1.2"); },
         {{"/usr/local/bin/arch gethostname 10.1.1.2", kNodeTool}}},
        {"copy_file_to_remote_host: a node-tool change",
         [] { glfs_admin().copy_file_to_remote_host("/tmp/f", "node2"); },
         {{"/usr/local/bin/arch write-file node2 /tmp/f", kNodeTool}}},
        {"list_volumes: a gluster query read line by line",
         [] {
             // The names are discarded; list_volumes only needs a list to fill.
             std::list<std::string> names;
             glfs_admin().list_volumes(names);
         },
         {{"gluster volume list", kGluster}}},
        {"set_volume_property: a gluster change",
         [] { glfs_admin().set_volume_property("v", "nfs.disable", "on"); },
         {{"gluster volume set v nfs.disable on", kGluster}}},
        {"get_heal_info_count: a heal listing",
         [] { glfs_volume("v", "", GLFS_VOL_REPLICATE).get_heal_info_count(); },
         {{"gluster volume heal v info", kHealListing}}},
        {"read_heal_statistics_count: a heal read, under the listing's deadline",
         [] { glfs_volume("v", "", GLFS_VOL_REPLICATE).read_heal_statistics_count(); },
         {{"gluster volume heal v statistics heal-count 2>&1", kHealListing}}},
        {"detect_brick_daemons: a local query",
         [] { glfs_volume().detect_brick_daemons(); },
         {{"ps -ww -C glusterfsd -o uid=,pid=,args=", kLocal}}},
        {"get_extended_attribute: a local query",
         [] { glfs_admin().get_extended_attribute("trusted.gfid", "/ws/disk1/b1"); },
         {{"getfattr -n trusted.gfid /ws/disk1/b1 2>/dev/null | grep -v '^# file: ' | grep -F -e trusted.gfid= | "
           "cut -d '=' -f 2-",
           kLocal}}},
        {"is_firewalld_active: a local query",
         [] { glfs_fw_mgr().is_firewalld_active(); },
         {{"firewall-cmd --state", kLocal}}},
    };
    // Each case builds fresh fakes and a fresh registry, so neither commands nor settings carry
    // over from the case before.
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.name);
        admin_test::PoolFakes fakes;
        // All five settings are written before the call, so no command can fall back to a default
        // and still match by chance.
        fakes.registry->set("Spoolward", "nGlusterCommandTimeout", std::to_string(kGluster));
        fakes.registry->set("Spoolward", "nGlusterHealListingTimeout", std::to_string(kHealListing));
        fakes.registry->set("Spoolward", "nGlusterServiceTimeout", std::to_string(kService));
        fakes.registry->set("Spoolward", "nGlusterNodeToolTimeout", std::to_string(kNodeTool));
        fakes.registry->set("Spoolward", "nGlusterLocalCommandTimeout", std::to_string(kLocal));
        // Stopped, so that start_glusterd starts it.
        fakes.runner.on_exact("service glusterd status", ScriptedResponse{3, "", ""});
        // Every other command succeeds with empty output, so the operation goes on to issue the
        // rest of its commands.
        fakes.runner.set_default(ScriptedResponse{0, "", ""});
        // Created after the fakes and wrapping their runner. Its scope makes it the runner in
        // force during the call, and it is destroyed at the end of each pass, before the fakes.
        DeadlineRunner runner(fakes.runner);
        // What the operation makes of the empty answers does not matter here.
        try {
            c.call();
        } catch (const ZqException&) {
        }
        // Whole-vector equality checks count, order and deadline together. An extra, missing or
        // reordered command fails, and so does one run untimed.
        EXPECT_EQ(runner.noted(), c.expected);
    }
}

}  // namespace
