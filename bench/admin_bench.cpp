// glfs_admin readers against a bare line scan, and volume discovery on the
// local pool against bare `gluster volume info` runs.
//
// Parsing (no pool): extract_volume_info over a synthetic `gluster volume
// info` text, and parse_volume_config_file + extract_volume_map over a
// synthetic client volume file, each at 10 to 10,000 bricks (sets of 3;
// a remainder stays outside the sets), beside a
// memchr scan for line ends over the same bytes. The readers run as in
// production at log level 0 (lines formatted, then discarded by the sink)
// with the host registry a throw-away SQLite file; the command's output
// comes from the scripted runner and the 100 ms wait is recorded, not slept.
//
// Discovery (pool node 1 only, real host services): scan_volumes over 1, 5
// and 20 volumes beside a shell loop of as many `gluster volume info V`.
// The bench creates and deletes its own volumes zqbench-K (one brick each
// on node1); run it as
//   tools/pool/pool on 1 -- build/admin_bench --benchmark_filter=Pool
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <list>
#include <string>

#include "glfs_admin.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/testing/instant_host.h"
#include "zqhost/zq_process.h"

namespace {

struct Quiet {
    zqhost::testing::HostFakes fakes;
    zqhost::testing::DiscardLogSink sink;
    zqhost::ScopedHostBackend scope{[this] {
        zqhost::HostBackends b;
        b.log = &sink;
        return b;
    }()};
};

// What the readers cost when a registry read is all but free.
struct QuietInMemory : Quiet {
    zqhost::testing::MemoryRegistry memory;
    zqhost::ScopedHostBackend memory_scope{[this] {
        zqhost::HostBackends b;
        b.registry = &memory;
        return b;
    }()};
};

// `gluster volume info` of a distributed-disperse volume of `bricks` bricks
// (sets of 3) over nodes node1..node3, with options reconfigured.
std::string volume_info_text(long bricks) {
    std::string text =
        " \nVolume Name: vbench\nType: Distributed-Disperse\n"
        "Volume ID: 4b2944db-fb5d-4246-8dc0-bcb8d7b6a313\nStatus: Started\nSnapshot Count: 0\n"
        "Number of Bricks: " +
        std::to_string(bricks / 3) + " x (2 + 1) = " + std::to_string(bricks) + "\nTransport-type: tcp\nBricks:\n";
    for (long i = 0; i < bricks; ++i)
        text += "Brick" + std::to_string(i + 1) + ": node" + std::to_string(i % 3 + 1) + ":/ws/disk1/vbench-" +
                std::to_string(i / 3 + 1) + "\n";
    return text +
           "Options Reconfigured:\nauth.allow: node1,node2,node3\nperformance.cache-size: 256MB\n"
           "storage.fips-mode-rchecksum: on\ntransport.address-family: inet\nnfs.disable: on\n";
}

// The client volume file GlusterFS writes for the same volume.
std::string volume_file_text(long bricks) {
    std::string text;
    for (long i = 0; i < bricks; ++i) {
        text += "volume vbench-client-" + std::to_string(i) +
                "\n    type protocol/client\n    option send-gids true\n    option strict-locks off\n"
                "    option transport.socket.keepalive-count 9\n    option transport.socket.keepalive-interval 2\n"
                "    option transport.socket.keepalive-time 20\n    option transport.tcp-user-timeout 0\n"
                "    option transport.socket.ssl-enabled off\n"
                "    option password 70f9927a-2cb4-4fe7-9a5f-62b5a0a3f625\n"
                "    option username 2b05d1c9-4cbb-455e-ab3f-044bf1262414\n"
                "    option transport.address-family inet\n    option transport-type tcp\n"
                "    option remote-subvolume /ws/disk1/vbench-" +
                std::to_string(i / 3 + 1) + "\n    option remote-host node" + std::to_string(i % 3 + 1) +
                "\n    option ping-timeout 42\nend-volume\n\n";
    }
    std::string sets;
    for (long s = 0; s < bricks / 3; ++s) {
        text += "volume vbench-disperse-" + std::to_string(s) +
                "\n    type cluster/disperse\n    option redundancy 1\n    subvolumes";
        for (long c = 0; c < 3; ++c) text += " vbench-client-" + std::to_string(s * 3 + c);
        text += "\nend-volume\n\n";
        sets += " vbench-disperse-" + std::to_string(s);
    }
    text += "volume vbench-dht\n    type cluster/distribute\n    option lock-migration off\n    subvolumes" + sets +
            "\nend-volume\n\n";
    const char* const stack[] = {"utime", "write-behind", "open-behind", "quick-read", "md-cache", "io-threads"};
    std::string below = "vbench-dht";
    for (const char* xlator : stack) {
        text += std::string("volume vbench-") + xlator + "\n    type performance/" + xlator + "\n    subvolumes " +
                below + "\nend-volume\n\n";
        below = std::string("vbench-") + xlator;
    }
    return text + "volume vbench\n    type debug/io-stats\n    option log-level INFO\n    subvolumes " + below +
           "\nend-volume\n";
}

long count_lines(const std::string& text) {
    long lines = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++lines;
        p = static_cast<const char*>(nl) + 1;
    }
    return lines;
}

