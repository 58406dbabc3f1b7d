/*
 * Implements test doubles behind the host backend interfaces: a runner that answers commands from
 * scripted rules, a sleeper that only records the delays asked of it, a log sink that keeps every
 * line, a resolver over an in-memory host list, a self-removing temporary directory, and
 * HostFakes, which builds them all and installs them together. Each double guards its state with
 * its own mutex, so code under test may call it from several threads while the test reads what it
 * recorded. ScriptedRunner's run and open_pipe both go through answer, which records the command
 * and then picks the response.
 */
#include "zqhost/testing/fakes.h"

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

namespace zqhost::testing {

// ---- ScriptedRunner ---------------------------------------------------------

namespace {

// Output of a scripted command read with fgets semantics.
class StringPipe : public PipeStream {
public:
    StringPipe(std::string text, RunResult result) : text_(std::move(text)), result_(result) {}
    // Copies at most size-1 characters, stops after a newline and NUL-terminates. Example: text
    // "ab\ncd" read with size 8 gives "ab\n", then "cd", then nullptr. With size 1 there is no
    // room, so n stays 0 and the call gives nullptr even though text remains.
    char* gets(char* buffer, int size) override {
        if (size <= 0 || pos_ >= text_.size()) return nullptr;
        size_t room = static_cast<size_t>(size - 1);
        size_t n = 0;
        while (n < room && pos_ < text_.size()) {
            char c = text_[pos_++];
            buffer[n++] = c;
            if (c == '\n') break;
        }
        buffer[n] = '\0';
        return n ? buffer : nullptr;
    }
    int close() override {
        // The status is reported once; every later close gives -1.
        if (closed_) return -1;
        closed_ = true;
        return result_.status();
    }

private:
    std::string text_;
    size_t pos_ = 0;
    RunResult result_;
    bool closed_ = false;
};

// Only kind and status are carried over; the output is handed out separately by run and open_pipe.
RunResult result_of(const ScriptedResponse& response) {
    RunResult result;
    result.kind = response.kind;
    result.code = response.status;
    return result;
}

}  // namespace

ScriptedResponse ScriptedRunner::answer(const std::string& command) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every command is recorded before matching, so commands() also lists the unexpected ones.
        commands_.push_back(command);
        // Walking backwards tries the newest rule first, so a rule added later overrides an
        // earlier one for the same command.
        for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
            bool match = false;
            switch (it->kind) {
                case Rule::exact:
                    match = command == it->text;
                    break;
                case Rule::prefix:
                    // When the command is shorter than the prefix, the compared piece is shorter
                    // and differs, so no match; an empty prefix matches every command.
                    match = command.compare(0, it->text.size(), it->text) == 0;
                    break;
                case Rule::regex:
                    // regex_search matches anywhere in the command; a pattern must use ^ and $ to
                    // cover the whole line.
                    match = std::regex_search(command, it->pattern);
                    break;
            }
            if (!match) continue;
            ScriptedResponse r = it->responses.front();
            // The last response is never popped, so responses {A, B} answer A, then B, then B
            // again for every later call. Every rule has at least one response, which keeps
            // front() valid.
            if (it->responses.size() > 1) it->responses.pop_front();
            return r;
        }
        // A set default counts as scripted: nothing is added to unexpected_ and no failure is
        // reported.
        if (default_) return *default_;
        unexpected_.push_back(command);
        // With strict mode off the answer is a value-initialised response: kind exited, status 0,
        // no output.
        if (!strict_) return ScriptedResponse{};
    }
    // Reported outside the lock: gtest may call back into the test.
    ADD_FAILURE() << "ScriptedRunner: unscripted command [" << command << "]";
    return ScriptedResponse::failed_start(ENOENT);
}

RunResult ScriptedRunner::run(const std::string& command, std::string& out, std::string& err) {
    ScriptedResponse r = answer(command);
    // A failed start hands out no output even when the response carries text.
    bool started = r.kind != ExitKind::failed_to_start;
    out = started ? r.out : std::string();
    err = started ? r.err : std::string();
    return result_of(r);
}

std::unique_ptr<PipeStream> ScriptedRunner::open_pipe(const std::string& command) {
    ScriptedResponse r = answer(command);
    if (r.kind == ExitKind::failed_to_start) return nullptr;
    return std::make_unique<StringPipe>(r.out, result_of(r));
}

void ScriptedRunner::on_exact(const std::string& command, ScriptedResponse response) {
    on_exact(command, std::vector<ScriptedResponse>{std::move(response)});
}

void ScriptedRunner::on_exact(const std::string& command, std::vector<ScriptedResponse> responses) {
    // Checked before locking and before the rule exists; an empty deque would make answer call
    // front() on nothing.
    if (responses.empty()) throw std::invalid_argument("on_exact needs at least one response");
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back(Rule{Rule::exact, command, std::regex(), {responses.begin(), responses.end()}});
}

void ScriptedRunner::on_prefix(const std::string& prefix, ScriptedResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back(Rule{Rule::prefix, prefix, std::regex(), {std::move(response)}});
}

