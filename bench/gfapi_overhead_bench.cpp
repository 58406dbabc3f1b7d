// The cost glfs_file and glfs_fs add to a libgfapi call, measured against
// the in-memory fake libgfapi of the unit tests so that no volume I/O hides
// it: glfs_file::write/read and glfs_fs::stat beside the same calls made
// raw through lgf_fops, on the same connection. The fake does the same work
// for both (a mutex, one line in its call record, a memcpy), so the
// difference of a pair is the wrapper's own cost.
//
// The log stays at the default level 0: no level-1 trace is formatted, and
// the "log_lines" counter shows what reached the capturing sink anyway.
//
// The run ends with a table per pair: throughput ratio (raw time / wrapper
// time, target >= 0.99) and added ns per call (wrapper - raw, target
// <= 100), from the medians and from the fastest repetition.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "glfs_file.h"
#include "glfs_fs.h"
#include "zqhost/testing/fakes.h"

namespace {

constexpr long kFileBytes = 1L << 20;  // both sides seek back to 0 at this size
const std::string kWriteRaw = "/ovh-write-raw";
const std::string kWriteWrap = "/ovh-write-wrap";
const std::string kReadFile = "/ovh-read";
// Short enough for the string's inline buffer, and one that is not (the
// wrapper takes its path by value).
const std::string kStatShort = "/ovh-stat";
const std::string kStatLong = "/ovh-stat-a-path-long-enough-to-need-a-heap-allocation-on-copy";

// Host fakes, the fake libgfapi and one ready connection for the whole run.
struct Env {
    Env() {
        std::string lib_dir = host.dir.path() + "/lib";
        ::mkdir(lib_dir.c_str(), 0755);
        int fd = ::open((lib_dir + "/libgfapi.so").c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) ::close(fd);
        host.tables.library_directories = {lib_dir};
        sLibGfApi = FAKE_GFAPI_PATH;
        fs = std::make_unique<glfs_fs>("vol1", "node1", "tcp", 24007);
        // The loader hands back the object the connection loaded.
        void* handle = ::dlopen(FAKE_GFAPI_PATH, RTLD_NOW);
        if (handle) reset = reinterpret_cast<void (*)()>(::dlsym(handle, "fake_gfapi_reset"));
        ready = fs->is_valid() && reset && lgf_fops.glfs_write && lgf_fops.glfs_read && lgf_fops.glfs_stat;
    }
    ~Env() { fs.reset(); }

