// The real process runner: `/bin/sh -c command` through posix_spawn.
//
// posix_spawn (clone with CLONE_VM|CLONE_VFORK in glibc) costs the same
// whatever the size of the parent, unlike fork. The child gets stdin from
// /dev/null, the pipes on 1 and 2, and nothing else: every other descriptor
// is closed by a closefrom action, because code elsewhere in the host
// program may hold descriptors without O_CLOEXEC. Its signal mask is
// emptied and every signal set back to its default action in the child
// only; the host program's own signal handling is never touched.
//
// The command gets the host program's environment with a fixed PATH, so a
// writable directory early in the host's PATH cannot stand in for gluster
// or iptables, and LC_ALL=C, so the readers always parse the C locale's
// output. Reading stops once the shell has ended and its output is
// drained: a background child still holding the pipes cannot hang us.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "defaults.h"
#include "owned_fd.h"

extern char** environ;

namespace zqhost::detail {
namespace {

constexpr const char* kShell = "/bin/sh";
constexpr const char* kPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* kLocale = "LC_ALL=C";
// How often the shell's end is checked where the kernel offers no pidfd.
constexpr int kExitCheckMs = 50;

using Fd = zqhost::OwnedFd;

// Moves a descriptor above 2. When the host program runs with 0, 1 or 2
// closed, pipe2 can hand those numbers out, and the child's dup2 actions
// would then overwrite one pipe end with another.
int lift_above_stdio(Fd& fd) {
    if (fd.get() > 2) return 0;
    int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) return errno;
    fd = Fd(lifted);
    return 0;
}

struct Pipe {
    Fd read;
    Fd write;
};

int make_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.read = Fd(fds[0]);
    p.write = Fd(fds[1]);
    if (int e = lift_above_stdio(p.read)) return e;
    return lift_above_stdio(p.write);
}

