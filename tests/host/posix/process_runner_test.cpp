// The real runner and sleeper on real processes.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zqhost/backend.h"
#include "zqhost/sleep.h"
#include "zqhost/zq_process.h"

namespace {

using zqhost::ExitKind;
using zqhost::RunResult;

RunResult run(const std::string& command, std::string& out, std::string& err) {
    return zqhost::runner().run(command, out, err);
}

// Runs `body` in a forked copy of the test process and returns its exit
// status, so a test can change process-wide state (limits, namespaces)
// without touching the test runner itself.
int in_child(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string numbers(int first, int step, int last) {
    std::string s;
    for (int i = first; step > 0 ? i <= last : i >= last; i += step) s += std::to_string(i) + "\n";
    return s;
}

TEST(ProcessRunner, ReadsManyMebibytesOnBothStreamsAtOnce) {
    // Both streams are written at the same time; reading one to the end
    // before the other would fill a pipe and hang. seq gives a text whose
    // order and completeness can be checked.
    std::string out, err;
    RunResult r = run("seq 1 3000000 & seq 3000000 -1 1 >&2; wait", out, err);
    ASSERT_EQ(r.kind, ExitKind::exited);
    EXPECT_EQ(r.code, 0);
    ASSERT_GE(out.size(), 20u << 20);
    ASSERT_GE(err.size(), 20u << 20);
    EXPECT_TRUE(out == numbers(1, 1, 3000000)) << "stdout differs, size " << out.size();
    EXPECT_TRUE(err == numbers(3000000, -1, 1)) << "stderr differs, size " << err.size();
}

struct Outcome {
    const char* command;
    ExitKind kind;
    int code;
    const char* err_contains;
};

TEST(ProcessRunner, TellsExitsSignalsAndMissingPrograms) {
    const Outcome cases[] = {
        {"echo fine", ExitKind::exited, 0, ""},
        {"echo bad >&2; exit 3", ExitKind::exited, 3, "bad"},
        {"false", ExitKind::exited, 1, ""},
        {"kill -TERM $$", ExitKind::signalled, SIGTERM, ""},
        {"kill -KILL $$", ExitKind::signalled, SIGKILL, ""},
        {"/zq-no-such-dir/zq_no_such_program --flag", ExitKind::exited, 127, "not found"},
    };
    for (const Outcome& c : cases) {
        SCOPED_TRACE(c.command);
        std::string out = "stale", err = "stale";
        RunResult r = run(c.command, out, err);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(err.find(c.err_contains), std::string::npos) << err;
        EXPECT_EQ(out.find("stale"), std::string::npos);

        std::string out2, err2;
        int status = ZqProcess::system(c.command, out2, err2, 0, false);
        if (c.kind == ExitKind::exited && c.code == 0)
            EXPECT_EQ(status, 0);
        else
            EXPECT_NE(status, 0);
    }
}

TEST(ProcessRunner, GivesOutputOfShellPipelinesAndStdinIsDevNull) {
    std::string out, err;
    // cat would wait for ever on an inherited terminal or pipe.
    ASSERT_EQ(ZqProcess::system("readlink /proc/self/fd/0; cat; printf 'a b\\nc' | tr ' ' _", out, err, 0, false), 0);
    EXPECT_EQ(out, "/dev/null\na_b\nc");
    EXPECT_EQ(err, "");
}

// Descriptors the test opens without O_CLOEXEC, as other code in a host
// program might.
class LeakyDescriptors {
public:
    LeakyDescriptors() {
        for (int i = 0; i < 20; ++i) fds_.push_back(open("/dev/null", O_RDONLY));
        int p[2];
        if (pipe(p) == 0) {
            fds_.push_back(p[0]);
            fds_.push_back(p[1]);
        }
        struct rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        int high = lim.rlim_cur > 1000 ? 1000 : static_cast<int>(lim.rlim_cur) - 1;
        fds_.push_back(dup2(fds_[0], high));
    }
    ~LeakyDescriptors() {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    const std::vector<int>& fds() const { return fds_; }

private:
    std::vector<int> fds_;
};

TEST(ProcessRunner, LeaksNoDescriptorToTheChild) {
    LeakyDescriptors leaky;
    for (int fd : leaky.fds()) ASSERT_GE(fd, 0);
    // `; :` keeps the shell alive while ls lists the shell's descriptors.
    const std::string list = "ls /proc/$$/fd; :";
    std::string out, err;
    ASSERT_EQ(ZqProcess::system(list, out, err, 0, false), 0) << err;
    EXPECT_EQ(out, "0\n1\n2\n");

    zqhost::ProcessRunner& runner = zqhost::runner();
    auto pipe = runner.open_pipe(list);
    ASSERT_NE(pipe, nullptr);
    std::string seen;
    char line[64];
    while (pipe->gets(line, sizeof line)) seen += line;
    EXPECT_EQ(pipe->close(), 0);
    EXPECT_EQ(seen, "0\n1\n2\n");
}

// A signal set of /proc/<pid>/status ("SigIgn:\t0000000180000000") as bits.
unsigned long long proc_signal_bits(const std::string& status, const char* field) {
    size_t at = status.find(std::string("\n") + field + ":\t");
    if (at == std::string::npos) return ~0ULL;
    return std::stoull(status.substr(at + std::strlen(field) + 3, 16), nullptr, 16);
}

// glibc keeps the signals between 32 and SIGRTMIN for itself, and its
// posix_spawn leaves them ignored in the child; no program can ask for them.
unsigned long long without_libc_internal(unsigned long long bits) {
    for (int sig = 32; sig < SIGRTMIN; ++sig) bits &= ~(1ULL << (sig - 1));
    return bits;
}

sigset_t parent_mask() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

volatile sig_atomic_t g_handled = 0;
void note_signal(int) {
    g_handled = g_handled + 1;
}

TEST(ProcessRunner, ChildStartsWithDefaultSignalsAndHostKeepsItsOwn) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction handler {};
    handler.sa_handler = note_signal;
    struct sigaction old_pipe {
    }, old_usr2{};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    ASSERT_EQ(sigaction(SIGUSR2, &handler, &old_usr2), 0);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

    std::string out, err;
    int status = ZqProcess::system("cat /proc/self/status", out, err, 0, false);

    // The host's dispositions and mask are as it set them.
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_handler, note_signal);
    sigset_t mask = parent_mask();
    EXPECT_EQ(sigismember(&mask, SIGUSR1), 1);
    EXPECT_EQ(sigismember(&mask, SIGTERM), 1);

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGUSR2, &old_usr2, nullptr);

