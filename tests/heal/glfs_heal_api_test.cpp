// glfs_heal_api: heal information from captured GlusterFS 10.3 listings, the
// readability probe on real files in a temporary directory standing in for
// the mount (and on a scripted file for every step that can fail), the
// heal wait with its sleeps recorded, and the gfid name.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "glfs_heal_api.h"
#include "glfs_heal_api_internal.h"
#include "glfs_heal_bounded.h"
#include "support/gluster10.h"
#include "zqhost/testing/fakes.h"

namespace {

using glfs_heal_checks::beneath_walk;
using glfs_heal_checks::probe_file;
using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;
using Strings = std::vector<std::string>;

const char* const kHealTag = "glfs_api::heal_file";
const char* const kProbeTag = "glfs_api::is_file_readable_from_mount";
const char* const kInfoTag = "glfs_api::is_file_in_heal_info";
const std::string kListing = "gluster volume heal vdisp info";
constexpr long long kFiveGiB = 5LL << 30;

// Host fakes with the library's log at level 2, so the checks' lines show.
struct Fakes : HostFakes {
    Fakes() { registry->set("Spoolward", "nGlusterFSDebugLevel", "2"); }
};

// The heal waits among the recorded sleeps (each listing also waits 100 ms).
std::vector<unsigned int> heal_waits(const HostFakes& fakes) {
    std::vector<unsigned int> waits;
    for (unsigned int ms : fakes.sleeper.sleeps())
        if (ms != 100) waits.push_back(ms);
    return waits;
}

void write_file(const std::string& path, const std::string& data) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
}

// One file of a volume "vdisp" whose mount is the test's directory.
struct Checked {
    explicit Checked(Fakes& fakes, std::string name = "/f")
        : file_name(std::move(name)), heal_info_name(file_name), mount(fakes.dir.path()) {}
    glfs_heal_checks::subject subject() {
        return glfs_heal_checks::subject{log, volume, file_name, heal_info_name, mount + file_name, mount};
    }
    std::string path() const { return mount + file_name; }

    glfs_debug log;
    glfs_volume volume{"vdisp", "", GLFS_VOL_DISPERSE};
    std::string file_name;
    std::string heal_info_name;
    std::string mount;
};

// ---- the probe, step by step -------------------------------------------------

// Records the probe's calls and fails the one step named.
class ScriptedFile : public probe_file {
public:
    ScriptedFile(long long size, std::string failing) : size_(size), failing_(std::move(failing)) {}
    CWyError open(const std::string& path) override { return step("open " + path, "open"); }
    CWyError read(char*, std::size_t length, std::size_t* got) override {
        *got = length;
        return step("read " + std::to_string(length), "read" + std::to_string(++reads_));
    }
    CWyError seek(long long offset, long long* position) override {
        *position = offset;
        seeks.push_back(offset);
        return step("seek", "seek" + std::to_string(seeks.size()));
    }
    CWyError size(long long* size) override {
        *size = size_;
        return step("size", "size");
    }
    Strings calls;
    std::vector<long long> seeks;

private:
    CWyError step(const std::string& call, const std::string& name) {
        calls.push_back(call);
        return name == failing_ ? CWyError(EIO, name + " broke") : CWyError();
    }
    long long size_;
    std::string failing_;
    int reads_ = 0;
};

struct StepCase {
    const char* failing;
    const char* message;  // the level-2 line, or "" for none
    std::size_t calls;
};
std::ostream& operator<<(std::ostream& os, const StepCase& c) {
    return os << c.failing;
}

class ProbeStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(ProbeStep, FailureOfOneStepEndsTheProbe) {
    const StepCase& c = GetParam();
    Fakes fakes;
    glfs_debug log;
    ScriptedFile file(100000, c.failing);
    int error = -7;
    const int result = glfs_heal_checks::readable(log, file, "/mnt/x/d/f", "/d/f", error);
    EXPECT_EQ(result, *c.message ? 1 : 0);
    EXPECT_EQ(error, *c.message ? EIO : 0);
    EXPECT_EQ(file.calls.size(), c.calls);
    EXPECT_EQ(file.calls.front(), "open /mnt/x/d/f");
    EXPECT_EQ(fakes.log.messages_with_tag(kProbeTag), *c.message ? Strings{c.message} : Strings{});
    for (const auto& line : fakes.log.lines_with_tag(kProbeTag)) EXPECT_EQ(line.level, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ProbeStep,
    ::testing::Values(StepCase{"open", "Open on /d/f failed with open broke", 1},
                      StepCase{"read1", "Read on /d/f failed with read1 broke", 2},
                      StepCase{"size", "Fetching Size on /d/f failed with size broke", 3},
                      StepCase{"seek1", "Seek on /d/f to random offset failed with seek1 broke", 4},
                      StepCase{"read2", "Read on /d/f failed with read2 broke", 5},
                      StepCase{"seek2", "Seek on /d/f to last 4096 bytes failed with seek2 broke", 6},
                      StepCase{"read3", "Read on /d/f failed with read3 broke", 7}, StepCase{"", "", 7}));

TEST(Probe, ReadsThreeBlocksAtTheStartARandomPlaceAndTheEnd) {
    const struct {
        long long size;
        long long last;
    } cases[] = {{1, 0}, {1000, 0}, {4096, 0}, {4097, 1}, {kFiveGiB + 100, kFiveGiB + 100 - 4096}};
    for (const auto& c : cases) {
        Fakes fakes;
        glfs_debug log;
        ScriptedFile file(c.size, "");
        int error = 0;
        EXPECT_EQ(glfs_heal_checks::readable(log, file, "/m/f", "/f", error), 0);
        EXPECT_EQ(file.calls, (Strings{"open /m/f", "read 4096", "size", "seek", "read 4096", "seek", "read 4096"}));
        ASSERT_EQ(file.seeks.size(), 2u);
        EXPECT_GE(file.seeks[0], 0) << c.size;
        EXPECT_LT(file.seeks[0], c.size) << c.size;
        EXPECT_EQ(file.seeks[1], c.last) << c.size;
    }
}

// An empty file has no offset to draw (a draw modulo its size would divide
// by zero): open and the first read decide.
TEST(Probe, EmptyFileIsDecidedByOpenAndFirstRead) {
    Fakes fakes;
    glfs_debug log;
    ScriptedFile file(0, "");
    int error = 0;
    EXPECT_EQ(glfs_heal_checks::readable(log, file, "/m/f", "/f", error), 0);
    EXPECT_EQ(file.calls, (Strings{"open /m/f", "read 4096", "size"}));
}

TEST(Probe, RandomOffsetCoversTheWholeFile) {
    std::mt19937_64 random(12345);
    const long long sizes[] = {1, 2, 1000, kFiveGiB};
    for (long long size : sizes) {
        long long highest = 0;
        for (int i = 0; i < 20000; ++i) {
            const auto at = glfs_heal_checks::offsets_for(size, random);
            ASSERT_GE(at.random, 0);
            ASSERT_LT(at.random, size);
            highest = std::max(highest, at.random);
        }
        // Beyond what rand() reaches (2^31 - 1) on a large file; the whole
        // range on a small one.
        if (size == kFiveGiB)
            EXPECT_GT(highest, 1LL << 32);
        else
            EXPECT_EQ(highest, size - 1);
    }
}

// ---- the probe on real files ---------------------------------------------------

TEST(ProbeOnFiles, ReadableFilesOfEveryShape) {
    Fakes fakes;
    const std::string dir = fakes.dir.path();
    write_file(dir + "/small", std::string(1000, 'a'));
    write_file(dir + "/empty", "");
    write_file(dir + "/sparse", "");
    ASSERT_EQ(::truncate((dir + "/sparse").c_str(), (4LL << 30) + 12345), 0);
    for (const char* name : {"/small", "/empty", "/sparse"}) {
        Checked file(fakes, name);
        auto s = file.subject();
        EXPECT_EQ(glfs_heal_checks::readable(s), 0) << name;
    }
    EXPECT_TRUE(fakes.log.messages_with_tag(kProbeTag).empty());
}

// What a client of the mount can make at a name: only a regular file is
// opened; a final symlink is not followed (not even to a regular file) and
// a FIFO, which would hold a blocking open, is never opened.
TEST(ProbeOnFiles, OnlyRegularFilesAreOpened) {
    Fakes fakes;
    const std::string dir = fakes.dir.path();
    write_file(dir + "/target", "data");
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir + "/target").c_str(), (dir + "/to_file").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir + "/to_device").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"/missing", "Open on /missing failed with open " + dir + "/missing: No such file or directory"},
        {"/sub", "Open on /sub failed with open " + dir + "/sub: not a regular file"},
        {"/to_file", "Open on /to_file failed with open " + dir + "/to_file: not a regular file"},
        {"/to_device", "Open on /to_device failed with open " + dir + "/to_device: not a regular file"},
        {"/fifo", "Open on /fifo failed with open " + dir + "/fifo: not a regular file"},
    };
    for (const auto& c : cases) {
        fakes.log.clear();
        Checked file(fakes, c.name);
        auto s = file.subject();
        EXPECT_EQ(glfs_heal_checks::readable(s), 1) << c.name;
        EXPECT_EQ(fakes.log.messages_with_tag(kProbeTag), Strings{c.message}) << c.name;
    }
}

