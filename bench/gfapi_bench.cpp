// glfs_file read/write and glfs_fs::stat against the raw libgfapi calls
// through the same table, on a real volume of the local pool (run on pool
// node 1: tools/pool/with-pool 3 -- build/gfapi_bench). Compare the pairs of
// one run; the "log_lines" counter shows that nothing reached the log sink
// (at the default level no level-1 trace is formatted). Connection set-up
// (construct to ready) is reported on its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "glfs_file.h"
#include "glfs_fs.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"

namespace {

// Volume name used both for the create-if-absent step in Setup and for every connection, including
// the ones BM_ConnectionSetUp builds.
const std::string kVolume = "zqbench";
const std::string kLibDir = "/tmp/zqbench-lib";
// Write loops seek back to 0 once the next block would pass this size, and read_file writes
// exactly this much; with 1 MiB blocks the 64th write ends at 64 MiB and the 65th check (64 + 1 >
// 64) rewinds.
constexpr long kWrapBytes = 64L << 20;  // files stay below 64 MiB

// Maps the runner's result to 0 on success and 1 otherwise; the runner is the real one, since
// Setup swaps only the tables.
int sh(const std::string& command) {
    std::string out, err;
    return zqhost::runner().run(command, out, err).ok() ? 0 : 1;
}

// The tables scope and sLibGfApi must both be in place before glfs_fs is constructed, because the
// connection loads libgfapi through them.
struct Setup {
    Setup() {
        ::mkdir(kLibDir.c_str(), 0755);
        ::unlink((kLibDir + "/libgfapi.so").c_str());
        ::symlink("/usr/lib/x86_64-linux-gnu/libgfapi.so.0", (kLibDir + "/libgfapi.so").c_str());
        // Only the tables are replaced: the gluster commands run for real.
        tables.library_directories = {kLibDir};
        zqhost::HostBackends b;
        b.tables = &tables;
        // Held in a member so the table override lasts as long as the static Setup, which is the
        // whole run.
        tables_scope = std::make_unique<zqhost::ScopedHostBackend>(b);
        sLibGfApi = kLibDir + "/libgfapi.so";
        // A failing info means the volume is absent; it is then created with one brick on node1
        // and started.
        if (sh("gluster volume info " + kVolume) != 0) {
            sh("gluster volume create " + kVolume + " node1:/ws/disk1/zqbench-brick");
            sh("gluster volume start " + kVolume);
        }
        fs = std::make_unique<glfs_fs>(kVolume, "node1", "tcp", 24007);
    }
    zqhost::testing::FixedTables tables;
    std::unique_ptr<zqhost::ScopedHostBackend> tables_scope;
    std::unique_ptr<glfs_fs> fs;
};

Setup& setup() {
    // Function-local static: whichever benchmark runs first pays for the link, the volume and the
    // connection, and later ones reuse them.
    static Setup s;
    return s;
}

// Counts what reaches the log sink while a benchmark runs.
struct LogCounter {
    // The sink is declared before the scope, so on destruction the scope ends first and the sink
    // is no longer installed when it goes away.
    LogCounter() {
        zqhost::HostBackends b;
        b.log = &sink;
        scope = std::make_unique<zqhost::ScopedHostBackend>(b);
    }
    zqhost::testing::CapturingLogSink sink;
    std::unique_ptr<zqhost::ScopedHostBackend> scope;
};

void BM_FileWrite(benchmark::State& state) {
    glfs_fs& fs = *setup().fs;
    std::string block(state.range(0), 'w');
    std::unique_ptr<glfs_file> f(fs.allocf());
    f->open("/bench-write-file", O_CREAT | O_RDWR | O_TRUNC, 0644);
    // Built after open, so lines logged while opening are not counted.
    LogCounter log;
    long pos = 0;
    for (auto _ : state) {
        // pos restarts from what seek returns, so the file never grows past kWrapBytes however
        // many iterations run.
        if (pos + state.range(0) > kWrapBytes) pos = f->seek(0, SEEK_SET);
        benchmark::DoNotOptimize(f->write(block.data(), block.size()));
        pos += state.range(0);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["log_lines"] = static_cast<double>(log.sink.lines().size());
}

void BM_RawWrite(benchmark::State& state) {
    glfs_fs& fs = *setup().fs;
    std::string block(state.range(0), 'w');
    glfs_fd_t* fd = lgf_fops.glfs_creat(fs.get_glfs(), "/bench-raw-write", O_CREAT | O_RDWR | O_TRUNC, 0644);
    long pos = 0;
    for (auto _ : state) {
        if (pos + state.range(0) > kWrapBytes) pos = lgf_fops.glfs_lseek(fd, 0, SEEK_SET);
        // Offset flags of 0, so each write lands at the descriptor's current position, as the
        // wrapper's does.
        benchmark::DoNotOptimize(lgf_fops.glfs_write(fd, block.data(), block.size(), 0));
        pos += state.range(0);
    }
    lgf_fops.glfs_close(fd);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A 64 MiB file to read from, written once.
const char* read_file() {
    // The lambda runs once per process: 64 writes of 1 MiB fill the 64 MiB file shared by the read
    // and stat benchmarks.
    static const char* path = [] {
        glfs_fd_t* fd = lgf_fops.glfs_creat(setup().fs->get_glfs(), "/bench-read", O_CREAT | O_RDWR | O_TRUNC, 0644);
        std::string block(1 << 20, 'r');
        for (long done = 0; done < kWrapBytes; done += block.size())
            lgf_fops.glfs_write(fd, block.data(), block.size(), 0);
        lgf_fops.glfs_close(fd);
        return "/bench-read";
    }();
    return path;
}

void BM_FileRead(benchmark::State& state) {
    glfs_fs& fs = *setup().fs;
    std::string block(state.range(0), '\0');
    std::unique_ptr<glfs_file> f(fs.allocf());
    f->open(read_file(), O_RDONLY, 0);
    LogCounter log;
    for (auto _ : state) {
        int n = f->read(block.data(), block.size());
        // A short read means the end of the file was reached, so the position rewinds to 0 and the
        // next read gets a full block again.
        if (n < static_cast<int>(block.size())) f->seek(0, SEEK_SET);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["log_lines"] = static_cast<double>(log.sink.lines().size());
}

void BM_RawRead(benchmark::State& state) {
    glfs_fs& fs = *setup().fs;
    std::string block(state.range(0), '\0');
    glfs_fd_t* fd = lgf_fops.glfs_open(fs.get_glfs(), read_file(), O_RDONLY);
    for (auto _ : state) {
        ssize_t n = lgf_fops.glfs_read(fd, block.data(), block.size(), 0);
        if (n < static_cast<ssize_t>(block.size())) lgf_fops.glfs_lseek(fd, 0, SEEK_SET);
        benchmark::DoNotOptimize(n);
    }
    lgf_fops.glfs_close(fd);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_FsStat(benchmark::State& state) {
    glfs_fs& fs = *setup().fs;
    const char* path = read_file();
    LogCounter log;
    struct stat st;
    for (auto _ : state) benchmark::DoNotOptimize(fs.stat(path, &st));
    state.counters["log_lines"] = static_cast<double>(log.sink.lines().size());
}

void BM_RawStat(benchmark::State& state) {
    glfs_fs& fs = *setup().fs;
    const char* path = read_file();
    struct stat st;
    for (auto _ : state) benchmark::DoNotOptimize(lgf_fops.glfs_stat(fs.get_glfs(), path, &st));
}

// Construct to ready; the ~12 s glfs_fini of each connection is not timed.
void BM_ConnectionSetUp(benchmark::State& state) {
    // Creates the volume and library link before the loop, so the first timed construction does
    // not include them.
    setup();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto fs = std::make_unique<glfs_fs>(kVolume, "node1", "tcp", 24007);
        auto end = std::chrono::steady_clock::now();
        if (!fs->is_valid()) state.SkipWithError("connection not ready");
        // With UseManualTime only this span counts, so the teardown done in the paused region
        // below does not enter the result.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        fs.reset();
        state.ResumeTiming();
    }
}

// Each pair runs back to back in the same run.
BENCHMARK(BM_FileWrite)->Arg(4096)->Arg(1 << 20)->MinTime(2.0);
BENCHMARK(BM_RawWrite)->Arg(4096)->Arg(1 << 20)->MinTime(2.0);
BENCHMARK(BM_FileRead)->Arg(4096)->Arg(1 << 20)->MinTime(2.0);
BENCHMARK(BM_RawRead)->Arg(4096)->Arg(1 << 20)->MinTime(2.0);
BENCHMARK(BM_FsStat)->MinTime(2.0);
BENCHMARK(BM_RawStat)->MinTime(2.0);
// Two iterations only, because each connection's teardown takes seconds even though it is not
// timed.
BENCHMARK(BM_ConnectionSetUp)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