void ScriptedRunner::on_regex(const std::string& pattern, ScriptedResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    // std::regex is built while the Rule is built, so an invalid pattern throws std::regex_error
    // before anything is added.
    rules_.push_back(Rule{Rule::regex, pattern, std::regex(pattern), {std::move(response)}});
}

void ScriptedRunner::set_default(ScriptedResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_ = std::move(response);
}

void ScriptedRunner::set_strict(bool strict) {
    std::lock_guard<std::mutex> lock(mutex_);
    strict_ = strict;
}

std::vector<std::string> ScriptedRunner::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<std::string> ScriptedRunner::unexpected_commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unexpected_;
}

void ScriptedRunner::clear_commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Rules, the default and strict mode are kept; only the records are cleared.
    commands_.clear();
    unexpected_.clear();
}

// ---- RecordingSleeper -------------------------------------------------------

void RecordingSleeper::sleep_ms(unsigned int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(milliseconds);
}

std::vector<unsigned int> RecordingSleeper::sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

unsigned long long RecordingSleeper::total_ms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned long long total = 0;
    // Summed in unsigned long long so that totals past the unsigned int range do not wrap.
    for (unsigned int s : sleeps_) total += s;
    return total;
}

void RecordingSleeper::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.clear();
}

// ---- CapturingLogSink -------------------------------------------------------

void CapturingLogSink::write(const LogRecord& record) noexcept {
    // Locking and copying can throw; catching here keeps the exception from crossing the noexcept
    // boundary, which would end the program.
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        // A null tag is stored as an empty string, so lines_with_tag("") finds those lines.
        lines_.push_back(CapturedLine{record.level, record.tag ? record.tag : "", std::string(record.message)});
    } catch (...) {
        // A line that cannot be kept is lost, as with the real sink.
    }
}

std::vector<CapturedLine> CapturingLogSink::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<CapturedLine> CapturingLogSink::lines_with_tag(const std::string& tag) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CapturedLine> out;
    for (const auto& l : lines_)
        if (l.tag == tag) out.push_back(l);
    return out;
}

std::vector<std::string> CapturingLogSink::messages_with_tag(const std::string& tag) const {
    std::vector<std::string> out;
    // Takes no lock itself: lines_with_tag locks and returns a copy, and std::mutex is not
    // recursive, so locking here first would deadlock.
    for (const auto& l : lines_with_tag(tag)) out.push_back(l.message);
    return out;
}

bool CapturingLogSink::contains(int level, const std::string& message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const CapturedLine& l) { return l.level == level && l.message == message; });
}

void CapturingLogSink::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

// ---- FakeResolver -----------------------------------------------------------

int FakeResolver::resolve(const std::string& host, std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Linear scan in insertion order; for a name added more than once the first pair added wins.
    for (const auto& [name, addr] : hosts_) {
        if (name == host) {
            address = addr;
            return 0;
        }
    }
    return -1;
}

// As the real resolver: of the loopback addresses only the standard ones
// stand for this node; another (127.1.1.3) may be another node's.
bool FakeResolver::is_local(const std::string& host) {
    const auto standard_loopback = [](const std::string& a) { return a == "127.0.0.1" || a == "::1"; };
    std::string address;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The name and literal checks run under the lock; the scope closes it before resolve,
        // which takes the same non-recursive mutex.
        if (host == "localhost" || host == local_name_ || (!local_address_.empty() && host == local_address_))
            return true;
        if (standard_loopback(host)) return true;
    }
    if (resolve(host, address) != 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return address == local_address_ || standard_loopback(address);
}

int FakeResolver::local_host(std::string& name, std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without set_local the outputs are left untouched.
    if (local_name_.empty()) return -1;
    name = local_name_;
    address = local_address_;
    return 0;
}

void FakeResolver::add_host(const std::string& host, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    hosts_.emplace_back(host, address);
}

void FakeResolver::set_local(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    local_name_ = name;
    local_address_ = address;
    // Also added as a host, so resolve(name) gives the local address.
    hosts_.emplace_back(name, address);
}

// ---- TempDir ----------------------------------------------------------------

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template is copied into a writable,
    // NUL-terminated buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zqtest.XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing; a failed removal is ignored.
    std::filesystem::remove_all(path_, ec);
}

// ---- HostFakes --------------------------------------------------------------

HostFakes::HostFakes() {
    // dir is a member built before this body runs, so its path already exists here.
    registry = make_sqlite_registry(dir.file("registry.db"));
    tables.lock_directory = dir.file("locks");
    HostBackends b;
    b.runner = &runner;
    b.sleeper = &sleeper;
    b.registry = registry.get();
    b.log = &log;
    b.resolver = &resolver;
    b.tables = &tables;
    // Installed last, once every fake and the registry exist.
    scope_ = std::make_unique<ScopedHostBackend>(b);
}

HostFakes::~HostFakes() {
    // Uninstalls the backends while every fake they point at still exists.
    scope_.reset();
}

}  // namespace zqhost::testing
