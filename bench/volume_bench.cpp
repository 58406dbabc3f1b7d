// Node-balanced brick ordering and descriptor decoding at 10, 1,000 and
// 100,000 bricks over 3, 10 and 100 hosts. Google Benchmark fits the growth
// per host count (BigO/RMS lines); it must be no worse than N log N.
//
// The log sink discards lines (they are still formatted, as in production,
// since the steps log at level 0); the registry is a throw-away file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <list>
#include <string>

#include "glfs_volume.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"

namespace {

class DiscardSink : public zqhost::LogSink {
public:
    void write(const zqhost::LogRecord&) noexcept override {}
};

struct Quiet {
    zqhost::testing::HostFakes fakes;
    DiscardSink sink;
    zqhost::ScopedHostBackend scope{[this] {
        zqhost::HostBackends b;
        b.log = &sink;
        return b;
    }()};
};

// `count` bricks spread round-robin over `hosts` hosts, listed host by host
// (the order callers usually give) so the ordering has real work to do.
std::list<glfs_brick> make_bricks(long count, long hosts) {
    std::list<glfs_brick> bricks;
    const long per_host = (count + hosts - 1) / hosts;
    long made = 0;
    for (long h = 0; h < hosts && made < count; ++h)
        for (long i = 0; i < per_host && made < count; ++i, ++made)
            bricks.emplace_back("node" + std::to_string(h), "/ws/disk" + std::to_string(i) + "/brick");
    return bricks;
}

void BM_create_sorted_brick_list(benchmark::State& state, long max_hosts) {
    Quiet quiet;
    const long count = state.range(0);
    const long hosts = std::min(max_hosts, count);
    std::list<glfs_brick> bricks = make_bricks(count, hosts);
    glfs_volume volume("benchvol", "", GLFS_VOL_DISPERSE);
    volume.set_dispersion_factor(3);
    volume.set_redundancy_factor(1);
    std::size_t length = 0;
    for (auto _ : state) {
        std::string list = volume.create_sorted_brick_list(bricks);
        length = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["hosts"] = static_cast<double>(hosts);
    state.counters["text_bytes"] = static_cast<double>(length);
    state.SetComplexityN(count);
}

// Baseline: the bricks written out in input order, as the distribute and
// replicate creates do, to put the ordering's cost in proportion.
void BM_plain_brick_list(benchmark::State& state) {
    Quiet quiet;
    const long count = state.range(0);
    std::list<glfs_brick> bricks = make_bricks(count, std::min(3L, count));
    for (auto _ : state) {
        std::string list;
        for (const auto& b : bricks) {
            list += ' ';
            list += b.get_brick_path();
        }
        benchmark::DoNotOptimize(list);
    }
    state.SetComplexityN(count);
}

void BM_extract_volume_factors(benchmark::State& state) {
    Quiet quiet;
    const long count = state.range(0);
    // A volume of `count` bricks in sets of 2 + 1, as gluster prints it.
    const std::string desc = std::to_string(std::max(1L, count / 3)) + " x (2 + 1) = " + std::to_string(count);
    glfs_volume volume("benchvol", "", GLFS_VOL_DISTRIBUTED_DISPERSE);
    volume.set_brick_count_desc(desc);
    for (auto _ : state) {
        benchmark::DoNotOptimize(volume.extract_volume_factors());
    }
    state.SetComplexityN(count);
}

}  // namespace

BENCHMARK_CAPTURE(BM_create_sorted_brick_list, hosts3, 3L)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_create_sorted_brick_list, hosts10, 10L)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_create_sorted_brick_list, hosts100, 100L)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_brick_list)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_extract_volume_factors)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