void line_scan(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(count_lines(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

void BM_info_line_scan(benchmark::State& state) {
    line_scan(state, volume_info_text(state.range(0)));
}

template <class Host>
void extract_volume_info_with(benchmark::State& state) {
    Host quiet;
    const std::string text = volume_info_text(state.range(0));
    quiet.fakes.runner.on_exact("gluster volume info vbench", zqhost::testing::ScriptedResponse{0, text, ""});
    glfs_admin admin;
    for (auto _ : state) {
        glfs_volume volume;
        if (admin.extract_volume_info("vbench", volume, false) != 0) state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(volume);
        state.PauseTiming();
        quiet.fakes.runner.clear_commands();
        quiet.fakes.sleeper.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

void BM_extract_volume_info(benchmark::State& state) {
    extract_volume_info_with<Quiet>(state);
}

void BM_extract_volume_info_registry_in_memory(benchmark::State& state) {
    extract_volume_info_with<QuietInMemory>(state);
}

// The volume model's share of the above: the brick records alone (each
// reads the log level from the registry when it is built and when the
// volume copies it).
void BM_brick_records_only(benchmark::State& state) {
    Quiet quiet;
    const long bricks = state.range(0);
    for (auto _ : state) {
        glfs_volume volume;
        for (long i = 0; i < bricks; ++i) {
            glfs_brick brick("node" + std::to_string(i % 3 + 1), "/ws/disk1/vbench-" + std::to_string(i / 3 + 1));
            volume.add_brick(brick, false, false);
        }
        benchmark::DoNotOptimize(volume);
    }
    state.SetComplexityN(bricks);
}

void BM_volfile_line_scan(benchmark::State& state) {
    line_scan(state, volume_file_text(state.range(0)));
}

void BM_parse_volume_file_and_map(benchmark::State& state) {
    Quiet quiet;
    const std::string text = volume_file_text(state.range(0));
    const std::string path = quiet.fakes.dir.file("trusted-vbench.tcp-fuse.vol");
    std::ofstream(path, std::ios::binary) << text;
    std::size_t sets = 0;
    for (auto _ : state) {
        // A parse keeps the sections it read before, so each round starts
        // from a fresh object; the map is built from the sections just read
        // (the daemon's own copy of the file does not exist here).
        glfs_admin admin;
        admin.parse_volume_config_file(path);
        glfs_volume record;
        if (admin.extract_volume_map("vbench", record) != 0) state.SkipWithError("no map");
        std::list<glfs_subvol> map;
        record.get_volume_map(map);
        sets = map.size();
        benchmark::DoNotOptimize(map);
    }
    state.counters["sets"] = static_cast<double>(sets);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

// The parser's share of the above: the sections only, no map.
void BM_parse_volume_file_only(benchmark::State& state) {
    Quiet quiet;
    const std::string text = volume_file_text(state.range(0));
    const std::string path = quiet.fakes.dir.file("trusted-vbench.tcp-fuse.vol");
    std::ofstream(path, std::ios::binary) << text;
    for (auto _ : state) {
        glfs_admin admin;
        admin.parse_volume_config_file(path);
        benchmark::DoNotOptimize(admin.xlators);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_info_line_scan)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);
BENCHMARK(BM_extract_volume_info)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);
BENCHMARK(BM_extract_volume_info_registry_in_memory)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);
BENCHMARK(BM_brick_records_only)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);
BENCHMARK(BM_volfile_line_scan)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);
BENCHMARK(BM_parse_volume_file_and_map)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);
BENCHMARK(BM_parse_volume_file_only)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);