// The host program's environment with PATH and LC_ALL replaced.
class CommandEnvironment {
public:
    explicit CommandEnvironment(char** base) {
        for (char** entry = base; entry && *entry; ++entry) {
            if (std::strncmp(*entry, "PATH=", 5) == 0 || std::strncmp(*entry, "LC_ALL=", 7) == 0) continue;
            pointers_.push_back(*entry);
        }
        pointers_.push_back(const_cast<char*>(kPath));
        pointers_.push_back(const_cast<char*>(kLocale));
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

private:
    std::vector<char*> pointers_;
};

class SpawnSetup {
public:
    SpawnSetup() {
        actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    }
    ~SpawnSetup() {
        if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
        if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // stdout_fd and stderr_fd are the child's ends (> 2); -1 means /dev/null.
    // With own_group the child leads a process group of its own, so that
    // everything it starts can be stopped together.
    int prepare(int stdout_fd, int stderr_fd, bool own_group = false) {
        if (!actions_ok_ || !attr_ok_) return ENOMEM;
        if (int e = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return e;
        if (int e = redirect(1, stdout_fd)) return e;
        if (int e = redirect(2, stderr_fd)) return e;
        // Pipe ends were made above 2 with O_CLOEXEC; this also closes what
        // the host program left open without it.
        if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return e;

        sigset_t empty;
        sigset_t all;
        sigemptyset(&empty);
        sigfillset(&all);
        if (int e = ::posix_spawnattr_setsigmask(&attr_, &empty)) return e;
        if (int e = ::posix_spawnattr_setsigdefault(&attr_, &all)) return e;
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_group) {
            if (int e = ::posix_spawnattr_setpgroup(&attr_, 0)) return e;
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        return ::posix_spawnattr_setflags(&attr_, flags);
    }

    // 0 and the child's pid, or the errno of the failure.
    int spawn(const std::string& command, pid_t& pid) {
        char sh[] = "sh";
        char dash_c[] = "-c";
        char* argv[] = {sh, dash_c, const_cast<char*>(command.c_str()), nullptr};
        try {
            CommandEnvironment env(environ);
            return ::posix_spawn(&pid, kShell, &actions_, &attr_, argv, env.get());
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
    }

private:
    int redirect(int target, int fd) {
        if (fd < 0) return ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_WRONLY, 0);
        return ::posix_spawn_file_actions_adddup2(&actions_, fd, target);
    }

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool actions_ok_ = false;
    bool attr_ok_ = false;
};

// Tells when the shell has ended. A pidfd becomes readable then and is
// polled with the pipes; without one (an old kernel) the caller polls in
// short steps and asks waitid, which leaves the child to be reaped later.
class ExitWatch {
public:
    explicit ExitWatch(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
        fd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // close-on-exec by default
#endif
    }
    // The descriptor to poll, or -1.
    int fd() const {
        return fd_.get();
    }
    bool ended() {
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (rc < 0 && errno == EINTR);
        // ECHILD: already reaped (SIGCHLD ignored by the host program).
        return rc < 0 || info.si_pid == pid_;
    }

private:
    pid_t pid_;
    Fd fd_;
};

// A point in time after which a command is stopped; none for a zero limit.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : limited_(limit.count() > 0), at_(std::chrono::steady_clock::now() + limit) {}
    bool passed() const { return limited_ && std::chrono::steady_clock::now() >= at_; }
    // Milliseconds left, rounded up, capped at `cap` (-1: no cap); -1 when
    // unlimited and uncapped, as poll takes it.
    int wait_ms(int cap) const {
        if (!limited_) return cap;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now()).count();
        if (left < 0) left = 0;
        if (cap >= 0 && left > cap) left = cap;
        return static_cast<int>(std::min<long long>(left, 1 << 30));
    }

private:
    bool limited_;
    std::chrono::steady_clock::time_point at_;
};

enum class ReadEnd { output_closed, shell_ended, timed_out };

enum class Readable { yes, shell_ended, timed_out };

// Waits until `fd` is readable, the shell has ended (or waiting failed), or
// the deadline has passed.
Readable wait_readable(int fd, ExitWatch& shell, const Deadline& deadline) {
    for (;;) {
        if (shell.fd() < 0 && shell.ended()) return Readable::shell_ended;
        if (deadline.passed()) return Readable::timed_out;
        pollfd fds[2] = {pollfd{fd, POLLIN, 0}, pollfd{shell.fd(), POLLIN, 0}};
        nfds_t n = shell.fd() >= 0 ? 2 : 1;
        int ready = ::poll(fds, n, deadline.wait_ms(shell.fd() >= 0 ? -1 : kExitCheckMs));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Readable::shell_ended;
        if (fds[0].revents) return Readable::yes;
        if (n == 2 && fds[1].revents) return Readable::shell_ended;
    }
}

RunResult failed_to_start(int error) {
    RunResult r;
    r.kind = ExitKind::failed_to_start;
    r.code = error;
    return r;
}

// The child ran, but how it ended cannot be learned.
RunResult end_unknown(int error) {
    RunResult r;
    r.kind = ExitKind::unknown;
    r.code = error;
    return r;
}

// Waits for exactly this child. A host program that sets SIGCHLD to
// SIG_IGN has its children reaped by the kernel; waitpid then fails with
// ECHILD and the outcome is unknown: a failure, but not "did not start",
// since the command may well have done its work.
RunResult wait_child(pid_t pid) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return end_unknown(errno);
    RunResult r;
    if (WIFEXITED(status)) {
        r.kind = ExitKind::exited;
        r.code = WEXITSTATUS(status);
    } else {
        r.kind = ExitKind::signalled;
        r.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return r;
}

// A spawned child that is always waited for, even when reading its output
// fails or throws: its pipes are closed first so that it cannot block on a
// full pipe.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) wait();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void watch(Fd* fd) { readers_[count_++] = fd; }
    RunResult wait() {
        for (int i = 0; i < count_; ++i) readers_[i]->reset();
        RunResult r = wait_child(pid_);
        pid_ = -1;
        return r;
    }

private:
    pid_t pid_;
    Fd* readers_[2] = {nullptr, nullptr};
    int count_ = 0;
};