// A name must stay inside the mount: "/ws/glus" + "/../x" is outside it, and
// "/ws/glus" + "x" is the sibling "/ws/glusx".
TEST(ProbeOnFiles, NamesOutsideTheMountAreRefusedBeforeAnyOpen) {
    const struct {
        const char* name;
        bool inside;
    } cases[] = {
        {"/f", true},     {"/d/f", true},     {"/a..b", true},  {"/..a/f", true},
        {"/d/...", true}, {"/..", false},     {"/../f", false}, {"/d/../../etc", false},
        {"/d/..", false}, {"//..//f", false}, {"f", false},     {"../f", false},
        {"", false},      {"..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(glfs_heal_checks::inside_volume(c.name), c.inside) << c.name;

    Fakes fakes;
    glfs_debug log;
    ScriptedFile file(100, "");
    int error = 0;
    EXPECT_EQ(glfs_heal_checks::readable(log, file, "/m/../etc/passwd", "/../etc/passwd", error), 1);
    EXPECT_EQ(error, EINVAL);
    EXPECT_TRUE(file.calls.empty());
    const auto lines = fakes.log.lines_with_tag(kProbeTag);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, -1);
    EXPECT_EQ(lines[0].message, "Refusing file name [/../etc/passwd]: not a path inside the volume");
}

// Waiting cannot make a refused name readable: no listing, no waits, no
// gfid read.
TEST(ProbeOnFiles, RefusedNameEndsHealAndStaleAtOnce) {
    Fakes fakes;
    write_file(fakes.dir.file("f"), "data");  // what "/sub/../f" would reach
    ASSERT_EQ(::mkdir(fakes.dir.file("sub").c_str(), 0755), 0);
    Checked file(fakes, "/sub/../f");
    auto s = file.subject();
    EXPECT_EQ(glfs_heal_checks::heal(s), 1);
    EXPECT_EQ(glfs_heal_checks::stale(s), 1);
    EXPECT_EQ(file.heal_info_name, "/sub/../f");
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_TRUE(heal_waits(fakes).empty());
    EXPECT_EQ(fakes.log.messages_with_tag(kHealTag),
              Strings(2, "Refusing file name [/sub/../f]: not a path inside the volume"));
}

// ---- the probe below the mount ---------------------------------------------------

// A mount with a file, and beside it (outside the mount) a file the names
// below must never reach.
struct MountWithOutside {
    explicit MountWithOutside(const std::string& base) : root(base + "/mount"), outside(base + "/outside") {
        EXPECT_EQ(::mkdir(root.c_str(), 0755), 0);
        EXPECT_EQ(::mkdir(outside.c_str(), 0755), 0);
        EXPECT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
        write_file(root + "/sub/f", "data");
        write_file(outside + "/secret", "secret");
        EXPECT_EQ(::symlink(outside.c_str(), (root + "/abs").c_str()), 0);
        EXPECT_EQ(::symlink("sub", (root + "/rel").c_str()), 0);
        EXPECT_EQ(::symlink("..", (root + "/climb").c_str()), 0);
        EXPECT_EQ(::symlink("abs", (root + "/chain").c_str()), 0);
        EXPECT_EQ(::symlink("../../outside/secret", (root + "/sub/up").c_str()), 0);
        EXPECT_EQ(::symlink((outside + "/secret").c_str(), (root + "/to_secret").c_str()), 0);
        EXPECT_EQ(::mkfifo((root + "/sub/fifo").c_str(), 0600), 0);
    }
    std::string root;
    std::string outside;
};

class ProbeBeneath : public ::testing::TestWithParam<const char*> {
protected:
    // The library's file as the mode under test reaches directories.
    std::unique_ptr<probe_file> file(const std::string& root) const {
        const std::string mode = GetParam();
        if (mode == "openat2") return glfs_heal_checks::host_file(root, beneath_walk::openat2);
        if (mode == "by component") return glfs_heal_checks::host_file(root, beneath_walk::by_component);
        return glfs_heal_checks::host_file(root);
    }
};

// Whatever way the directory is reached, only a regular file found below
// the mount without any symlink is read: a directory symlink in the middle
// of the path (absolute, relative, climbing out, chained), a symlink as the
// last component, ".." out of the mount and a FIFO are each refused, and
// none takes longer than a moment.
TEST_P(ProbeBeneath, OnlyARegularFileBelowTheMountWithoutSymlinksIsRead) {
    Fakes fakes;
    MountWithOutside m(fakes.dir.path());
    const std::string link_on_way = ": a symbolic link on the way below the mount";
    const struct {
        const char* name;
        int error;           // 0: readable
        std::string reason;  // after "Open on NAME failed with open PATH"
    } cases[] = {
        {"/sub/f", 0, ""},
        {"/abs/secret", ELOOP, link_on_way},             // dir -> /abs/path, as dir -> /etc
        {"/rel/f", ELOOP, link_on_way},                  // even one that stays inside
        {"/climb/outside/secret", ELOOP, link_on_way},   // dir -> ..
        {"/chain/secret", ELOOP, link_on_way},           // dir -> dir -> /abs/path
        {"/abs/../sub/f", EINVAL, ""},                   // refused by name before any open
        {"/sub/up", EINVAL, ": not a regular file"},     // last component -> ../../outside/secret
        {"/to_secret", EINVAL, ": not a regular file"},  // last component -> /abs/path
        {"/sub/fifo", EINVAL, ": not a regular file"},   // would hold a blocking open
        {"/sub/", EINVAL, ": not a regular file"},       // a directory
        {"/missing/f", ENOENT, ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.log.clear();
        glfs_debug log;
        int error = -1;
        const auto started = std::chrono::steady_clock::now();
        const int result = glfs_heal_checks::readable_within(log, file(m.root), m.root + c.name, c.name, error,
                                                             std::chrono::seconds(30));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(result, c.error == 0 ? 0 : 1);
        EXPECT_EQ(error, c.error);
        const Strings logged = fakes.log.messages_with_tag(kProbeTag);
        if (c.error == 0) {
            EXPECT_TRUE(logged.empty());
        } else if (c.reason.empty()) {
            EXPECT_EQ(logged,
                      Strings{std::string("Refusing file name [") + c.name + "]: not a path inside the volume"});
        } else {
            EXPECT_EQ(logged,
                      Strings{std::string("Open on ") + c.name + " failed with open " + m.root + c.name + c.reason});
        }
    }

    // The file itself refuses what the name check would have: ".." out of
    // the mount, and a path not below it at all.
    const struct {
        std::string path;
        std::string reason;
    } opens[] = {
        {m.root + "/sub/../../outside/secret", ": a \"..\" on the way below the mount"},
        {m.root + "/sub/..", ": a \"..\" on the way below the mount"},
        {m.outside + "/secret", ": not below the mount " + m.root},
        {m.root + "x/secret", ": not below the mount " + m.root},
    };
    for (const auto& o : opens) {
        const CWyError e = file(m.root)->open(o.path);
        EXPECT_EQ(e.Code(), EXDEV) << o.path;
        EXPECT_EQ(e.AsString(), "open " + o.path + o.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Walks, ProbeBeneath, ::testing::Values("openat2", "by component", "openat2 or walk"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

// The gfid is read below the mount as the probe opens: through a directory
// symlink it is not read at all (the path's error, no gfid name).
TEST(IsFileStale, GfidIsNotReadThroughADirectorySymlink) {
    Fakes fakes;
    fakes.runner.on_exact(kListing, gluster10::capture("heal_info_vdisp_healthy"));
    ASSERT_EQ(::mkdir(fakes.dir.file("mount").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(fakes.dir.file("outside").c_str(), 0755), 0);
    write_file(fakes.dir.file("outside/f"), "data");
    ASSERT_EQ(::symlink(fakes.dir.file("outside").c_str(), fakes.dir.file("mount/d").c_str()), 0);
    Checked file(fakes, "/d/f");
    file.mount = fakes.dir.file("mount");
    auto s = file.subject();
    EXPECT_EQ(glfs_heal_checks::stale(s), 1);
    EXPECT_EQ(file.heal_info_name, "/d/f");
    const Strings logged = fakes.log.messages_with_tag(kHealTag);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(), "Getxattr on " + file.path() + " failed with " + std::to_string(ELOOP) + ".");
}

// ---- the probe's time bound ----------------------------------------------------------

// A file whose reads a hung mount holds until the test lets them go.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void let_go() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

class HeldFile : public probe_file {
public:
    explicit HeldFile(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    CWyError open(const std::string&) override { return CWyError(); }
    CWyError read(char*, std::size_t, std::size_t* got) override {
        std::unique_lock<std::mutex> lock(gate_->mutex);
        // Bounded, so that a failed test cannot leave it for ever.
        gate_->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate_->open; });
        *got = 0;
        return CWyError();
    }
    CWyError seek(long long offset, long long* position) override {
        *position = offset;
        return CWyError();
    }
    CWyError size(long long* size) override {
        *size = 0;
        return CWyError();
    }

private:
    std::shared_ptr<Gate> gate_;
};

// A file that records whether the probe ever opened it.
class CountedFile : public ScriptedFile {
public:
    explicit CountedFile(std::shared_ptr<int> opens) : ScriptedFile(10, ""), opens_(std::move(opens)) {}
    CWyError open(const std::string& path) override {
        ++*opens_;
        return ScriptedFile::open(path);
    }

private:
    std::shared_ptr<int> opens_;
};

bool held_reads_become(int count) {
    for (int i = 0; i < 5000 && glfs_heal_checks::held_reads() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return glfs_heal_checks::held_reads() == count;
}

class ProbeBound : public ::testing::Test {
protected:
    void TearDown() override {
        gate->let_go();
        EXPECT_TRUE(held_reads_become(0));
    }
    // The probe of `name` over a file the gate holds, bounded by `bound`.
    int held_probe(const std::string& name, int& error, std::chrono::milliseconds bound) {
        return glfs_heal_checks::readable_within(log, std::make_unique<HeldFile>(gate), "/m" + name, name, error,
                                                 bound);
    }
    Fakes fakes;
    glfs_debug log;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

// The bound is the local tool deadline of the command table.
TEST_F(ProbeBound, BoundIsTheLocalToolDeadline) {
    EXPECT_EQ(glfs_heal_checks::read_bound(), std::chrono::seconds(120));
    fakes.registry->set("Spoolward", "nGlusterLocalCommandTimeout", "7");
    EXPECT_EQ(glfs_heal_checks::read_bound(), std::chrono::seconds(7));
}

// A read the mount holds ends the probe at the bound, with one line; the
// held thread is counted until the mount lets it go.
TEST_F(ProbeBound, HeldReadEndsTheProbeAtTheBound) {
    int error = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(held_probe("/f", error, std::chrono::milliseconds(200)), 1);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(error, ETIMEDOUT);
    const auto lines = fakes.log.lines_with_tag(kProbeTag);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, -1);
    EXPECT_EQ(lines[0].message, "Probe of [/f] did not end within [200] ms; it is left to end on its own");
    EXPECT_EQ(glfs_heal_checks::held_reads(), 1);
    gate->let_go();
    EXPECT_TRUE(held_reads_become(0));
}

// Held reads are bounded too: while the limit of them is held, a probe is
// not started at all (at once, EBUSY, one line), and heal_file stops
// waiting on a mount that holds its reads; once they end, probes run again.
TEST_F(ProbeBound, ProbesStopWhileTheLimitOfReadsIsHeld) {
    const int limit = glfs_heal_checks::kHeldReadLimit;
    std::vector<std::thread> probes;
    for (int i = 0; i < limit; ++i)
        probes.emplace_back([this] {
            int error = 0;
            held_probe("/held", error, std::chrono::milliseconds(100));
        });
    for (std::thread& t : probes) t.join();
    ASSERT_EQ(glfs_heal_checks::held_reads(), limit);

    fakes.log.clear();
    auto opens = std::make_shared<int>(0);
    int error = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(glfs_heal_checks::readable_within(log, std::make_unique<CountedFile>(opens), "/m/g", "/g", error,
                                                std::chrono::seconds(30)),
              1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(error, EBUSY);
    EXPECT_EQ(*opens, 0);
    EXPECT_EQ(fakes.log.messages_with_tag(kProbeTag),
              Strings{"Probe of [/g] not started: [4] earlier reads are still held by the mount (limit [4])"});

    // heal_file on a readable file: no round of waits, no listing.
    write_file(fakes.dir.file("f"), "data");
    Checked file(fakes);
    auto s = file.subject();
    fakes.log.clear();
    EXPECT_EQ(glfs_heal_checks::heal(s), 1);
    EXPECT_TRUE(heal_waits(fakes).empty());
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_EQ(fakes.log.messages_with_tag(kHealTag),
              (Strings{"Read on " + file.path() + " failed with " + std::to_string(EBUSY) + ".", "returning 1."}));
    // is_file_stale: the gfid read is not started either.
    fakes.log.clear();
    EXPECT_EQ(glfs_heal_checks::stale(s), 1);
    EXPECT_EQ(fakes.log.messages_with_tag(kHealTag),
              (Strings{"Gfid read of [/f] not started: [4] earlier reads are still held by the mount (limit [4])",
                       "Getxattr on " + file.path() + " failed with " + std::to_string(EBUSY) + "."}));
    EXPECT_TRUE(fakes.runner.commands().empty());

    gate->let_go();
    ASSERT_TRUE(held_reads_become(0));
    fakes.runner.on_exact(kListing, gluster10::capture("heal_info_vdisp_healthy"));
    EXPECT_EQ(glfs_heal_checks::heal(s), 0);
}

// ---- heal information -----------------------------------------------------------

struct InfoCase {
    const char* capture;
    const char* volume;
    const char* file;
    const char* heal_info_name;  // as is_file_stale leaves it; nullptr: the file name
    int result;
};
std::ostream& operator<<(std::ostream& os, const InfoCase& c) {
    return os << c.capture << " " << c.file;
}

class InHealInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InHealInfo, ListedByPathOrGfidOrNoInformation) {
    const InfoCase& c = GetParam();
    Fakes fakes;
    fakes.runner.on_exact(std::string("gluster volume heal ") + c.volume + " info", gluster10::capture(c.capture));
    glfs_debug log;
    glfs_volume volume(c.volume, "", GLFS_VOL_DISPERSE);
    const std::string file = c.file;
    std::string heal_info_name = c.heal_info_name ? c.heal_info_name : c.file;
    glfs_heal_checks::subject s{log, volume, file, heal_info_name, "/unused"};
    EXPECT_EQ(glfs_heal_checks::in_heal_info(s), c.result);
    // No information says nothing of its own.
    EXPECT_EQ(fakes.log.messages_with_tag(kInfoTag),
              c.result < 0 ? Strings{} : Strings{"returning " + std::to_string(c.result) + "."});
}

INSTANTIATE_TEST_SUITE_P(
    Gluster10, InHealInfo,
    ::testing::Values(InfoCase{"heal_info_vdisp_brick_down", "vdisp", "/file1", nullptr, 1},
                      InfoCase{"heal_info_vdisp_brick_down", "vdisp", "/dir1/sub2", nullptr, 1},
                      InfoCase{"heal_info_vdisp_brick_down", "vdisp", "/file9", nullptr, 0},
                      InfoCase{"heal_info_vdisp_healthy", "vdisp", "/file1", nullptr, 0},
                      InfoCase{"heal_info_vdisp_brick_down_gfid", "vdisp", "/file1", nullptr, 0},
                      InfoCase{"heal_info_vdisp_brick_down_gfid", "vdisp", "/file1",
                               "<gfid:a45546d5-bdc0-46ac-92f1-86274e7fd0b8>", 1},
                      // glusterd down, no such volume: no heal information,
                      // not "not listed".
                      InfoCase{"glusterd_down_volume_heal_vrep_info", "vrep", "/file1", nullptr, -1},
                      InfoCase{"volume_heal_nosuchvol_info", "nosuchvol", "/file1", nullptr, -1},
                      InfoCase{"volume_heal_vdist_info_not_started", "vdist", "/file1", nullptr, -1}));

// An entry GlusterFS prints with its state after " - " is still listed; the
// listing is a real capture with two entries given the states GlusterFS
// appends (a heal in progress or a split brain is hard to catch on demand).
// A name is matched whole: "/file1" is not "/file12", and blanks inside a
// path are part of it.
TEST(InHealInfoSuffix, EntryWithItsStateIsListed) {
    std::string listing = gluster10::capture("heal_info_vrep_brick_down").out;
    // On every brick that lists the entry.
    const auto mark = [&](const std::string& entry, const std::string& state) {
        const std::string line = "\n" + entry + " \n";
        int marked = 0;
        for (auto at = listing.find(line); at != std::string::npos; at = listing.find(line), ++marked)
            listing.replace(at, line.size(), "\n" + entry + " - " + state + "\n");
        EXPECT_EQ(marked, 2) << entry;
    };
    mark("/file1", "Possibly undergoing heal");
    mark("/dir1/sub2", "Is in split-brain");
    listing += "/with blank - Possibly undergoing heal\n";
    const struct {
        const char* file;
        int result;
    } cases[] = {{"/file1", 1}, {"/dir1/sub2", 1}, {"/file2", 1}, {"/with blank", 1},
                 {"/file", 0},  {"/dir", 0},       {"/with", 0},  {"/file1 - Possibly", 0}};
    for (const auto& c : cases) {
        Fakes fakes;
        fakes.runner.on_exact("gluster volume heal vrep info", ScriptedResponse{0, listing, ""});
        glfs_debug log;
        glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
        const std::string file = c.file;
        std::string heal_info_name = file;
        glfs_heal_checks::subject s{log, volume, file, heal_info_name, "/unused"};
        EXPECT_EQ(glfs_heal_checks::in_heal_info(s), c.result) << c.file;
    }

    // By gfid, with a state.
    const std::string gfid = "<gfid:a45546d5-bdc0-46ac-92f1-86274e7fd0b8>";
    Fakes fakes;
    fakes.runner.on_exact("gluster volume heal vrep info",
                          ScriptedResponse{0, "Brick node1:/ws/disk1/vrep\n" + gfid + " - Is in split-brain\n", ""});
    glfs_debug log;
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    const std::string file = "/f";
    std::string heal_info_name = gfid;
    glfs_heal_checks::subject s{log, volume, file, heal_info_name, "/unused"};
    EXPECT_EQ(glfs_heal_checks::in_heal_info(s), 1);
}

// ---- the heal wait ----------------------------------------------------------------

TEST(HealFile, HealthyFileReturnsAtOnce) {
    Fakes fakes;
    fakes.runner.on_exact(kListing, gluster10::capture("heal_info_vdisp_healthy"));
    write_file(fakes.dir.file("f"), "data");
    Checked file(fakes);
    auto s = file.subject();
    EXPECT_EQ(glfs_heal_checks::heal(s), 0);
    EXPECT_TRUE(heal_waits(fakes).empty());
    EXPECT_EQ(fakes.runner.commands(), Strings{kListing});
    EXPECT_TRUE(fakes.log.messages_with_tag(kHealTag).empty());
}

TEST(HealFile, ReadableWithoutHealInformationWaitsThreeTimesThenCountsAsHealed) {
    Fakes fakes;
    fakes.runner.on_exact(kListing, gluster10::capture("glusterd_down_volume_heal_vrep_info"));
    write_file(fakes.dir.file("f"), "data");
    Checked file(fakes);
    auto s = file.subject();
    EXPECT_EQ(glfs_heal_checks::heal(s), 0);
    EXPECT_EQ(heal_waits(fakes), (std::vector<unsigned int>{1000, 1000, 1000}));
    EXPECT_EQ(fakes.runner.commands(), Strings(3, kListing));
    EXPECT_EQ(fakes.log.messages_with_tag(kHealTag), Strings{"returning 0."});
}

TEST(HealFile, StopsWaitingOnceTheListingNoLongerHasIt) {
    Fakes fakes;
    fakes.runner.on_exact(kListing, std::vector<ScriptedResponse>{gluster10::capture("heal_info_vdisp_brick_down"),
                                                                  gluster10::capture("heal_info_vdisp_brick_down"),
                                                                  gluster10::capture("heal_info_vdisp_healed")});
    write_file(fakes.dir.file("file1"), "data");
    Checked file(fakes, "/file1");
    auto s = file.subject();
    EXPECT_EQ(glfs_heal_checks::heal(s), 0);
    EXPECT_EQ(heal_waits(fakes), (std::vector<unsigned int>{1000, 1000}));
    EXPECT_TRUE(fakes.log.messages_with_tag(kHealTag).empty());
}

TEST(HealFile, UnreadableFileIsNotHealedAndNeedsNoListing) {
    Fakes fakes;
    Checked file(fakes, "/missing");
    auto s = file.subject();
    EXPECT_EQ(glfs_heal_checks::heal(s), 1);
    EXPECT_EQ(heal_waits(fakes), (std::vector<unsigned int>{1000, 1000, 1000}));
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_EQ(fakes.log.messages_with_tag(kHealTag),
              (Strings{"Read on " + file.path() + " failed with " + std::to_string(ENOENT) + ".", "returning 1."}));
    // Three attempts and the final probe.
    EXPECT_EQ(fakes.log.messages_with_tag(kProbeTag).size(), 4u);
}

// ---- the gfid name ------------------------------------------------------------------

TEST(IsFileStale, GfidThatCannotBeReadKeepsThePathAndStillChecks) {
    Fakes fakes;
    fakes.runner.on_exact(kListing, gluster10::capture("heal_info_vdisp_healthy"));
    write_file(fakes.dir.file("f"), "data");
    Checked file(fakes);
    char value[64];
    ASSERT_LT(::lgetxattr(file.path().c_str(), "glusterfs.gfid.string", value, sizeof value), 0);
    const int expected_errno = errno;
    auto s = file.subject();
    EXPECT_EQ(glfs_heal_checks::stale(s), 0);
    EXPECT_EQ(file.heal_info_name, "/f");
    EXPECT_EQ(fakes.log.messages_with_tag(kHealTag),
              Strings{"Getxattr on " + file.path() + " failed with " + std::to_string(expected_errno) + "."});
    EXPECT_TRUE(heal_waits(fakes).empty());
}

TEST(IsFileStale, NoHealInformationMeansHealing) {
    Fakes fakes;
    fakes.runner.on_exact(kListing, gluster10::capture("volume_heal_nosuchvol_info"));
    write_file(fakes.dir.file("f"), "data");
    Checked file(fakes);
    auto s = file.subject();
    EXPECT_EQ(glfs_heal_checks::stale(s), 0);  // readable after the waits
    EXPECT_EQ(heal_waits(fakes), (std::vector<unsigned int>{1000, 1000, 1000}));
}

// ---- the class: fixed mount, its log line ------------------------------------------

TEST(HealApi, ReadsUnderTheFixedMount) {
    Fakes fakes;
    ASSERT_NE(::access("/ws/glus/zq-no-such/file", F_OK), 0);
    glfs_heal_api api("vdisp", "/zq-no-such/file");
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_api::glfs_api"),
              Strings{"Volume name:[vdisp];File name:[/zq-no-such/file]"});
    EXPECT_EQ(fakes.log.lines_with_tag("glfs_api::glfs_api")[0].level, 0);
    EXPECT_EQ(api.is_file_readable_from_mount(), 1);
    EXPECT_EQ(fakes.log.messages_with_tag(kProbeTag),
              Strings{"Open on /zq-no-such/file failed with open /ws/glus/zq-no-such/file: No such file or directory"});
    fakes.log.clear();
    EXPECT_EQ(api.heal_file(), 1);
    EXPECT_EQ(
        fakes.log.messages_with_tag(kHealTag),
        (Strings{"Read on /ws/glus/zq-no-such/file failed with " + std::to_string(ENOENT) + ".", "returning 1."}));
}

TEST(HealApi, AsksTheVolumeForItsHealInformation) {
    Fakes fakes;
    fakes.runner.on_exact(kListing, gluster10::capture("heal_info_vdisp_brick_down"));
    glfs_heal_api listed("vdisp", "/file3");
    glfs_heal_api not_listed("vdisp", "/file33");
    EXPECT_EQ(listed.is_file_in_heal_info(), 1);
    EXPECT_EQ(not_listed.is_file_in_heal_info(), 0);
    EXPECT_EQ(fakes.runner.commands(), Strings(2, kListing));
}

}  // namespace