// ---- discovery on the pool ---------------------------------------------------------

int run(const std::string& command) {
    std::string out;
    std::string err;
    return ZqProcess::system(command, out, err, 0, false);
}

std::string bench_volume(long k) {
    return "zqbench-" + std::to_string(k);
}

// Makes the pool hold exactly the volumes zqbench-1..count and nothing
// else; false when this is not a pool node or another volume is present.
bool pool_with_volumes(long count) {
    std::string out;
    std::string err;
    if (ZqProcess::system("gluster volume list", out, err, 0, false) != 0) return false;
    long present = 0;
    for (std::size_t at = 0; (at = out.find("zqbench-", at)) != std::string::npos; ++at) ++present;
    if (count_lines(out) != present) return false;
    for (long k = present; k > count; --k) {
        run("gluster --mode=script volume delete " + bench_volume(k));
        run("rm -rf /ws/disk1/" + bench_volume(k));
    }
    for (long k = present + 1; k <= count; ++k)
        if (run("gluster volume create " + bench_volume(k) + " node1:/ws/disk1/" + bench_volume(k)) != 0) return false;
    return true;
}

void BM_Pool_scan_volumes(benchmark::State& state) {
    if (!pool_with_volumes(state.range(0))) {
        state.SkipWithError("needs pool node 1 without other volumes");
        return;
    }
    glfs_admin admin;
    for (auto _ : state) {
        admin.scan_volumes(false);
        if (admin.volumes.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("scan incomplete");
    }
}

void BM_Pool_bare_info_loop(benchmark::State& state) {
    if (!pool_with_volumes(state.range(0))) {
        state.SkipWithError("needs pool node 1 without other volumes");
        return;
    }
    std::string names;
    for (long k = 1; k <= state.range(0); ++k) names += " " + bench_volume(k);
    const std::string loop = "for v in" + names + "; do gluster volume info $v >/dev/null; done";
    for (auto _ : state)
        if (run(loop) != 0) state.SkipWithError("loop failed");
}

// One `gluster` run and one 100 ms wait, the two costs a scan adds up.
void BM_Pool_one_volume_list(benchmark::State& state) {
    if (!pool_with_volumes(1)) {
        state.SkipWithError("needs pool node 1 without other volumes");
        return;
    }
    for (auto _ : state) run("gluster volume list >/dev/null");
}

BENCHMARK(BM_Pool_scan_volumes)->Arg(1)->Arg(5)->Arg(20)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pool_bare_info_loop)->Arg(1)->Arg(5)->Arg(20)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pool_one_volume_list)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Leaves no bench volume behind.
struct Cleanup {
    ~Cleanup() {
        std::string out;
        std::string err;
        if (ZqProcess::system("gluster volume list", out, err, 0, false) != 0) return;
        for (long k = 1; k <= 20; ++k)
            if (out.find(bench_volume(k) + "\n") != std::string::npos) {
                run("gluster --mode=script volume delete " + bench_volume(k));
                run("rm -rf /ws/disk1/" + bench_volume(k));
            }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Cleanup cleanup;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
