// The file log sink and EvDebug: one whole line per call under many threads
// and objects, rotation, and a directory that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "zqhost/backend.h"
#include "zqhost/ev_debug.h"
#include "zqhost/testing/fakes.h"

namespace {

using zqhost::testing::TempDir;

// [time] [pid] [tid] [level] [tag] message
const std::regex kLine(
    R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})\] \[(\d+)\] \[(\d+)\] \[(-?\d+)\] \[([^\]]*)\] (.*)$)");

struct ParsedLine {
    long pid;
    long tid;
    int level;
    std::string tag;
    std::string message;
};

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every line must parse; a torn or merged line fails the test.
std::vector<ParsedLine> parse_file(const std::string& path) {
    std::vector<ParsedLine> parsed;
    for (const std::string& line : read_lines(path)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kLine)) << "malformed line: " << line;
        if (m.empty()) continue;
        parsed.push_back(ParsedLine{std::stol(m[2]), std::stol(m[3]), std::stoi(m[4]), m[5], m[6]});
    }
    return parsed;
}

void emit(EvDebug& ev, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
void emit(EvDebug& ev, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ev.handleMsgEventDebug_NEW(-1, tag, 0, -1, 0, nullptr, format, args);
    va_end(args);
}

TEST(LogSinkTest, ManyThreadsAndObjectsWriteWholeLines) {
    TempDir dir;
    auto sink = zqhost::make_file_log_sink(dir.path());
    zqhost::HostBackends backends;
    backends.log = sink.get();
    zqhost::ScopedHostBackend scope(backends);

    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    const std::string padding(150, 'x');  // long enough that interleaved writes would show
    std::vector<long> tids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            tids[t] = ::syscall(SYS_gettid);
            // Each thread has its own writer objects; all share one file.
            EvDebugFileInstance instance;
            EvDebug ev(nullptr);
            ev.initialize(&instance, 0x7531EE3F, 0, false, "shared");
            std::string tag = "worker::" + std::to_string(t);
            for (int i = 0; i < kLines; ++i) {
                EvDebug::noteLevel(i % 4 - 1);
                emit(ev, tag.c_str(), "thread [%d] line [%d] %s", t, i, padding.c_str());
            }
        });
    }
    for (auto& th : threads) th.join();

    auto lines = parse_file(dir.file("shared.log"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
    const std::regex message(R"(thread \[(\d+)\] line \[(\d+)\] (x+))");
    for (const ParsedLine& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l.message, m, message)) << l.message;
        int t = std::stoi(m[1]);
        int i = std::stoi(m[2]);
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines);
        EXPECT_FALSE(seen[t][i]) << "duplicate line " << t << "/" << i;
        seen[t][i] = true;
        EXPECT_EQ(m[3].length(), padding.size());
        EXPECT_EQ(l.pid, static_cast<long>(::getpid()));
        EXPECT_EQ(l.tid, tids[t]);
        EXPECT_EQ(l.level, i % 4 - 1);
        EXPECT_EQ(l.tag, "worker::" + std::to_string(t));
    }
}

TEST(LogSinkTest, RotationKeepsTheConfiguredNumberOfOldFiles) {
    TempDir dir;
    auto sink = zqhost::make_file_log_sink(dir.path());
    const std::string filler(1000, 'r');
    zqhost::LogRecord record;
    record.level = 0;
    record.tag = "rotation::test";
    record.file_name = "rot";
    record.max_size_mb = 1;
    record.max_versions = 10;
    constexpr int kLines = 14 * 1024;  // about 14 MiB: more than 11 files' worth
    for (int i = 0; i < kLines; ++i) {
        std::string message = std::to_string(i) + " " + filler;
        record.message = message;
        sink->write(record);
    }

    std::vector<std::string> files;  // oldest first
    for (int k = 10; k >= 1; --k) files.push_back(dir.file("rot." + std::to_string(k) + ".log"));
    files.push_back(dir.file("rot.log"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("rot.11.log")));
    size_t entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    EXPECT_EQ(entries, files.size());

    // The kept lines run without a gap from the oldest file to the newest, and
    // end with the last line written.
    int expected = -1;
    for (const std::string& f : files) {
        ASSERT_TRUE(std::filesystem::exists(f)) << f;
        EXPECT_LE(std::filesystem::file_size(f), 1024u * 1024u);
        for (const ParsedLine& l : parse_file(f)) {
            int seq = std::stoi(l.message);
            if (expected >= 0) {
                EXPECT_EQ(seq, expected);
            }
            expected = seq + 1;
        }
    }
    EXPECT_EQ(expected, kLines);
}

