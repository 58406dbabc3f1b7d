// The volume connection and the connection manager against the fake
// libgfapi: construction and its retries, reference counting, file objects,
// the volume file, the volume id, and the destructor's wait.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "gfapi/gfapi_test_support.h"
#include "glfs_teardown.h"
#include "zqhost/backend.h"

namespace {

using gfapi_test::EntryOverride;
using gfapi_test::fake_calls_of;
using gfapi_test::GfapiTest;
using gfapi_test::Line;

const char* const kCtor = "glfs_fs::glfs_fs";

std::string client_log_path() {
    return zqhost::log_directory() + "/GLFSAPI.log";
}

class GlfsFsTest : public GfapiTest {};

TEST_F(GlfsFsTest, ConstructsAReadyConnection) {
    auto fs = connect();
    EXPECT_TRUE(fs->is_valid());
    EXPECT_NE(fs->get_glfs(), nullptr);
    EXPECT_EQ(fake_calls_of({"glfs_new", "glfs_set_volfile_server", "glfs_set_logging", "glfs_init"}),
              (std::vector<std::string>{"glfs_new vol1", "glfs_set_volfile_server tcp node1 24007", "glfs_init vol1"}));
    EXPECT_EQ(lines(kCtor),
              (std::vector<Line>{
                  {0, "Constructing new glfs_fs instance for volume [vol1] hostname [node1] port [24007]"},
                  {0, "GlusterFS API log file [" + client_log_path() + "] log level [0]"},
                  {-1, "Disabling libgfapi logging for volume [vol1]"},
                  {0, "glfs_init suceeded for [vol1]"},
                  {0, "Succesfully constructed glfs_fs for [vol1]"},
              }));
    EXPECT_TRUE(host_.sleeper.sleeps().empty());
    fs.reset();
    EXPECT_EQ(lines("glfs_fs::~glfs_fs"), (std::vector<Line>{{0, "glfs_fini suceeded for [vol1]"}}));
    EXPECT_EQ(fake_gfapi_live_clients(), 0);
}

struct InitCase {
    int failures;  // -1: every attempt fails
    bool ready;
    int init_calls;
};

class GlfsFsInitRetries : public GfapiTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(GlfsFsInitRetries, RetriesTenTimesWithSleeps) {
    const InitCase& c = GetParam();
    set_debug_level(1);
    fake_gfapi_fail_init(c.failures, ENOTCONN);
    const int clients_before = fake_gfapi_live_clients();  // other tests may leave theirs
    auto fs = connect();
    EXPECT_EQ(fs->is_valid(), c.ready);
    EXPECT_EQ(fake_gfapi_count("glfs_init"), c.init_calls);

    int failed = c.ready ? c.init_calls - 1 : c.init_calls;
    EXPECT_EQ(host_.sleeper.sleeps(), std::vector<unsigned int>(failed, 100));
    const Line retry{-1, "glfs_init failed for [vol1] ret [-1] errno [107] will reattempt.."};
    auto all = lines(kCtor);
    EXPECT_EQ(std::count(all.begin(), all.end(), retry), failed);
    const Line gave_up{1, "init failed for [vol1]"};
    EXPECT_EQ(std::count(all.begin(), all.end(), gave_up), c.ready ? 0 : 1);
    if (!c.ready) EXPECT_ZQ_THROW(fs->get(), "Volume is not ready: vol1");
    // The client log decision is logged once, not per attempt.
    EXPECT_EQ(std::count(all.begin(), all.end(), Line{-1, "Disabling libgfapi logging for volume [vol1]"}), 1);

    // Every attempt has a client of its own, set up in full; a failed one is
    // finished before the next is made, the last one is kept.
    const std::vector<std::string> attempt = {"glfs_new vol1", "glfs_set_volfile_server tcp node1 24007",
                                              "glfs_init vol1"};
    std::vector<std::string> expected;
    for (int i = 0; i < c.init_calls; ++i) {
        expected.insert(expected.end(), attempt.begin(), attempt.end());
        if (i + 1 < c.init_calls) expected.push_back("glfs_fini vol1");
    }
    EXPECT_EQ(fake_calls_of({"glfs_new", "glfs_set_volfile_server", "glfs_init", "glfs_fini"}), expected);
    EXPECT_EQ(fake_gfapi_live_clients(), clients_before + 1);