ssize_t read_retry(int fd, char* buffer, size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// What is buffered in the pipe now, appended to `sink`; then the pipe is
// closed. Once the shell has ended, whatever its own commands wrote is in
// the pipe; a background child may go on writing for ever, so only this is
// taken.
void take_buffered(Fd& fd, std::string& sink) {
    if (!fd.valid()) return;
    int pending = 0;
    if (::ioctl(fd.get(), FIONREAD, &pending) == 0 && pending > 0) {
        const size_t at = sink.size();
        sink.resize(at + static_cast<size_t>(pending));
        size_t taken = 0;
        while (taken < static_cast<size_t>(pending)) {
            ssize_t got = read_retry(fd.get(), sink.data() + at + taken, static_cast<size_t>(pending) - taken);
            if (got <= 0) break;
            taken += static_cast<size_t>(got);
        }
        sink.resize(at + taken);
    }
    fd.reset();
}

// Reads both streams together, so a child that fills one pipe while we wait
// on the other can never deadlock, until both are closed, or the shell has
// ended (and what it left in the pipes is taken), or the deadline passes.
ReadEnd drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err, ExitWatch& shell, const Deadline& deadline) {
    char buffer[65536];
    while (out_fd.valid() || err_fd.valid()) {
        // Checked at every turn: a command that never stops writing still
        // stops, and without a pidfd the shell's end shows only when asked.
        if (deadline.passed()) return ReadEnd::timed_out;
        if (shell.fd() < 0 && shell.ended()) break;
        pollfd fds[3];
        nfds_t n = 0;
        Fd* owners[2];
        std::string* sinks[2];
        if (out_fd.valid()) {
            fds[n] = pollfd{out_fd.get(), POLLIN, 0};
            owners[n] = &out_fd;
            sinks[n++] = &out;
        }
        if (err_fd.valid()) {
            fds[n] = pollfd{err_fd.get(), POLLIN, 0};
            owners[n] = &err_fd;
            sinks[n++] = &err;
        }
        const nfds_t pipes = n;
        if (shell.fd() >= 0) fds[n++] = pollfd{shell.fd(), POLLIN, 0};
        int ready = ::poll(fds, n, deadline.wait_ms(shell.fd() >= 0 ? -1 : kExitCheckMs));
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Cannot wait any more: stop reading; the child is still reaped.
            out_fd.reset();
            err_fd.reset();
            return ReadEnd::output_closed;
        }
        if (n > pipes && fds[pipes].revents != 0) break;
        for (nfds_t i = 0; i < pipes; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t got = read_retry(fds[i].fd, buffer, sizeof buffer);
            if (got > 0)
                sinks[i]->append(buffer, static_cast<size_t>(got));
            else
                owners[i]->reset();  // end of stream (or an error on it)
        }
    }
    if (!out_fd.valid() && !err_fd.valid()) return ReadEnd::output_closed;
    take_buffered(out_fd, out);
    take_buffered(err_fd, err);
    return ReadEnd::shell_ended;
}

// Waits for the shell to end until the deadline; false when it passed
// first. For a command whose output closed while it goes on running.
bool wait_for_end(ExitWatch& shell, const Deadline& deadline) {
    for (;;) {
        if (shell.fd() >= 0) {
            pollfd p{shell.fd(), POLLIN, 0};
            int ready = ::poll(&p, 1, deadline.wait_ms(-1));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return shell.ended();
        } else {
            if (shell.ended()) return true;
            ::poll(nullptr, 0, deadline.wait_ms(kExitCheckMs));
        }
        if (deadline.passed()) return shell.ended();
    }
}

RunResult timed_out() {
    RunResult r;
    r.kind = ExitKind::timed_out;
    return r;
}

// Standard output of a running command, fgets style. With a time limit the
// command leads its own process group, and once the limit has passed the
// whole group is killed: reading ends there and close() reports 124.
class ChildPipe : public PipeStream {
public:
    ChildPipe(pid_t pid, Fd fd, std::chrono::milliseconds limit)
        : pid_(pid), fd_(std::move(fd)), shell_(pid), limited_(limit.count() > 0), deadline_(limit) {}
    ~ChildPipe() override {
        if (pid_ > 0) close();
    }

    char* gets(char* buffer, int size) override {
        if (buffer == nullptr || size <= 0) return nullptr;
        size_t room = static_cast<size_t>(size - 1);
        size_t n = 0;
        while (n < room) {
            if (pos_ == len_ && !fill()) break;
            // Copy up to the newline or the end of what is buffered.
            size_t avail = len_ - pos_;
            size_t take = avail < room - n ? avail : room - n;
            const char* start = buf_ + pos_;
            const void* nl = std::memchr(start, '\n', take);
            if (nl) take = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
            std::memcpy(buffer + n, start, take);
            n += take;
            pos_ += take;
            if (nl) break;
        }
        if (n == 0) return nullptr;
        buffer[n] = '\0';
        return buffer;
    }