    zqhost::testing::HostFakes host;
    std::unique_ptr<glfs_fs> fs;
    void (*reset)() = nullptr;
    bool ready = false;
};

Env* g_env = nullptr;

// Empties the fake (its call record keeps its capacity, so it does not grow
// again inside the timed loop) and writes the files both sides use.
// Every descriptor must be closed before this runs.
void fresh_fake(const benchmark::State&) {
    g_env->reset();
    glfs_t* vol = g_env->fs->get_glfs();
    std::string block(kFileBytes, 'r');
    glfs_fd_t* fd = lgf_fops.glfs_creat(vol, kReadFile.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    lgf_fops.glfs_write(fd, block.data(), block.size(), 0);
    lgf_fops.glfs_close(fd);
    for (const std::string& path : {kStatShort, kStatLong})
        lgf_fops.glfs_close(lgf_fops.glfs_creat(vol, path.c_str(), O_CREAT | O_RDWR, 0644));
}

// Lines the capturing sink received while a benchmark ran.
class LogLines {
public:
    LogLines() : before_(g_env->host.log.lines().size()) {}
    void report(benchmark::State& state) const {
        state.counters["log_lines"] = static_cast<double>(g_env->host.log.lines().size() - before_);
    }

private:
    size_t before_;
};

bool usable(benchmark::State& state) {
    if (g_env->ready) return true;
    state.SkipWithError("fake libgfapi connection not ready");
    return false;
}

void BM_WrapWrite(benchmark::State& state) {
    if (!usable(state)) return;
    const long n = state.range(0);
    std::string block(n, 'w');
    std::unique_ptr<glfs_file> f(g_env->fs->allocf());
    if (f->open(kWriteWrap, O_CREAT | O_RDWR | O_TRUNC, 0644) != 0) return state.SkipWithError("open failed");
    LogLines log;
    long pos = 0;
    for (auto _ : state) {
        if (pos + n > kFileBytes) pos = f->seek(0, SEEK_SET);
        benchmark::DoNotOptimize(f->write(block.data(), static_cast<unsigned int>(n)));
        pos += n;
    }
    log.report(state);
    state.SetBytesProcessed(state.iterations() * n);
}

void BM_RawWrite(benchmark::State& state) {
    if (!usable(state)) return;
    const long n = state.range(0);
    std::string block(n, 'w');
    glfs_fd_t* fd = lgf_fops.glfs_creat(g_env->fs->get_glfs(), kWriteRaw.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (!fd) return state.SkipWithError("creat failed");
    long pos = 0;
    for (auto _ : state) {
        if (pos + n > kFileBytes) pos = lgf_fops.glfs_lseek(fd, 0, SEEK_SET);
        benchmark::DoNotOptimize(lgf_fops.glfs_write(fd, block.data(), static_cast<size_t>(n), 0));
        pos += n;
    }
    lgf_fops.glfs_close(fd);
    state.SetBytesProcessed(state.iterations() * n);
}

void BM_WrapRead(benchmark::State& state) {
    if (!usable(state)) return;
    const long n = state.range(0);
    std::string block(n, '\0');
    std::unique_ptr<glfs_file> f(g_env->fs->allocf());
    if (f->open(kReadFile, O_RDONLY, 0) != 0) return state.SkipWithError("open failed");
    LogLines log;
    long pos = 0;
    for (auto _ : state) {
        if (pos + n > kFileBytes) pos = f->seek(0, SEEK_SET);
        benchmark::DoNotOptimize(f->read(block.data(), static_cast<unsigned int>(n)));
        pos += n;
    }
    log.report(state);
    state.SetBytesProcessed(state.iterations() * n);
}

void BM_RawRead(benchmark::State& state) {
    if (!usable(state)) return;
    const long n = state.range(0);
    std::string block(n, '\0');
    glfs_fd_t* fd = lgf_fops.glfs_open(g_env->fs->get_glfs(), kReadFile.c_str(), O_RDONLY);
    if (!fd) return state.SkipWithError("open failed");
    long pos = 0;
    for (auto _ : state) {
        if (pos + n > kFileBytes) pos = lgf_fops.glfs_lseek(fd, 0, SEEK_SET);
        benchmark::DoNotOptimize(lgf_fops.glfs_read(fd, block.data(), static_cast<size_t>(n), 0));
        pos += n;
    }
    lgf_fops.glfs_close(fd);
    state.SetBytesProcessed(state.iterations() * n);
}

// Arg 0: the short path, 1: the long one.
const std::string& stat_path(const benchmark::State& state) {
    return state.range(0) ? kStatLong : kStatShort;
}

void BM_WrapStat(benchmark::State& state) {
    if (!usable(state)) return;
    const std::string& path = stat_path(state);
    glfs_fs& fs = *g_env->fs;
    LogLines log;
    struct stat st;
    for (auto _ : state) benchmark::DoNotOptimize(fs.stat(path, &st));
    log.report(state);
}

void BM_RawStat(benchmark::State& state) {
    if (!usable(state)) return;
    const std::string& path = stat_path(state);
    glfs_t* vol = g_env->fs->get_glfs();
    struct stat st;
    for (auto _ : state) benchmark::DoNotOptimize(lgf_fops.glfs_stat(vol, path.c_str(), &st));
}

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

void settings(benchmark::internal::Benchmark* b) {
    b->Setup(fresh_fake)->MinTime(1.0)->ComputeStatistics("min", fastest);
}

BENCHMARK(BM_WrapWrite)->Arg(4096)->Arg(65536)->Apply(settings);
BENCHMARK(BM_RawWrite)->Arg(4096)->Arg(65536)->Apply(settings);
BENCHMARK(BM_WrapRead)->Arg(4096)->Arg(65536)->Apply(settings);
BENCHMARK(BM_RawRead)->Arg(4096)->Arg(65536)->Apply(settings);
BENCHMARK(BM_WrapStat)->Arg(0)->Arg(1)->Apply(settings);
BENCHMARK(BM_RawStat)->Arg(0)->Arg(1)->Apply(settings);

// Prints the usual table, then per pair the throughput ratio and the added
// time per call.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.aggregate_name != "median" && r.aggregate_name != "min") continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            times_[r.aggregate_name][name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\nWrapper vs raw call (ratio = raw time / wrapper time, target >= 0.99; "
            "+ns = wrapper - raw per call, target <= 100)\n");
        std::printf("%-22s %-13s   %-13s   %-13s\n", "pair", "median real", "median cpu", "fastest cpu");
        std::printf("%-22s %6s %6s   %6s %6s   %6s %6s\n", "", "ratio", "+ns", "ratio", "+ns", "ratio", "+ns");
        pair("write 4 KiB", "BM_WrapWrite/4096", "BM_RawWrite/4096");
        pair("write 64 KiB", "BM_WrapWrite/65536", "BM_RawWrite/65536");
        pair("read 4 KiB", "BM_WrapRead/4096", "BM_RawRead/4096");
        pair("read 64 KiB", "BM_WrapRead/65536", "BM_RawRead/65536");
        pair("stat, short path", "BM_WrapStat/0", "BM_RawStat/0");
        pair("stat, long path", "BM_WrapStat/1", "BM_RawStat/1");
    }

private:
    struct Times {
        double real = 0;
        double cpu = 0;
    };

    void pair(const char* what, const std::string& wrap, const std::string& raw) {
        auto& median = times_["median"];
        auto& min = times_["min"];
        if (!median.count(wrap) || !median.count(raw)) return;
        auto cell = [](double w, double r) {
            if (w <= 0 || r <= 0) return std::string("     -      -");
            char text[32];
            std::snprintf(text, sizeof text, "%6.3f %6.1f", r / w, w - r);
            return std::string(text);
        };
        // CPU time as well: on a loaded machine wall time partly measures the others.
        std::printf("%-22s %s   %s   %s\n", what, cell(median[wrap].real, median[raw].real).c_str(),
                    cell(median[wrap].cpu, median[raw].cpu).c_str(), cell(min[wrap].cpu, min[raw].cpu).c_str());
    }

    std::map<std::string, std::map<std::string, Times>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Defaults ahead of the caller's flags, which win: repetitions of all
    // the benchmarks interleaved at random, aggregates only.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    Env env;
    g_env = &env;
    if (!env.ready) std::fprintf(stderr, "fake libgfapi at %s not usable\n", FAKE_GFAPI_PATH);
    size_t lines_before = env.host.log.lines().size();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nLog lines reaching the capturing sink during the benchmarks: %zu (log level %d)\n",
                env.host.log.lines().size() - lines_before, glfs_debug().getLogLevel());
    g_env = nullptr;
    return 0;
}