TEST(LogSinkTest, LineEndsInsideAMessageStayOnOneLine) {
    TempDir dir;
    auto sink = zqhost::make_file_log_sink(dir.path());
    zqhost::LogRecord record;
    record.level = -1;
    record.tag = nullptr;
    record.file_name = "ends";
    record.message = "volume create: failed\r\nBrick is already part of a volume\n";
    sink->write(record);
    auto lines = parse_file(dir.file("ends.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, -1);
    EXPECT_EQ(lines[0].tag, "-");
    EXPECT_EQ(lines[0].message, "volume create: failed\\r\\nBrick is already part of a volume");
}

TEST(LogSinkTest, UnwritableDirectoryLosesLinesAndRecoversLater) {
    TempDir dir;
    {
        std::ofstream blocker(dir.file("logs"));  // a file where the directory should be
    }
    const std::string log_dir = dir.file("logs/zq");
    auto sink = zqhost::make_file_log_sink(log_dir);
    zqhost::LogRecord record;
    record.level = 0;
    record.tag = "sink::lost";
    record.file_name = "lost";
    record.message = "dropped";
    for (int i = 0; i < 100; ++i) sink->write(record);  // noexcept: a throw would terminate
    EXPECT_FALSE(std::filesystem::exists(log_dir));

    // Once the directory can be made the sink opens the file again by itself.
    std::filesystem::remove(dir.file("logs"));
    record.message = "written";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(log_dir + "/lost.log") && std::chrono::steady_clock::now() < deadline) {
        sink->write(record);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto lines = parse_file(log_dir + "/lost.log");
    ASSERT_FALSE(lines.empty());
    for (const ParsedLine& l : lines) EXPECT_EQ(l.message, "written");
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

zqhost::LogRecord line_for(const char* file_name, std::string_view message, unsigned int max_size_mb = 10) {
    zqhost::LogRecord record;
    record.level = 0;
    record.tag = "sink::files";
    record.file_name = file_name;
    record.message = message;
    record.max_size_mb = max_size_mb;
    record.max_versions = 2;
    return record;
}

TEST(LogSinkTest, DirectoriesAre0750AndFiles0640AlsoAfterRotation) {
    TempDir dir;
    const std::string log_dir = dir.file("a/b");
    mode_t old_mask = ::umask(0);  // the sink must not rely on the caller's umask
    auto sink = zqhost::make_file_log_sink(log_dir);
    const std::string filler(1000, 'm');
    for (int i = 0; i < 2200; ++i) sink->write(line_for("modes", filler, 1));  // about 2.2 MiB: two rotations
    ::umask(old_mask);
    EXPECT_EQ(mode_of(dir.file("a")), 0750u);
    EXPECT_EQ(mode_of(log_dir), 0750u);
    for (const char* f : {"modes.log", "modes.1.log", "modes.2.log"}) EXPECT_EQ(mode_of(log_dir + "/" + f), 0640u) << f;
}

// A symbolic link planted where a log file goes is never written through:
// not at the first open, and not when a rotation could not move it aside
// and opens the file name again.
TEST(LogSinkTest, SymbolicLinksAtTheLogPathsAreNotFollowed) {
    TempDir dir;
    const std::string log_dir = dir.file("logs");
    ASSERT_EQ(::mkdir(log_dir.c_str(), 0750), 0);
    const std::string target = dir.file("target");
    std::ofstream(target) << "precious\n";
    ASSERT_EQ(::symlink(target.c_str(), (log_dir + "/first.log").c_str()), 0);
    auto sink = zqhost::make_file_log_sink(log_dir);
    sink->write(line_for("first", "through the link?"));
    EXPECT_EQ(read_all(target), "precious\n");
    struct stat st {};
    ASSERT_EQ(::lstat((log_dir + "/first.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));  // left as it was, the line lost

    // The file in use is swapped for a link, and directories that are not
    // empty stand where the rotation would move the files: every rename
    // fails, and the rotation opens "second.log" again, which is the link.
    const std::string path = log_dir + "/second.log";
    sink->write(line_for("second", "opened", 1));
    ASSERT_EQ(::rename(path.c_str(), (log_dir + "/moved.log").c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    for (const char* blocker : {"/second.1.log", "/second.2.log"}) {
        std::filesystem::create_directories(log_dir + blocker + "/full");
    }
    const std::string filler(1000, 'r');
    for (int i = 0; i < 1100; ++i) sink->write(line_for("second", filler, 1));  // past 1 MiB: a rotation
    EXPECT_EQ(read_all(target), "precious\n");
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // Once the link is gone, the next line makes a fresh file.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    sink->write(line_for("second", "after the link", 1));
    EXPECT_EQ(read_all(target), "precious\n");
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    auto lines = parse_file(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.back().message, "after the link");
}

TEST(LogSinkTest, DirectoryOthersMayWriteIsRefused) {
    struct DirCase {
        mode_t mode;
        bool written;
    };
    for (const DirCase& c : {DirCase{0750, true}, DirCase{0770, true}, DirCase{0757, false}, DirCase{01777, false}}) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        const std::string log_dir = dir.file("logs");
        ASSERT_EQ(::mkdir(log_dir.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(log_dir.c_str(), c.mode), 0);
        auto sink = zqhost::make_file_log_sink(log_dir);
        sink->write(line_for("open", "a line"));
        EXPECT_EQ(std::filesystem::exists(log_dir + "/open.log"), c.written);
    }
}

TEST(EvDebugTest, LevelIsNotedPerLineAndPerThread) {
    zqhost::testing::HostFakes fakes;
    EvDebugFileInstance instance;
    EvDebug ev(nullptr);
    ev.initialize(&instance, 1, 0, false, "levels");
    EvDebug::noteLevel(2);
    emit(ev, "ev::levels", "first");
    emit(ev, "ev::levels", "second");  // nothing noted since the last line
    EvDebug::noteLevel(1);
    std::thread([&] { emit(ev, "ev::levels", "other thread"); }).join();  // the note is this thread's
    emit(ev, "ev::levels", "third");

    auto lines = fakes.log.lines_with_tag("ev::levels");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[1].level, -1);
    EXPECT_EQ(lines[2].message, "other thread");
    EXPECT_EQ(lines[2].level, -1);
    EXPECT_EQ(lines[3].level, 1);
}

// A sink that keeps the whole record, to see what EvDebug hands over.
class RecordKeeper : public zqhost::LogSink {
public:
    void write(const zqhost::LogRecord& r) noexcept override {
        file_name = r.file_name;
        message = r.message;
        max_size_mb = r.max_size_mb;
        max_versions = r.max_versions;
    }
    std::string file_name, message;
    unsigned int max_size_mb = 0, max_versions = 0;
};

TEST(EvDebugTest, RecordCarriesFileNameLimitsAndLongMessages) {
    RecordKeeper keeper;
    zqhost::HostBackends backends;
    backends.log = &keeper;
    zqhost::ScopedHostBackend scope(backends);

    EvDebugFileInstance instance;
    EvDebug ev(nullptr);
    ev.initialize(&instance, 7, 0, false, "named");
    ev.setLogFileSize(3);
    ev.setMaxVersion(4);
    const std::string long_text(5000, 'L');  // longer than the stack buffer
    emit(ev, "ev::long", "<%s>", long_text.c_str());
    EXPECT_EQ(keeper.file_name, "named");
    EXPECT_EQ(keeper.max_size_mb, 3u);
    EXPECT_EQ(keeper.max_versions, 4u);
    EXPECT_EQ(keeper.message, "<" + long_text + ">");

    // An empty name means the published one.
    static const std::string published = "PublishedName";
    EvDebug::publishLogFileName(&published);
    EvDebugFileInstance other;
    EvDebug ev2(nullptr);
    ev2.initialize(&other, 7, 0, false, "");
    emit(ev2, "ev::published", "x");
    EXPECT_EQ(keeper.file_name, "PublishedName");
}

TEST(EvDebugTest, EventManagerPointsAtTheLogDirectory) {
    EXPECT_EQ(ZQPI_EventManager(0, 1).getLogFilesDirectory(), zqhost::log_directory());
}

}  // namespace
