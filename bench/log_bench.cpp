// The cost of a log call: one filtered out by level against an empty call,
// and one written line through glfs_debug -> EvDebug -> the file sink against
// spdlog's own rotating logger writing the same line, in the same run. The
// ratios are printed at the end from the medians of the repetitions.
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "glfs_debug.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"

namespace {

using zqhost::testing::HostFakes;
using zqhost::testing::TempDir;

constexpr const char* kTag = "glfs_volume::add_brick";
constexpr const char* kBrick = "node1:/ws/disk1/brick";
constexpr unsigned int kPort = 49152;
constexpr size_t kMiB = 1024 * 1024;

__attribute__((noinline)) void empty_call(const char* /*tag*/, int /*level*/, const char* /*format*/, const char* /*a*/,
                                          unsigned int /*b*/) {
    asm volatile("" ::: "memory");
}

void BM_EmptyCall(benchmark::State& state) {
    for (auto _ : state) empty_call(kTag, 1, "Brick [%s] port [%u]", kBrick, kPort);
}

void BM_FilteredLog(benchmark::State& state) {
    HostFakes fakes;  // level 0 from a throw-away registry
    glfs_debug log;
    for (auto _ : state) log.logMessage(kTag, 1, "Brick [%s] port [%u]", kBrick, kPort);
    if (!fakes.log.lines().empty()) state.SkipWithError("a filtered line was written");
}

// One directory for the whole run, so each benchmark keeps one open file;
// main removes it when the run is over.
std::unique_ptr<TempDir> g_bench_dir;

TempDir& bench_dir() {
    if (!g_bench_dir) g_bench_dir = std::make_unique<TempDir>();
    return *g_bench_dir;
}

void BM_GlfsDebugLine(benchmark::State& state) {
    HostFakes fakes;
    static std::unique_ptr<zqhost::LogSink> sink = zqhost::make_file_log_sink(bench_dir().path());
    zqhost::HostBackends backends;
    backends.log = sink.get();
    zqhost::ScopedHostBackend scope(backends);
    glfs_debug log;
    for (auto _ : state) log.logMessage(kTag, 0, "Brick [%s] port [%u]", kBrick, kPort);
}

// spdlog configured as our sink is (same pattern, same rotation); range(0)
// says whether it flushes every line as our sink does.
std::shared_ptr<spdlog::logger> spdlog_logger(bool flush_each_line) {
    static std::map<bool, std::shared_ptr<spdlog::logger>> loggers;
    auto& logger = loggers[flush_each_line];
    if (!logger) {
        std::string path = bench_dir().file(flush_each_line ? "spdlog_flush.log" : "spdlog_buffered.log");
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, 10 * kMiB, 10);
        logger = std::make_shared<spdlog::logger>("bench", sink);
        logger->set_pattern("[%Y-%m-%d %H:%M:%S.%f] [%P] [%t] %v");
        logger->set_level(spdlog::level::trace);
        if (flush_each_line) logger->flush_on(spdlog::level::trace);
    }
    return logger;
}

void BM_SpdlogLine(benchmark::State& state) {
    auto logger = spdlog_logger(state.range(0) != 0);
    for (auto _ : state) logger->info("[{}] [{}] Brick [{}] port [{}]", 0, kTag, kBrick, kPort);
}

BENCHMARK(BM_EmptyCall)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FilteredLog)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GlfsDebugLine)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SpdlogLine)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

// Prints the usual table, then the ratios of the medians.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.aggregate_name != "median") continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            median_ns_[name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("filtered glfs_debug call / empty call (time)", "BM_FilteredLog", "BM_EmptyCall");
        ratio("glfs_debug line throughput / spdlog flushing each line", "BM_SpdlogLine/1", "BM_GlfsDebugLine");
        ratio("glfs_debug line throughput / spdlog buffered (default)", "BM_SpdlogLine/0", "BM_GlfsDebugLine");
    }

private:
    void ratio(const char* what, const std::string& numerator, const std::string& denominator) {
        auto n = median_ns_.find(numerator);
        auto d = median_ns_.find(denominator);
        if (n == median_ns_.end() || d == median_ns_.end() || d->second.real <= 0 || d->second.cpu <= 0) return;
        // CPU time as well: on a loaded machine wall time mostly measures the others.
        std::printf("ratio %-58s real %.3f  cpu %.3f\n", what, n->second.real / d->second.real,
                    n->second.cpu / d->second.cpu);
    }

    struct Times {
        double real;
        double cpu;
    };
    std::map<std::string, Times> median_ns_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_bench_dir.reset();
    return 0;
}
