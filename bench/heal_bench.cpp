// Heal listing readers on a synthetic GlusterFS 10 listing of 1,000, 10,000
// and 100,000 entries (three bricks, paths and gfids, played back through
// the scripted runner's pipe) against bare line scans of the same bytes in
// the same run: through the same pipe (gets() into a 4096-byte buffer,
// counting lines) and over the bytes in memory. The ratios of the medians
// are printed at the end (reader throughput / line-scan throughput, target
// >= 0.25); growth shows in the ns-per-entry counter and the BigO line.
//
// With ZQ_HEAL_BENCH_VOLUME=<volume> set, run on pool node 1, it also times
// glfs_volume::set_heal_thread_count on that real volume and splits each
// call into listing, connection set-up, lock, option command, unlock and
// close, and glfs_fini, from the times of the library's own log lines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "glfs_fs.h"
#include "glfs_volume.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_process.h"

namespace {

const char* const kVolume = "vbench";
const std::string kListing = "gluster volume heal vbench info";

class DiscardSink : public zqhost::LogSink {
public:
    void write(const zqhost::LogRecord&) noexcept override {}
};

// Three bricks; `entries` split over the first two (the third is down), one
// in four a gfid, as a disperse volume lists them with a brick down.
std::string synthetic_listing(long entries) {
    std::string text;
    const long per_brick = entries / 2;
    char line[128];
    for (int brick = 1; brick <= 3; ++brick) {
        text += "Brick node" + std::to_string(brick) + ":/ws/disk1/vbench\n";
        if (brick == 3) {
            text += "Status: Transport endpoint is not connected\nNumber of entries: -\n\n";
            continue;
        }
        const long count = brick == 1 ? per_brick : entries - per_brick;
        for (long i = 0; i < count; ++i) {
            if (i % 4 == 3)
                std::snprintf(line, sizeof line, "<gfid:%08lx-72f2-4f42-b9a5-%012lx> \n", i, i * 7919);
            else
                std::snprintf(line, sizeof line, "/dir%03ld/file-%07ld \n", i % 1000, i);
            text += line;
        }
        text += "Status: Connected\nNumber of entries: " + std::to_string(count) + "\n\n";
    }
    return text;
}

// The host fakes answering the listing, quietly.
struct Listing {
    explicit Listing(long entries) : text(synthetic_listing(entries)) {
        fakes.runner.on_exact(kListing, zqhost::testing::ScriptedResponse{0, text, ""});
    }
    zqhost::testing::HostFakes fakes;
    std::string text;
    DiscardSink sink;
    zqhost::ScopedHostBackend scope{[this] {
        zqhost::HostBackends b;
        b.log = &sink;
        return b;
    }()};
};

// Times `step` on a listing of state.range(0) entries and reports bytes,
// entries and ns per entry alike for every run.
template <typename Step>
void on_listing(benchmark::State& state, Step step) {
    const Listing listing(state.range(0));
    for (auto _ : state) step(listing);
    state.SetBytesProcessed(state.iterations() * static_cast<long>(listing.text.size()));
    state.SetComplexityN(state.range(0));
    state.counters["ns_per_entry"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HealInfoCount(benchmark::State& state) {
    glfs_volume volume(kVolume, "", GLFS_VOL_DISPERSE);
    unsigned int count = 0;
    on_listing(state, [&](const Listing&) {
        count = volume.get_heal_info_count();
        benchmark::DoNotOptimize(count);
    });
    if (count != static_cast<unsigned int>(state.range(0))) state.SkipWithError("wrong count");
}

void BM_HealInfoBrick(benchmark::State& state) {
    glfs_volume volume(kVolume, "", GLFS_VOL_DISPERSE);
    std::size_t found = 0;
    on_listing(state, [&](const Listing&) {
        std::unordered_set<std::string> entries;
        volume.get_heal_info("node2:/ws/disk1/vbench", entries);
        found = entries.size();
        benchmark::DoNotOptimize(entries);
    });
    if (found != static_cast<std::size_t>(state.range(0) - state.range(0) / 2)) state.SkipWithError("wrong entries");
}

// The same command through the same pipe, each line only counted.
void BM_PipeLineScan(benchmark::State& state) {
    on_listing(state, [](const Listing&) {
        ZqPipeReader pipe(kListing);
        char buffer[4096];
        long lines = 0;
        while (pipe.gets(buffer, sizeof buffer) != nullptr) ++lines;
        benchmark::DoNotOptimize(lines);
    });
}

// The bytes in memory, each line end found.
void BM_MemoryLineScan(benchmark::State& state) {
    on_listing(state, [](const Listing& listing) {
        const char* const begin = listing.text.data();
        const char* const end = begin + listing.text.size();
        long lines = 0;
        for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p)
            ++lines;
        benchmark::DoNotOptimize(lines);
    });
}

// ---- set_heal_thread_count on the pool ------------------------------------------------

using Clock = std::chrono::steady_clock;

// Keeps the time of each log line.
class TimedSink : public zqhost::LogSink {
public:
    void write(const zqhost::LogRecord& record) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({Clock::now(), std::string(record.message)});
    }
    // Time of the first line beginning with `prefix`.
    Clock::time_point at(const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& l : lines_)
            if (l.second.rfind(prefix, 0) == 0) return l.first;
        return Clock::time_point{};
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

void BM_SetHealThreadCountOnPool(benchmark::State& state) {
    const char* volume_name = std::getenv("ZQ_HEAL_BENCH_VOLUME");
    // libgfapi from a private directory, the log at level 2 (the listing's
    // last line is a level-2 line), everything else real.
    const std::string lib_dir = "/tmp/zqhealbench-lib";
    std::string out, err;
    zqhost::runner().run(
        "mkdir -p " + lib_dir + " && ln -sf /usr/lib/x86_64-linux-gnu/libgfapi.so.0 " + lib_dir + "/libgfapi.so", out,
        err);
    zqhost::testing::FixedTables tables;
    tables.library_directories = {lib_dir};
    sLibGfApi = lib_dir + "/libgfapi.so";
    zqhost::testing::TempDir dir;
    auto registry = zqhost::make_sqlite_registry(dir.file("registry.db"));
    registry->set("Spoolward", "nGlusterFSDebugLevel", "2");
    TimedSink sink;
    zqhost::HostBackends b;
    b.tables = &tables;
    b.registry = registry.get();
    b.log = &sink;
    zqhost::ScopedHostBackend scope(b);

    const std::string v = volume_name;
    std::map<std::string, double> sums;
    const auto ms = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    for (auto _ : state) {
        glfs_volume volume(v, "", GLFS_VOL_DISPERSE);
        sink.clear();
        const auto start = Clock::now();
        const int rc = volume.set_heal_thread_count();
        const auto end = Clock::now();
        if (rc != 0) state.SkipWithError("set_heal_thread_count failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        const auto listed = sink.at("Volume [" + v + "] successfully executed command");
        const auto connecting = sink.at("Constructing new glfs_fs instance");
        const auto connected = sink.at("Succesfully constructed glfs_fs");
        const auto locked = sink.at("Acquired lock on global lock file");
        const auto setting = sink.at("Running gluster volume set");
        const auto set = sink.at("Heal count is");
        const auto finished = sink.at("glfs_fini suceeded");
        sums["listing_ms"] += ms(start, listed);
        sums["connect_ms"] += ms(connecting, connected);
        sums["lock_ms"] += ms(connected, locked);
        sums["option_ms"] += ms(setting, set);
        sums["unlock_close_fini_ms"] += ms(set, finished);
        sums["after_fini_ms"] += ms(finished, end);
    }
    for (const auto& [name, total] : sums) state.counters[name] = total / static_cast<double>(state.iterations());
}

// Prints the usual table, then the ratios of the medians.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.aggregate_name != "median") continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            median_[name] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (median_.empty()) return;  // only the pool benchmark ran
        std::printf("\nThroughput ratio (line scan time / reader time, CPU medians; target >= 0.25)\n");
        std::printf("%-10s %14s %14s %14s %14s\n", "entries", "count/pipe", "brick/pipe", "count/memory",
                    "brick/memory");
        for (const char* n : {"1000", "10000", "100000"}) {
            const std::string arg = std::string("/") + n;
            std::printf("%-10s %14.3f %14.3f %14.4f %14.4f\n", n,
                        ratio("BM_PipeLineScan" + arg, "BM_HealInfoCount" + arg),
                        ratio("BM_PipeLineScan" + arg, "BM_HealInfoBrick" + arg),
                        ratio("BM_MemoryLineScan" + arg, "BM_HealInfoCount" + arg),
                        ratio("BM_MemoryLineScan" + arg, "BM_HealInfoBrick" + arg));
        }
    }

private:
    double ratio(const std::string& baseline, const std::string& reader) const {
        const auto b = median_.find(baseline);
        const auto r = median_.find(reader);
        if (b == median_.end() || r == median_.end() || r->second <= 0) return 0;
        return b->second / r->second;
    }
    std::map<std::string, double> median_;
};

// Every listing benchmark runs on the same sizes, the same way.
void listing_sizes(benchmark::internal::Benchmark* b) {
    b->RangeMultiplier(10)
        ->Range(1000, 100000)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->Complexity(benchmark::oN)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_HealInfoCount)->Apply(listing_sizes);
BENCHMARK(BM_HealInfoBrick)->Apply(listing_sizes);
BENCHMARK(BM_PipeLineScan)->Apply(listing_sizes);
BENCHMARK(BM_MemoryLineScan)->Apply(listing_sizes);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (std::getenv("ZQ_HEAL_BENCH_VOLUME"))
        benchmark::RegisterBenchmark("BM_SetHealThreadCountOnPool", BM_SetHealThreadCountOnPool)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
