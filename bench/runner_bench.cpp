// The runner against a bare posix_spawn + waitpid of the same shell, then
// both again with the parent holding 4 GiB of touched memory (fork + exec
// shown beside them for contrast: it copies the page tables, spawn does
// not). Wall time: the work happens in the child.
//
// The run ends with the ratios: runner / bare spawn (target <= 1.1) and
// runner with 4 GiB held / runner (target <= 1.1).
#include <errno.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zqhost/zq_process.h"

extern char** environ;

namespace {

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void bare_spawn(benchmark::State& state) {
    char sh[] = "sh";
    char dash_c[] = "-c";
    char command[] = "true";
    char* argv[] = {sh, dash_c, command, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("posix_spawn failed");
        return;
    }
    benchmark::DoNotOptimize(wait_for(pid));
}

void runner_system(benchmark::State& state) {
    std::string out, err;
    if (ZqProcess::system("true", out, err, 0, false) != 0) state.SkipWithError("true failed");
}

void fork_exec(benchmark::State& state) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", "true", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        state.SkipWithError("fork failed");
        return;
    }
    benchmark::DoNotOptimize(wait_for(pid));
}

// 4 GiB of written memory, held by the parent for one run of a benchmark
// with arg 4. Mapping it per run (rather than once for the whole program)
// lets runs with and without it interleave, so load from elsewhere on the
// machine falls on both alike.
constexpr size_t kBigSize = size_t{4} << 30;
void* g_big = nullptr;

void map_big_memory(const benchmark::State& state) {
    if (state.range(0) != 4) return;
    void* p = mmap(nullptr, kBigSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "could not map 4 GiB\n");
        return;
    }
    std::memset(p, 0x5a, kBigSize);
    g_big = p;
}

void unmap_big_memory(const benchmark::State&) {
    if (g_big) munmap(g_big, kBigSize);
    g_big = nullptr;
}

void BM_BareSpawn(benchmark::State& state) {
    for (auto _ : state) bare_spawn(state);
}

void BM_RunnerSystem(benchmark::State& state) {
    for (auto _ : state) runner_system(state);
}

void BM_ForkExec(benchmark::State& state) {
    for (auto _ : state) fork_exec(state);
}

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// Fixed iteration counts: one setup (one 4 GiB memset) per repetition.
// Besides the median, the fastest repetition is kept: on a machine shared
// with other work it is the steadier estimate of the cost itself.
void spawn_settings(benchmark::internal::Benchmark* b, int iterations, int repetitions) {
    b->Setup(map_big_memory)
        ->Teardown(unmap_big_memory)
        ->UseRealTime()
        ->Iterations(iterations)
        ->Repetitions(repetitions)
        ->ComputeStatistics("min", fastest)
        ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_BareSpawn)->Arg(0)->Arg(4)->Apply([](auto* b) { spawn_settings(b, 100, 15); });
BENCHMARK(BM_RunnerSystem)->Arg(0)->Arg(4)->Apply([](auto* b) { spawn_settings(b, 100, 15); });
BENCHMARK(BM_ForkExec)->Arg(4)->Apply([](auto* b) { spawn_settings(b, 5, 3); });

// Keeps the median and fastest wall time of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median" || run.aggregate_name == "min")
                times_[run.aggregate_name][run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio(const char* what, const std::string& a, const std::string& b) {
        auto ratio = [&](const char* stat) {
            double x = times_[stat][a], y = times_[stat][b];
            return (x > 0 && y > 0) ? x / y : 0.0;
        };
        std::printf("%-44s %-18s / %-16s median %.3f  fastest %.3f\n", what, a.c_str(), b.c_str(), ratio("median"),
                    ratio("min"));
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Repetitions of all the benchmarks are interleaved at random.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios (wall time):\n");
    reporter.print_ratio("runner vs bare spawn (target <= 1.1)", "BM_RunnerSystem/0", "BM_BareSpawn/0");
    reporter.print_ratio("runner vs bare spawn, 4 GiB held", "BM_RunnerSystem/4", "BM_BareSpawn/4");
    reporter.print_ratio("runner, 4 GiB held vs small (target <= 1.1)", "BM_RunnerSystem/4", "BM_RunnerSystem/0");
    reporter.print_ratio("bare spawn, 4 GiB held vs small", "BM_BareSpawn/4", "BM_BareSpawn/0");
    reporter.print_ratio("fork+exec vs runner, 4 GiB held", "BM_ForkExec/4", "BM_RunnerSystem/4");
    return 0;
}