    fs.reset();  // the last client exists either way and is finished
    EXPECT_EQ(fake_gfapi_count("glfs_fini"), c.init_calls);
    EXPECT_EQ(fake_gfapi_live_clients(), clients_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlfsFsInitRetries,
                         ::testing::Values(InitCase{0, true, 1}, InitCase{2, true, 3}, InitCase{9, true, 10},
                                           InitCase{10, false, 10}, InitCase{-1, false, 10}));

TEST_F(GlfsFsTest, NullClientLeavesANotReadyConnectionWithoutFini) {
    fake_gfapi_fail_new(1);
    auto fs = connect();
    EXPECT_FALSE(fs->is_valid());
    EXPECT_TRUE(host_.log.contains(-1, "Failed to initialize volume [vol1]"));
    EXPECT_EQ(fake_gfapi_count("glfs_set_volfile_server"), 0);
    EXPECT_ZQ_THROW(fs->get(), "Volume is not ready: vol1");
    EXPECT_TRUE(host_.log.contains(-1, "Volume [vol1] is not ready"));
    EXPECT_EQ(host_.log.lines_with_tag("glfs_fs::get").size(), 1u);
    fs.reset();
    EXPECT_EQ(fake_gfapi_count("glfs_fini"), 0);
}

// The volume, host and transport reach libgfapi as C strings: a NUL byte
// would connect to another volume or server ("vol1\0x" is "vol1").
TEST_F(GlfsFsTest, NamesHoldingANulByteLeaveANotReadyConnection) {
    struct NameCase {
        std::string volume, host, transport;
        const char* logged;
    };
    const NameCase cases[] = {
        {std::string("vol1\0x", 6), "node1", "tcp",
         "Volume [vol1\\0x] host [node1] transport [tcp] refused: a NUL byte would cut it short"},
        {"vol1", std::string("node1\0evil", 10), "tcp",
         "Volume [vol1] host [node1\\0evil] transport [tcp] refused: a NUL byte would cut it short"},
        {"vol1", "node1", std::string("tcp\0", 4),
         "Volume [vol1] host [node1] transport [tcp\\0] refused: a NUL byte would cut it short"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.logged);
        host_.log.clear();
        fake_gfapi_reset();
        glfs_fs fs(c.volume, c.host, c.transport, 24007);
        EXPECT_FALSE(fs.is_valid());
        EXPECT_TRUE(host_.log.contains(-1, c.logged));
        EXPECT_EQ(fake_gfapi_count("glfs_new"), 0);
        EXPECT_ZQ_THROW(fs.get(), "Volume is not ready: " + c.volume);
    }
}

TEST_F(GlfsFsTest, VolfileServerFailureStopsBeforeInit) {
    fake_gfapi_fail("glfs_set_volfile_server", ECONNREFUSED);
    auto fs = connect();
    EXPECT_FALSE(fs->is_valid());
    EXPECT_TRUE(host_.log.contains(-1, "Failed to connect to volfile server [node1:24007] for volume [vol1]"));
    EXPECT_EQ(fake_gfapi_count("glfs_init"), 0);
    EXPECT_TRUE(host_.log.contains(-1, "Client for volume [vol1] abandoned: glfs_init was never called on it"));
    fs.reset();
    // GlusterFS cannot finish a client that was never initialised: glfs_fini
    // would free it under the threads glfs_new started.
    EXPECT_EQ(fake_gfapi_count("glfs_fini"), 0);
}

struct ClientLogCase {
    const char* stored;  // nGLFSAPIDebugLevel, null: absent
    bool fail_set_logging;
    std::vector<std::string> set_logging_calls;
    Line outcome;
};

class GlfsFsClientLog : public GfapiTest, public ::testing::WithParamInterface<ClientLogCase> {};

TEST_P(GlfsFsClientLog, SetsTheClientLogOnlyForAPositiveLevel) {
    const ClientLogCase& c = GetParam();
    if (c.stored) set_number("nGLFSAPIDebugLevel", c.stored);
    if (c.fail_set_logging) fake_gfapi_fail("glfs_set_logging", EIO);
    auto fs = connect();
    EXPECT_TRUE(fs->is_valid());  // none of the outcomes stops construction
    std::vector<std::string> expected;
    for (const auto& s : c.set_logging_calls) expected.push_back("glfs_set_logging [" + client_log_path() + "] " + s);
    EXPECT_EQ(fake_calls_of({"glfs_set_logging"}), expected);
    EXPECT_TRUE(host_.log.contains(c.outcome.level, c.outcome.message));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlfsFsClientLog,
    ::testing::Values(ClientLogCase{nullptr, false, {}, {-1, "Disabling libgfapi logging for volume [vol1]"}},
                      ClientLogCase{"0", false, {}, {-1, "Disabling libgfapi logging for volume [vol1]"}},
                      ClientLogCase{"7", false, {"7"}, {0, "Successfully set log file for volume [vol1]"}},
                      ClientLogCase{"7", true, {"7"}, {-1, "Failed to set log file for volume [vol1]"}},
                      ClientLogCase{
                          "7", false, {"7"}, {0, "GlusterFS API log file [" + client_log_path() + "] log level [7]"}}));

TEST_F(GlfsFsTest, MissingTableEntriesDuringConstruction) {
    set_debug_level(1);
    {
        EntryOverride<lgf_new_t> no_new(lgf_fops.glfs_new);
        auto fs = connect();
        EXPECT_FALSE(fs->is_valid());
        EXPECT_TRUE(host_.log.contains(-1, "Failed to find libgfapi open method for volume [vol1]."));
    }
    {
        EntryOverride<lgf_set_volfile_server_t> no_server(lgf_fops.glfs_set_volfile_server);
        auto fs = connect();
        EXPECT_FALSE(fs->is_valid());
        EXPECT_TRUE(host_.log.contains(1, "failed to find set_volfile_server method for volume [vol1]"));
    }
    {
        set_number("nGLFSAPIDebugLevel", "3");
        EntryOverride<lgf_set_logging_t> no_logging(lgf_fops.glfs_set_logging);
        EntryOverride<lgf_init_t> no_init(lgf_fops.glfs_init);
        auto fs = connect();
        EXPECT_FALSE(fs->is_valid());
        EXPECT_TRUE(host_.log.contains(-1, "Failed to find libgfapi logging method for volume [vol1]"));
        EXPECT_TRUE(host_.log.contains(1, "failed to find init method for volume [vol1]"));
    }
    {
        fake_gfapi_reset();
        host_.log.clear();
        EntryOverride<lgf_fini_t> no_fini(lgf_fops.glfs_fini);
        connect().reset();
        EXPECT_EQ(lines("glfs_fs::~glfs_fs"), (std::vector<Line>{{0, "failed to find fini method for volume [vol1]"}}));
    }
}

TEST_F(GlfsFsTest, LibraryThatCannotBeFoundLeavesNotReady) {
    std::string empty = host_.dir.path() + "/empty";
    ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
    host_.tables.library_directories = {empty};
    auto fs = connect();
    EXPECT_FALSE(fs->is_valid());
    EXPECT_EQ(lines("glfs_fs::link_libgfapi"), (std::vector<Line>{{-1, "libgfapi not found."}}));
    EXPECT_TRUE(host_.log.contains(-1, "Find/Link libgfapi failed."));
    EXPECT_EQ(fake_gfapi_count("glfs_new"), 0);
}

TEST_F(GlfsFsTest, ReferenceCountFollowsFileObjects) {
    set_debug_level(1);
    auto fs = ready_connection();
    fs->get();
    glfs_file* file = fs->allocf();
    ASSERT_NE(file, nullptr);
    fs->put();
    delete file;
    std::vector<Line> counts;
    for (const char* tag : {"glfs_fs::get", "glfs_fs::put"})
        for (const auto& l : lines(tag)) counts.push_back(l);
    // get: 1 then 2 (the file); put: 1 then 0 (the file's destructor).
    EXPECT_EQ(counts, (std::vector<Line>{{1, "Reference count set to [1]"},
                                         {1, "Reference count set to [2]"},
                                         {1, "Reference count set to [1]"},
                                         {1, "Reference count set to [0]"}}));
}

TEST_F(GlfsFsTest, OperationsOnANotReadyConnectionThrow) {
    auto fs = unready_connection();
    EXPECT_ZQ_THROW(fs->get(), "Volume is not ready: vol1");
    EXPECT_ZQ_THROW(fs->put(), "Volume is not ready: vol1");
    EXPECT_ZQ_THROW(fs->allocf(), "Volume is not ready: vol1");
    std::string path = "unchanged";
    EXPECT_ZQ_THROW(fs->get_vol_file_path(path), "Volume is not ready: vol1");
    EXPECT_ZQ_THROW(fs->get_uuid(), "Volume is not ready: vol1");
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(lines("glfs_api::get_vol_file_path"), (std::vector<Line>{{-1, "Volume [vol1] is not ready"}}));
    EXPECT_TRUE(gfapi_test::fake_calls().empty());
}

TEST_F(GlfsFsTest, VolumeIdInHexadecimal) {
    set_debug_level(1);
    auto fs = ready_connection();
    EXPECT_EQ(fs->get_uuid(), "123456789abcdef00123456789abcdef");
    EXPECT_EQ(fake_calls_of({"glfs_get_volumeid"}), (std::vector<std::string>{"glfs_get_volumeid 4096"}));
    EXPECT_TRUE(host_.log.contains(1, "Volume [vol1] uuid [123456789abcdef00123456789abcdef] i_ret[16]"));

    const unsigned char four[] = {0x00, 0xff, 0x10, 0x01};
    fake_gfapi_set_volumeid(four, 4);
    EXPECT_EQ(fs->get_uuid(), "00ff1001");

    fake_gfapi_fail("glfs_get_volumeid", EIO);
    EXPECT_EQ(fs->get_uuid(), "");

    EntryOverride<lgf_get_volumeid_t> missing(lgf_fops.glfs_get_volumeid);
    EXPECT_ZQ_THROW(fs->get_uuid(), "glfs_file symbol not found: vol1 get_volumeid");
    EXPECT_TRUE(host_.log.contains(-1, "Volume [vol1] libgfapi method [get_volumeid] not found"));
}

TEST_F(GlfsFsTest, FileSystemArgumentsJoinedByComma) {
    set_debug_level(1);
    auto fs = ready_connection();
    EXPECT_EQ(fs->create_file_sys_args({}), "");
    EXPECT_EQ(fs->create_file_sys_args({"rw"}), "rw");
    EXPECT_EQ(fs->create_file_sys_args({"rw", "relatime"}), "rw,relatime");
    EXPECT_EQ(fs->create_file_sys_args({"rw", "", "x=1"}), "rw,,x=1");
    EXPECT_TRUE(host_.log.contains(1, "File system arguments [rw,relatime]"));
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class GlfsFsVolfileTest : public GfapiTest {
protected:
    void SetUp() override {
        GfapiTest::SetUp();
        dump_dir_ = host_.dir.path() + "/dump";
        ASSERT_EQ(::mkdir(dump_dir_.c_str(), 0755), 0);
        ASSERT_TRUE(host_.registry->set("Base", "dORRERYTEMPDIR", dump_dir_));
    }
    std::unique_ptr<glfs_fs> volfile_connection(const std::string& volume = "vol1") {
        auto fs = ready_connection(volume);
        fake_gfapi_set_volfile(kVolfile);
        return fs;
    }
    static constexpr const char* kVolfile = "volume vol1-client-0\n    type protocol/client\nend-volume\n";
    std::string dump_dir_;
};

TEST_F(GlfsFsVolfileTest, DumpsTheVolumeFileWithMode0600) {
    auto fs = volfile_connection();
    std::string path;
    EXPECT_EQ(fs->get_vol_file_path(path), 0);
    EXPECT_EQ(path, dump_dir_ + "/vol1");
    EXPECT_EQ(slurp(path), kVolfile);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(lines("glfs_api::get_vol_file_path"),
              (std::vector<Line>{{-1, "Volume [vol1] volfile [" + dump_dir_ + "/vol1]"},
                                 {-1, "Dumped vol info to file [" + dump_dir_ + "/vol1]"}}));
    EXPECT_EQ(fake_calls_of({"glfs_get_volfile"}), (std::vector<std::string>{"glfs_get_volfile 65536"}));

    // A second dump replaces the first completely.
    fake_gfapi_set_volfile("short\n");
    EXPECT_EQ(fs->get_vol_file_path(path), 0);
    EXPECT_EQ(slurp(path), "short\n");
}

TEST_F(GlfsFsVolfileTest, SymlinkAtTheDumpPathIsReplacedNotFollowed) {
    std::string victim = host_.dir.path() + "/victim";
    { std::ofstream(victim) << "keep"; }
    ASSERT_EQ(::symlink(victim.c_str(), (dump_dir_ + "/vol1").c_str()), 0);
    auto fs = volfile_connection();
    std::string path;
    fs->get_vol_file_path(path);
    EXPECT_EQ(slurp(victim), "keep");
    struct stat st;
    ASSERT_EQ(::lstat((dump_dir_ + "/vol1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(slurp(dump_dir_ + "/vol1"), kVolfile);
}

class GlfsFsUnsafeVolumeName : public GlfsFsVolfileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GlfsFsUnsafeVolumeName, RefusedWithoutWritingOutsideTheDirectory) {
    std::string volume = GetParam();
    auto fs = volfile_connection(volume);
    std::string path = "unchanged";
    EXPECT_EQ(fs->get_vol_file_path(path), 0);
    EXPECT_EQ(path, "unchanged");
    std::string dump = dump_dir_ + "/" + volume;
    EXPECT_TRUE(host_.log.contains(-1, "Failed to open volfile [" + dump + "]"));
    EXPECT_FALSE(host_.log.contains(-1, "Dumped vol info to file [" + dump + "]"));
    // Nothing was written: the dump directory is still empty and so is the
    // directory above it (apart from what the fixture made).
    EXPECT_EQ(::rmdir(dump_dir_.c_str()), 0);
    struct stat st;
    EXPECT_NE(::lstat((host_.dir.path() + "/x").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, GlfsFsUnsafeVolumeName, ::testing::Values("..", ".", "../x", "a/b"));

TEST_F(GlfsFsVolfileTest, EmptyTempDirSettingFallsBackToTmp) {
    ASSERT_TRUE(host_.registry->set("Base", "dORRERYTEMPDIR", ""));
    std::string volume = "zqtest-volfile-" + std::to_string(::getpid());
    auto fs = volfile_connection(volume);
    std::string path;
    fs->get_vol_file_path(path);
    EXPECT_EQ(path, "/tmp/" + volume);
    EXPECT_EQ(slurp("/tmp/" + volume), kVolfile);
    ::unlink(("/tmp/" + volume).c_str());
}

TEST_F(GlfsFsVolfileTest, VolumeFileFailures) {
    auto fs = volfile_connection();
    std::string path = "unchanged";
    fake_gfapi_fail("glfs_get_volfile", EIO);
    EXPECT_EQ(fs->get_vol_file_path(path), 0);
    EXPECT_EQ(path, "");
    EXPECT_TRUE(host_.log.contains(-1, "Failed to get volfile for volume [vol1]"));

    path = "unchanged";
    EntryOverride<lgf_get_volfile_t> missing(lgf_fops.glfs_get_volfile);
    EXPECT_EQ(fs->get_vol_file_path(path), 0);
    EXPECT_EQ(path, "");
    EXPECT_TRUE(host_.log.contains(-1, "Failed to find get_volfile method for volume [vol1]"));
}

TEST_F(GlfsFsVolfileTest, UnwritableDumpDirectoryLeavesThePathUnchanged) {
    ASSERT_TRUE(host_.registry->set("Base", "dORRERYTEMPDIR", host_.dir.path() + "/missing"));
    auto fs = volfile_connection();
    std::string path = "unchanged";
    EXPECT_EQ(fs->get_vol_file_path(path), 0);
    EXPECT_EQ(path, "unchanged");
    EXPECT_TRUE(host_.log.contains(-1, "Failed to open volfile [" + host_.dir.path() + "/missing/vol1]"));
}

// Sleeps for real (briefly) so that a waiting destructor does not spin.
class SlowSleeper : public zqhost::Sleeper {
public:
    void sleep_ms(unsigned int /*ms*/) override {
        count_++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int count() const { return count_.load(); }

private:
    std::atomic<int> count_{0};
};

// Deletes `owner` on another thread while `file` is alive, checks that the
// deletion is still waiting after several polls, then deletes the file.
template <typename Owner>
void expect_deletion_waits_for_file(std::unique_ptr<Owner> owner, glfs_file* file) {
    SlowSleeper sleeper;
    zqhost::HostBackends b;
    b.sleeper = &sleeper;
    zqhost::ScopedHostBackend scope(b);

    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        owner.reset();
        deleted = true;
    });
    while (sleeper.count() < 5) std::this_thread::yield();
    EXPECT_FALSE(deleted.load());
    EXPECT_EQ(fake_gfapi_count("glfs_fini"), 0);
    delete file;
    deleter.join();
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(fake_gfapi_count("glfs_fini"), 1);
}

TEST_F(GlfsFsTest, DestructorWaitsForLiveFiles) {
    auto fs = ready_connection();
    glfs_file* file = fs->allocf();
    ASSERT_NE(file, nullptr);
    expect_deletion_waits_for_file(std::move(fs), file);
}

// ---- bounded teardown ----------------------------------------------------------

const std::string kAbandonedPrefix = "glfs_fini for [vol1] did not return within [";
const std::string kAbandonedSuffix = "] ms; the client is abandoned";

// The milliseconds named by the abandon lines of `tag`, one per line.
std::vector<long> abandoned_after(const zqhost::testing::CapturingLogSink& log, const std::string& tag) {
    std::vector<long> waited;
    for (const auto& l : log.lines_with_tag(tag)) {
        const std::string& m = l.message;
        if (l.level != -1 || m.rfind(kAbandonedPrefix, 0) != 0) continue;
        if (m.size() <= kAbandonedPrefix.size() + kAbandonedSuffix.size()) continue;
        if (m.compare(m.size() - kAbandonedSuffix.size(), kAbandonedSuffix.size(), kAbandonedSuffix) != 0) continue;
        waited.push_back(std::stol(m.substr(kAbandonedPrefix.size())));
    }
    return waited;
}

// Waits (bounded) until no glfs_fini of the fake is blocked any more.
bool blocked_finis_end() {
    for (int i = 0; i < 5000 && fake_gfapi_blocked_finis() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return fake_gfapi_blocked_finis() == 0;
}

// Waits (bounded) until the process counts `count` abandoned clients: an
// abandoned glfs_fini uncounts its client just after the fake lets it go.
bool abandoned_clients_become(int count) {
    for (int i = 0; i < 5000 && glfs_gfapi::abandoned_clients() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return glfs_gfapi::abandoned_clients() == count;
}

class GlfsFsTeardownTest : public GfapiTest {
protected:
    void SetUp() override {
        GfapiTest::SetUp();
        set_number("nGLFSFINITIMEOUT", "1");
    }
    void TearDown() override {
        // An abandoned glfs_fini ends once the fake lets it.
        fake_gfapi_block_fini(0);
        EXPECT_TRUE(blocked_finis_end());
        EXPECT_TRUE(abandoned_clients_become(0));
        GfapiTest::TearDown();
    }
};

// A glfs_fini that never returns holds the destructor for the bound only:
// one line names the volume and the time, the client is left to its thread
// and never touched again.
TEST_F(GlfsFsTeardownTest, FiniThatDoesNotReturnIsAbandonedAfterTheBound) {
    const int clients_before = fake_gfapi_live_clients();  // other tests may leave theirs
    auto fs = ready_connection();
    fake_gfapi_block_fini(1);
    fs.reset();
    EXPECT_EQ(fake_gfapi_blocked_finis(), 1);
    const std::vector<long> waited = abandoned_after(host_.log, "glfs_fs::~glfs_fs");
    ASSERT_EQ(waited.size(), 1u);
    EXPECT_GE(waited[0], 1000);
    EXPECT_EQ(host_.log.lines_with_tag("glfs_fs::~glfs_fs").size(), 1u);  // no success or failure line

    // When it does return at last, the client is gone and was finished once.
    fake_gfapi_block_fini(0);
    ASSERT_TRUE(blocked_finis_end());
    EXPECT_EQ(fake_gfapi_count("glfs_fini"), 1);
    EXPECT_EQ(fake_gfapi_live_clients(), clients_before);
}

// The bound is read from the registry; missing, 0 or junk give 60 s.
TEST_F(GlfsFsTeardownTest, BoundComesFromTheRegistry) {
    struct BoundCase {
        const char* value;  // nullptr: absent
        long long ms;
    };
    const BoundCase cases[] = {{nullptr, 60000}, {"0", 60000}, {"junk", 60000}, {"1", 1000}, {"300", 300000}};
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        if (c.value)
            set_number("nGLFSFINITIMEOUT", c.value);
        else
            ASSERT_TRUE(host_.registry->remove("Spoolward", "nGLFSFINITIMEOUT"));
        EXPECT_EQ(glfs_gfapi::fini_bound().count(), c.ms);
    }
}

// A failed start's client that will not finish is abandoned as well, and
// the connection stops there: another attempt would hold the constructor
// one more bound and likely abandon one more client.
TEST_F(GlfsFsTeardownTest, FailedStartWhoseFiniHangsStopsRetrying) {
    fake_gfapi_fail_init(-1, ENOTCONN);
    fake_gfapi_block_fini(1);
    const int clients_before = fake_gfapi_live_clients();  // other tests may leave theirs
    const auto started = std::chrono::steady_clock::now();
    auto fs = connect();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(fs->is_valid());
    EXPECT_LT(took, std::chrono::seconds(5)) << "held for more than one teardown bound";
    EXPECT_EQ(fake_gfapi_count("glfs_new"), 1);
    EXPECT_EQ(fake_gfapi_count("glfs_init"), 1);
    EXPECT_EQ(abandoned_after(host_.log, kCtor).size(), 1u);
    EXPECT_TRUE(host_.log.contains(
        -1, "glfs_init for [vol1] is not attempted again: the teardown of a failed attempt was abandoned"));
    EXPECT_TRUE(host_.sleeper.sleeps().empty());
    EXPECT_EQ(fs->get_glfs(), nullptr);  // the abandoned client is never touched again
    EXPECT_EQ(glfs_gfapi::abandoned_clients(), 1);
    fs.reset();
    EXPECT_EQ(fake_gfapi_count("glfs_fini"), 1);

    fake_gfapi_block_fini(0);
    ASSERT_TRUE(blocked_finis_end());
    EXPECT_TRUE(abandoned_clients_become(0));
    EXPECT_EQ(fake_gfapi_live_clients(), clients_before);
}

// A failed attempt whose teardown returns in time still goes on with the
// next client (the retries above are for that case).
TEST_F(GlfsFsTeardownTest, FailedStartWhoseFiniReturnsGoesOnWithTheNextClient) {
    fake_gfapi_fail_init(1, ENOTCONN);
    auto fs = connect();
    EXPECT_TRUE(fs->is_valid());
    EXPECT_EQ(fake_gfapi_count("glfs_new"), 2);
    EXPECT_TRUE(abandoned_after(host_.log, kCtor).empty());
    EXPECT_EQ(glfs_gfapi::abandoned_clients(), 0);
}

// The count of abandoned clients is process-wide and bounded: below the
// limit a connection is made as ever; at the limit a new one makes no
// client, fails at once and says why; connections that already exist keep
// working; once the abandoned teardowns return, connections are made again.
TEST_F(GlfsFsTeardownTest, AbandonedClientsAtTheLimitStopNewConnections) {
    // docs/glfs_fs.md and the header name this figure.
    static_assert(glfs_gfapi::kAbandonedClientLimit == 4);
    const int limit = glfs_gfapi::kAbandonedClientLimit;
    ASSERT_EQ(glfs_gfapi::abandoned_clients(), 0);
    auto living = ready_connection("living");
    std::vector<std::unique_ptr<glfs_fs>> doomed;
    for (int i = 0; i + 1 < limit; ++i) doomed.push_back(ready_connection("doomed" + std::to_string(i)));
    fake_gfapi_block_fini(1);  // from here on no glfs_fini returns (a fake reset would let them go)

    // Abandoned together: one bound in all, not one each.
    std::vector<std::thread> teardowns;
    for (auto& fs : doomed) teardowns.emplace_back([&fs] { fs.reset(); });
    for (std::thread& t : teardowns) t.join();
    ASSERT_EQ(glfs_gfapi::abandoned_clients(), limit - 1);

    // One below the limit: a connection is made as ever, and its own
    // teardown, abandoned too, reaches the limit.
    auto below = connect("below");
    EXPECT_TRUE(below->is_valid());
    below.reset();
    ASSERT_EQ(glfs_gfapi::abandoned_clients(), limit);

    // At the limit: no client is made, at once, with one line.
    const int news_before = fake_gfapi_count("glfs_new");
    const auto started = std::chrono::steady_clock::now();
    auto refused = connect("refused");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(refused->is_valid());
    EXPECT_LT(took, glfs_gfapi::fini_bound());  // no wait of any kind
    EXPECT_EQ(fake_gfapi_count("glfs_new"), news_before);
    EXPECT_EQ(lines(kCtor).back(),
              (Line{-1,
                    "No new client for volume [refused]: [4] abandoned libgfapi clients have not finished (limit "
                    "[4])"}));
    EXPECT_ZQ_THROW(refused->get(), "Volume is not ready: refused");
    const int finis_before = fake_gfapi_count("glfs_fini");
    refused.reset();
    EXPECT_EQ(fake_gfapi_count("glfs_fini"), finis_before);  // nothing to finish

    // The manager's connection is refused the same way.
    {
        glfs_fs_mgr mgr("bymgr", "node1", "tcp", 24007);
        ASSERT_NE(mgr.alloc_glfs_fs(), nullptr);
        EXPECT_FALSE(mgr.alloc_glfs_fs()->is_valid());
        EXPECT_EQ(fake_gfapi_count("glfs_new"), news_before);
    }

    // A connection made before the limit was reached keeps working.
    EXPECT_EQ(living->mkdir("/still", 0755), 0);

    // Once the abandoned teardowns return, new connections are made again.
    fake_gfapi_block_fini(0);
    ASSERT_TRUE(blocked_finis_end());
    ASSERT_TRUE(abandoned_clients_become(0));
    auto again = connect("again");
    EXPECT_TRUE(again->is_valid());
}

// The manager keeps its duties: it waits for the connection's files, then
// its teardown is bounded like any other.
TEST_F(GlfsFsTeardownTest, ManagerWaitsForItsFilesThenAbandonsAFiniThatHangs) {
    auto mgr = std::make_unique<glfs_fs_mgr>("vol1", "node1", "tcp", 24007);
    glfs_file* file = mgr->alloc_glfs_fs()->allocf();
    ASSERT_NE(file, nullptr);
    fake_gfapi_block_fini(1);
    expect_deletion_waits_for_file(std::move(mgr), file);
    EXPECT_EQ(fake_gfapi_blocked_finis(), 1);
    EXPECT_EQ(abandoned_after(host_.log, "glfs_fs::~glfs_fs").size(), 1u);
}

// ---- glfs_fs_mgr -------------------------------------------------------------

TEST_F(GlfsFsTest, ManagerOwnsOneConnection) {
    auto mgr = std::make_unique<glfs_fs_mgr>("vol1", "node1", "tcp", 24007);
    glfs_fs* fs = mgr->alloc_glfs_fs();
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(mgr->alloc_glfs_fs(), fs);
    mgr->release_glfs_fs(fs);
    EXPECT_TRUE(fs->is_valid());
    EXPECT_EQ(fs->get_uuid().size(), 32u);
    EXPECT_EQ(lines("glfs_fs_mgr::glfs_fs_mgr"),
              (std::vector<Line>{
                  {0, "Allocated glfs_fs instance for volume [vol1] hostname [node1] transport [tcp] port [24007]"}}));
    mgr.reset();
    EXPECT_EQ(fake_gfapi_count("glfs_fini"), 1);
}

TEST_F(GlfsFsTest, ManagerForAnUnreachableServerStillAllocates) {
    fake_gfapi_fail_init(-1, ETIMEDOUT);
    glfs_fs_mgr mgr("vol1", "nowhere", "tcp", 24007);
    ASSERT_NE(mgr.alloc_glfs_fs(), nullptr);
    EXPECT_FALSE(mgr.alloc_glfs_fs()->is_valid());
    EXPECT_TRUE(host_.log.contains(0,
                                   "Allocated glfs_fs instance for volume [vol1] hostname [nowhere] transport "
                                   "[tcp] port [24007]"));
}

TEST_F(GlfsFsTest, ManagerDeletionWaitsForLiveFiles) {
    auto mgr = std::make_unique<glfs_fs_mgr>("vol1", "node1", "tcp", 24007);
    glfs_file* file = mgr->alloc_glfs_fs()->allocf();
    ASSERT_NE(file, nullptr);
    expect_deletion_waits_for_file(std::move(mgr), file);
}

}  // namespace
