// Preparing k new nodes (glfs_admin::process_new_nodes) for k = 3, 10 and
// 30, through the host seam with a runner that answers every command at
// once: the library's own cost per command it issues, against one bare
// ZqProcess::system("true") on the real runner (what a single node-tool
// call costs at the very least before the tool does anything).
//
// The registry is in memory and holds the pool/management name map of the
// k nodes (every name conversion reads it), the log sink discards lines
// (they are still formatted), and this node is n1. The peer-file requests
// write the real command file: when the process may, it runs in a private
// mount namespace with its own /tmp so that the machine's is not touched.
//
// The run ends with a table: commands per call against k*(k-1), library
// time per command, and its ratio to system("true").
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "glfs_admin.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/testing/instant_host.h"
#include "zqhost/zq_process.h"

namespace {

// The address for name2ip, no peers for the peer listing, no output for
// everything else.
std::string answer(const std::string& command) {
    if (command.find(" name2ip ") != std::string::npos) return "10.0.0.1\n";
    if (command == "gluster peer status") return "Number of Peers: 0\n";
    return "";
}

void BM_ProcessNewNodes(benchmark::State& state) {
    const long k = state.range(0);
    zqhost::testing::InstantRunner runner(answer);
    zqhost::testing::MemoryRegistry registry;
    zqhost::testing::DiscardLogSink sink;
    zqhost::testing::FakeResolver resolver;
    resolver.set_local("n1", "10.0.0.1");
    std::string nodes;
    std::string name_map;
    for (long i = 1; i <= k; ++i) {
        const std::string name = "n" + std::to_string(i);
        nodes += (i > 1 ? "," : "") + name;
        name_map += (i > 1 ? "," : "") + name + "=" + name + "-dp";
    }
    registry.set("Host", "sNodeNameMap", name_map);
    zqhost::HostBackends backends;
    backends.runner = &runner;
    backends.registry = &registry;
    backends.log = &sink;
    backends.resolver = &resolver;
    zqhost::ScopedHostBackend scope(backends);

    glfs_admin admin;
    for (auto _ : state) benchmark::DoNotOptimize(admin.process_new_nodes(nodes));

    const double per_call = static_cast<double>(runner.commands()) / static_cast<double>(state.iterations());
    state.counters["commands"] = per_call;
    state.counters["k(k-1)"] = static_cast<double>(k * (k - 1));
    state.counters["per_command"] = benchmark::Counter(static_cast<double>(runner.commands()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SystemTrue(benchmark::State& state) {
    std::string out, err;
    for (auto _ : state)
        if (ZqProcess::system("true", out, err, 0, false) != 0) state.SkipWithError("true failed");
}

BENCHMARK(BM_ProcessNewNodes)->Arg(3)->Arg(10)->Arg(30)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemTrue)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Keeps what the closing table needs.
class TableReporter : public benchmark::ConsoleReporter {
public:
    TableReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            Row row;
            row.seconds_per_iteration = run.GetAdjustedRealTime() / 1e6;  // microseconds -> seconds
            if (auto it = run.counters.find("commands"); it != run.counters.end()) row.commands = it->second.value;
            rows_[run.run_name.function_name + "/" + run.run_name.args] = row;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_table() {
        const double system_true = rows_["BM_SystemTrue/"].seconds_per_iteration;
        std::printf("\n%4s %10s %8s %14s %18s %22s\n", "k", "commands", "k(k-1)", "call (ms)", "library/command (us)",
                    "ratio to system(true)");
        for (long k : {3, 10, 30}) {
            const Row& row = rows_["BM_ProcessNewNodes/" + std::to_string(k)];
            const double per_command = row.commands > 0 ? row.seconds_per_iteration / row.commands : 0;
            std::printf("%4ld %10.0f %8ld %14.3f %18.2f %22.4f\n", k, row.commands, k * (k - 1),
                        row.seconds_per_iteration * 1e3, per_command * 1e6,
                        system_true > 0 ? per_command / system_true : 0.0);
        }
        std::printf("system(\"true\"): %.1f us per call\n", system_true * 1e6);
    }

private:
    struct Row {
        double seconds_per_iteration = 0;
        double commands = 0;
    };
    std::map<std::string, Row> rows_;
};

// A /tmp of this process's own for the command files, when it may have one.
void private_tmp() {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("zqbench", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        std::fprintf(stderr, "note: no private /tmp; the command files are written to /tmp\n");
}

}  // namespace

int main(int argc, char** argv) {
    private_tmp();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table();
    benchmark::Shutdown();
    return 0;
}