    ASSERT_EQ(status, 0) << err;
    // dash clears its mask when it starts, so SigBlk only shows our part
    // where /bin/sh is another shell; SigIgn survives any shell.
    EXPECT_EQ(proc_signal_bits(out, "SigBlk"), 0u);
    EXPECT_EQ(without_libc_internal(proc_signal_bits(out, "SigIgn")), 0u);
}

// Interrupts every blocking call of the test thread with SIGALRM (no
// SA_RESTART) for the lifetime of the object.
class AlarmStorm {
public:
    AlarmStorm() {
        struct sigaction sa {};
        sa.sa_handler = note_signal;
        sigaction(SIGALRM, &sa, &old_);
        itimerval every{{0, 500}, {0, 500}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~AlarmStorm() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }

private:
    struct sigaction old_ {};
};

TEST(ProcessRunner, RetriesCallsInterruptedBySignals) {
    g_handled = 0;
    std::string out, err;
    RunResult r;
    std::string piped;
    int pipe_status = -1;
    {
        AlarmStorm storm;
        r = run("for i in 1 2 3 4 5; do seq 1 20000; seq 1 20000 >&2; sleep 0.02; done; exit 7", out, err);
        auto pipe = zqhost::runner().open_pipe("for i in 1 2 3; do seq 1 1000; sleep 0.02; done");
        ASSERT_NE(pipe, nullptr);
        char line[8];
        while (pipe->gets(line, sizeof line)) piped += line;
        pipe_status = pipe->close();
    }
    EXPECT_GT(g_handled, 0);
    EXPECT_EQ(r.kind, ExitKind::exited);
    EXPECT_EQ(r.code, 7);
    std::string five;
    for (int i = 0; i < 5; ++i) five += numbers(1, 1, 20000);
    EXPECT_TRUE(out == five);
    EXPECT_TRUE(err == five);
    EXPECT_EQ(piped, numbers(1, 1, 1000) + numbers(1, 1, 1000) + numbers(1, 1, 1000));
    EXPECT_EQ(pipe_status, 0);
}

TEST(ProcessRunner, RunsFromSeveralThreadsAtOnce) {
    // Each thread must get its own child's output and status, and no child
    // may hold another thread's pipe open.
    constexpr int kThreads = 4;
    constexpr int kRuns = 25;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kRuns; ++i) {
                std::string tag = std::to_string(t) + "." + std::to_string(i);
                std::string out, err;
                RunResult r = zqhost::runner().run(
                    "echo " + tag + "; echo e" + tag + " >&2; exit " + std::to_string(i % 3), out, err);
                if (out != tag + "\n" || err != "e" + tag + "\n" || r.kind != ExitKind::exited || r.code != i % 3)
                    ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// Sets an environment variable for a scope and restores what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = ::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

TEST(ProcessRunner, CommandsGetAFixedPathAndTheCLocale) {
    // A directory the host put first in its PATH holds a program named like
    // one the library runs; the command must not find it.
    char dir_template[] = "/tmp/zq-path-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string planted = dir + "/zq_planted_tool";
    std::ofstream(planted) << "#!/bin/sh\necho planted\n";
    ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
    std::string out, err;
    {
        ScopedEnv path("PATH", dir + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin"));
        ScopedEnv locale("LC_ALL", "de_DE.UTF-8");
        ScopedEnv other("ZQ_RUNNER_MARK", "kept");
        const std::string command =
            "echo \"$PATH|$LC_ALL|$ZQ_RUNNER_MARK\"; env | grep -c -e '^PATH=' -e '^LC_ALL='; "
            "zq_planted_tool 2>/dev/null || echo absent";
        ASSERT_EQ(ZqProcess::system(command, out, err, 0, false), 0) << err;

        auto pipe = zqhost::runner().open_pipe("echo \"$PATH|$LC_ALL\"");
        ASSERT_NE(pipe, nullptr);
        char line[256];
        ASSERT_NE(pipe->gets(line, sizeof line), nullptr);
        EXPECT_STREQ(line, "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin|C\n");
        EXPECT_EQ(pipe->close(), 0);
    }
    ::unlink(planted.c_str());
    ::rmdir(dir.c_str());
    EXPECT_EQ(out, "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin|C|kept\n2\nabsent\n");
}

// True once `pid` is gone or a zombie, waiting up to five seconds.
bool ends_soon(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        size_t paren = text.rfind(')');
        if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Commands whose background child keeps the output open, and commands past
// their time limit. Each `sleep 30` stands for a child that would hold the
// caller for its whole life; every case must end within ten seconds.
// Returns 0, or the number of the first check that failed (run in a child
// process too, where the checks cannot use gtest).
int background_and_limit_checks() {
    using clock = std::chrono::steady_clock;
    std::string out, err;

    // The shell ends; its background child holds both pipes for 30 s. All
    // the shell's own output is kept.
    auto start = clock::now();
    RunResult r = zqhost::runner().run("seq 1 20000; sleep 30 & echo $! >&2", out, err);
    double took = seconds_since(start);
    if (!err.empty()) ::kill(std::stoi(err), SIGKILL);
    if (took > 10) return 1;
    if (r.kind != ExitKind::exited || r.code != 0) return 2;
    if (out != numbers(1, 1, 20000)) return 3;

    // The same through a pipe read line by line.
    start = clock::now();
    auto pipe = zqhost::runner().open_pipe("echo a; sleep 30 & echo $!");
    if (!pipe) return 4;
    char line[64];
    std::string lines;
    while (pipe->gets(line, sizeof line)) lines += line;
    int status = pipe->close();
    took = seconds_since(start);
    if (lines.size() > 2) ::kill(std::stoi(lines.substr(2)), SIGKILL);
    if (took > 10) return 5;
    if (status != 0 || lines.rfind("a\n", 0) != 0) return 6;

    // A background child that never stops writing: what the shell left is
    // taken, and reading stops.
    start = clock::now();
    r = zqhost::runner().run("echo first; (while :; do echo more; done) & echo $! >&2", out, err);
    took = seconds_since(start);
    if (!err.empty()) ::kill(std::stoi(err), SIGKILL);
    if (took > 10) return 16;
    if (r.kind != ExitKind::exited || r.code != 0 || out.rfind("first\n", 0) != 0) return 17;
    start = clock::now();
    pipe = zqhost::runner().open_pipe("echo first; (while :; do echo more; done) & echo \"pid $!\"");
    if (!pipe) return 18;
    lines.clear();
    pid_t writer = 0;
    while (pipe->gets(line, sizeof line)) {
        lines += line;
        if (std::strncmp(line, "pid ", 4) == 0) writer = std::atoi(line + 4);
    }
    status = pipe->close();
    took = seconds_since(start);
    if (writer > 0) ::kill(writer, SIGKILL);
    if (took > 10) return 19;
    if (status != 0 || writer <= 0 || lines.rfind("first\n", 0) != 0) return 20;

    // A time limit of one second, in the host's unit.
    start = clock::now();
    status = ZqProcess::system("echo before; sleep 30; echo after", out, err, 1, false);
    took = seconds_since(start);
    if (took < 1 || took > 10) return 7;
    if (status != 124 || out != "before\n") return 8;

    // At the limit everything the command started is killed with it.
    start = clock::now();
    r = zqhost::runner().run_timed("sleep 30 & echo $!; wait", out, err, std::chrono::milliseconds(300));
    took = seconds_since(start);
    if (took > 10) return 9;
    if (r.kind != ExitKind::timed_out || r.status() != 124) return 10;
    if (out.empty() || !ends_soon(std::stoi(out))) return 11;

    // A command that closed its output but goes on running is stopped too.
    start = clock::now();
    r = zqhost::runner().run_timed("echo gone; exec >/dev/null 2>&1; sleep 30", out, err,
                                   std::chrono::milliseconds(300));
    if (seconds_since(start) > 10) return 12;
    if (r.kind != ExitKind::timed_out || out != "gone\n") return 13;

    // A pipe with a time limit: reading ends at the limit, close() says 124,
    // and what the command started goes with it.
    start = clock::now();
    pipe = zqhost::runner().open_pipe_timed("sleep 30 & echo $!; wait", std::chrono::milliseconds(300));
    if (!pipe) return 21;
    lines.clear();
    while (pipe->gets(line, sizeof line)) lines += line;
    status = pipe->close();
    if (seconds_since(start) > 10) return 22;
    if (status != 124 || lines.empty() || !ends_soon(std::stoi(lines))) return 23;
    // One that closed its output but goes on running is stopped by close().
    start = clock::now();
    pipe = zqhost::runner().open_pipe_timed("echo gone; exec >/dev/null; sleep 30", std::chrono::milliseconds(300));
    if (!pipe) return 24;
    lines.clear();
    while (pipe->gets(line, sizeof line)) lines += line;
    status = pipe->close();
    if (seconds_since(start) > 10) return 25;
    if (status != 124 || lines != "gone\n") return 26;
    // Within its limit a pipe reads and ends as one without.
    pipe = zqhost::runner().open_pipe_timed("echo quick; exit 3", std::chrono::seconds(30));
    if (!pipe) return 27;
    lines.clear();
    while (pipe->gets(line, sizeof line)) lines += line;
    if (pipe->close() != 3 || lines != "quick\n") return 28;

    // Zero is no limit.
    r = zqhost::runner().run_timed("sleep 0.3; echo late", out, err, std::chrono::milliseconds(0));
    if (r.kind != ExitKind::exited || r.code != 0 || out != "late\n") return 14;
    if (ZqProcess::system("sleep 0.3; echo late", out, err, 0, false) != 0 || out != "late\n") return 15;
    return 0;
}

TEST(ProcessRunner, BackgroundChildrenAndTimeLimitsDoNotHoldTheCaller) {
    EXPECT_EQ(background_and_limit_checks(), 0);
}

// The same where the kernel gives no pidfd (before Linux 5.3, or a seccomp
// policy that refuses it): a filter in a child process makes pidfd_open
// fail with ENOSYS, and the runner must watch the shell another way.
TEST(ProcessRunner, BackgroundChildrenAndTimeLimitsWithoutPidfd) {
    int code = in_child([] {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 77;
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return 77;
        if (::syscall(SYS_pidfd_open, ::getpid(), 0) >= 0 || errno != ENOSYS) return 78;
        return 100 + background_and_limit_checks();
    });
    if (code == 77) GTEST_SKIP() << "cannot install a seccomp filter here";
    EXPECT_EQ(code, 100);
}

TEST(ProcessRunner, ReportsAFailedStart) {
    // With no descriptor left the pipes cannot be made: the command never
    // starts, which must not look like success or like an exit status.
    int code = in_child([] {
        struct rlimit none {};
        getrlimit(RLIMIT_NOFILE, &none);
        none.rlim_cur = 0;
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) return 2;
        std::string out, err;
        RunResult r = zqhost::runner().run("echo hi", out, err);
        if (r.kind != ExitKind::failed_to_start || r.code != EMFILE) return 3;
        if (ZqProcess::system("echo hi", out, err, 0, false) == 0) return 4;
        if (zqhost::runner().open_pipe("echo hi") != nullptr) return 5;
        ZqPipeReader reader("echo hi");
        if (reader.is_open() || reader.close() != -1) return 6;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(ProcessRunner, AnEndThatCannotBeLearnedIsUnknownNotAFailedStart) {
    // A host program that ignores SIGCHLD has its children reaped by the
    // kernel: the command runs to its end, but waitpid cannot tell how. A
    // caller must not take that for a command that never ran.
    int code = in_child([] {
        char dir[] = "/tmp/zq-runner-XXXXXX";
        if (!mkdtemp(dir)) return 2;
        const std::string mark = std::string(dir) + "/ran";
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        if (sigaction(SIGCHLD, &ignore, nullptr) != 0) return 2;
        std::string out, err;
        RunResult r = zqhost::runner().run("echo x > " + mark, out, err);
        const bool ran = ::access(mark.c_str(), F_OK) == 0;
        ::unlink(mark.c_str());
        ::rmdir(dir);
        if (r.kind != ExitKind::unknown || r.code != ECHILD) return 3;
        if (r.ok() || r.status() != -2) return 4;
        if (!ran) return 5;
        if (ZqProcess::system("true", out, err, 0, false) == 0) return 6;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(ProcessRunner, ReportsAMissingShell) {
    // /bin/sh is hidden in a private mount namespace of a child process;
    // nothing outside that child sees the change.
    int code = in_child([] {
        if (unshare(CLONE_NEWNS) != 0) return 77;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        char shell[PATH_MAX];
        if (!realpath("/bin/sh", shell)) return 77;
        std::string dir(shell);
        dir.resize(dir.rfind('/'));
        if (mount("zqempty", dir.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) return 77;
        std::string out, err;
        RunResult r = zqhost::runner().run("echo hi", out, err);
        if (r.kind != ExitKind::failed_to_start || r.code != ENOENT) return 3;
        if (ZqProcess::system("echo hi", out, err, 0, false) == 0) return 4;
        if (zqhost::runner().open_pipe("echo hi") != nullptr) return 5;
        return 0;
    });
    if (code == 77) GTEST_SKIP() << "cannot make a private mount namespace here";
    EXPECT_EQ(code, 0);
}

TEST(Sleeper, SleepsTheWholePeriodThroughSignals) {
    g_handled = 0;
    auto start = std::chrono::steady_clock::now();
    {
        AlarmStorm storm;
        WYSLEEP_InTeRnAl(60, __FILE__, __LINE__);
    }
    auto slept = std::chrono::steady_clock::now() - start;
    EXPECT_GT(g_handled, 0);
    // A lower bound only: an early return on EINTR would cut it short.
    EXPECT_GE(slept, std::chrono::milliseconds(60));
}

}  // namespace