    // As pclose: the read end is closed first (a child still writing gets
    // SIGPIPE rather than blocking), then the child is waited for.
    int close() override {
        if (pid_ <= 0) return -1;
        fd_.reset();
        // A command that no longer writes does not notice the closed pipe.
        if (limited_ && !timed_out_ && !wait_for_end(shell_, deadline_)) stop();
        RunResult r = wait_child(pid_);
        pid_ = -1;
        return timed_out_ ? timed_out().status() : r.status();
    }

private:
    // Reads more output, blocking until there is some or the output ends.
    // Once the shell has ended, only what it left in the pipe is read.
    bool fill() {
        while (fd_.valid()) {
            const Readable state = shell_ended_ ? Readable::shell_ended : wait_readable(fd_.get(), shell_, deadline_);
            if (state == Readable::timed_out) {
                stop();
                break;
            }
            if (state == Readable::shell_ended && !shell_ended_) {
                shell_ended_ = true;
                int pending = 0;
                left_ = ::ioctl(fd_.get(), FIONREAD, &pending) == 0 && pending > 0 ? static_cast<size_t>(pending) : 0;
            }
            size_t want = shell_ended_ ? std::min(left_, sizeof buf_) : sizeof buf_;
            if (want == 0) break;
            ssize_t got = read_retry(fd_.get(), buf_, want);
            if (got <= 0) break;
            if (shell_ended_) left_ -= static_cast<size_t>(got);
            pos_ = 0;
            len_ = static_cast<size_t>(got);
            return true;
        }
        fd_.reset();
        return false;
    }

    void stop() {
        ::kill(-pid_, SIGKILL);
        timed_out_ = true;
    }

    pid_t pid_;
    Fd fd_;
    ExitWatch shell_;
    bool limited_;
    Deadline deadline_;
    bool timed_out_ = false;
    bool shell_ended_ = false;
    size_t left_ = 0;  // bytes still to read once the shell has ended
    char buf_[16384];
    size_t pos_ = 0;
    size_t len_ = 0;
};

class SpawnRunner : public ProcessRunner {
public:
    RunResult run(const std::string& command, std::string& out, std::string& err) override {
        return run_timed(command, out, err, std::chrono::milliseconds(0));
    }

    RunResult run_timed(const std::string& command, std::string& out, std::string& err,
                        std::chrono::milliseconds timeout) override {
        out.clear();
        err.clear();
        const bool limited = timeout.count() > 0;
        Pipe out_pipe;
        Pipe err_pipe;
        if (int e = make_pipe(out_pipe)) return failed_to_start(e);
        if (int e = make_pipe(err_pipe)) return failed_to_start(e);
        SpawnSetup setup;
        if (int e = setup.prepare(out_pipe.write.get(), err_pipe.write.get(), limited)) return failed_to_start(e);
        const Deadline deadline(timeout);
        pid_t pid = -1;
        if (int e = setup.spawn(command, pid)) return failed_to_start(e);
        // Our copies of the write ends must go, or we would never see EOF.
        out_pipe.write.reset();
        err_pipe.write.reset();

        Child child(pid);
        child.watch(&out_pipe.read);
        child.watch(&err_pipe.read);
        ExitWatch shell(pid);
        ReadEnd end = drain(out_pipe.read, err_pipe.read, out, err, shell, deadline);
        if (end == ReadEnd::timed_out || (limited && !wait_for_end(shell, deadline))) {
            // The shell leads its own group: whatever it started goes too.
            ::kill(-pid, SIGKILL);
            child.wait();
            return timed_out();
        }
        return child.wait();
    }

    // The command's standard error goes to /dev/null: the readers only parse
    // standard output, and an inherited stderr would write into the host
    // program's own stream.
    std::unique_ptr<PipeStream> open_pipe(const std::string& command) override {
        return open_pipe_timed(command, std::chrono::milliseconds(0));
    }

    std::unique_ptr<PipeStream> open_pipe_timed(const std::string& command,
                                                std::chrono::milliseconds timeout) override {
        Pipe out_pipe;
        if (make_pipe(out_pipe)) return nullptr;
        SpawnSetup setup;
        if (setup.prepare(out_pipe.write.get(), -1, timeout.count() > 0)) return nullptr;
        pid_t pid = -1;
        if (setup.spawn(command, pid)) return nullptr;
        out_pipe.write.reset();
        try {
            return std::make_unique<ChildPipe>(pid, std::move(out_pipe.read), timeout);
        } catch (const std::bad_alloc&) {
            out_pipe.read.reset();
            wait_child(pid);
            return nullptr;
        }
    }
};

}  // namespace

ProcessRunner& default_process_runner() {
    static SpawnRunner runner;
    return runner;
}

}  // namespace zqhost::detail
