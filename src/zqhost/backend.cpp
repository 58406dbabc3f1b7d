/*
 * Keeps the process-wide host backends (process runner, sleeper, registry store, log sink, name
 * resolver, system tables and an optional file recorder) in atomic pointer slots, where null means
 * the built-in default from detail. Each accessor loads its slot and falls back to the default
 * when it is empty; the file recorder has no default, so its accessor can return null.
 * ScopedHostBackend installs replacements for its lifetime and puts the saved slot values back
 * when it is destroyed, so nested scopes must end in reverse order of creation. The registry path
 * and log directory come from environment variables that are read once.
 */
#include "zqhost/backend.h"

#include <atomic>
#include <cstdlib>

#include "posix/defaults.h"

namespace zqhost {

PipeStream::~PipeStream() = default;
ProcessRunner::~ProcessRunner() = default;
// The base version ignores the timeout and runs the command untimed through run.
RunResult ProcessRunner::run_timed(const std::string& command, std::string& out, std::string& err,
                                   std::chrono::milliseconds /*timeout*/) {
    return run(command, out, err);
}
// As with run_timed, the timeout is dropped and the pipe is opened by open_pipe with no time
// limit.
std::unique_ptr<PipeStream> ProcessRunner::open_pipe_timed(const std::string& command,
                                                           std::chrono::milliseconds /*timeout*/) {
    return open_pipe(command);
}
Sleeper::~Sleeper() = default;
RegistryStore::~RegistryStore() = default;
LogSink::~LogSink() = default;
NameResolver::~NameResolver() = default;
SystemTables::~SystemTables() = default;
std::string SystemTables::glusterd_vol_path() {
    return "/etc/glusterfs/glusterd.vol";
}
std::string SystemTables::lock_dir() {
    return "/run/zqglusterfs";
}
FileRecorder::~FileRecorder() = default;

namespace {

// Null means "the default"; the defaults are created on first use so that
// a test that installs fakes never opens the node's real registry.
std::atomic<ProcessRunner*> g_runner{nullptr};
std::atomic<Sleeper*> g_sleeper{nullptr};
std::atomic<RegistryStore*> g_registry{nullptr};
std::atomic<LogSink*> g_log{nullptr};
std::atomic<NameResolver*> g_resolver{nullptr};
std::atomic<SystemTables*> g_tables{nullptr};
std::atomic<FileRecorder*> g_file_recorder{nullptr};  // null: none, the default

// The acquire load pairs with the slot stores, so a backend installed by another thread is seen
// fully built. An empty slot costs one call to the fallback, which returns a reference to the
// default.
template <typename T>
T& current(std::atomic<T*>& slot, T& (*fallback)()) {
    T* p = slot.load(std::memory_order_acquire);
    return p ? *p : fallback();
}

// An unset or empty variable both give the fallback. For example, ZQHOST_LOG_DIR="" yields
// "/var/log/zqhost".
std::string setting(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

}  // namespace

ProcessRunner& runner() {
    return current(g_runner, detail::default_process_runner);
}
Sleeper& sleeper() {
    return current(g_sleeper, detail::default_sleeper);
}
RegistryStore& registry() {
    return current(g_registry, detail::default_registry);
}
LogSink& log_sink() {
    return current(g_log, detail::default_log_sink);
}
NameResolver& resolver() {
    return current(g_resolver, detail::default_resolver);
}
SystemTables& tables() {
    return current(g_tables, detail::default_tables);
}
// There is no fallback here. Callers get null unless a ScopedHostBackend has installed a recorder,
// and they must check for it.
FileRecorder* file_recorder() {
    return g_file_recorder.load(std::memory_order_acquire);
}

// Every field except file_recorder is set explicitly to the defaults. Passing the result to
// ScopedHostBackend therefore pins the defaults rather than leaving any slot empty.
HostBackends default_backends() {
    HostBackends b;
    b.runner = &detail::default_process_runner();
    b.sleeper = &detail::default_sleeper();
    b.registry = &detail::default_registry();
    b.log = &detail::default_log_sink();
    b.resolver = &detail::default_resolver();
    b.tables = &detail::default_tables();
    return b;
}

// The previous values are saved before any store, so the destructor can undo this. Only the
// non-null fields of the replacement are stored, so a null field keeps whatever backend is
// current; a scope cannot reset a slot to empty this way.
ScopedHostBackend::ScopedHostBackend(const HostBackends& replacement) {
    previous_.runner = g_runner.load();
    previous_.sleeper = g_sleeper.load();
    previous_.registry = g_registry.load();
    previous_.log = g_log.load();
    previous_.resolver = g_resolver.load();
    previous_.tables = g_tables.load();
    previous_.file_recorder = g_file_recorder.load();
    if (replacement.runner) g_runner.store(replacement.runner);
    if (replacement.sleeper) g_sleeper.store(replacement.sleeper);
    if (replacement.registry) g_registry.store(replacement.registry);
    if (replacement.log) g_log.store(replacement.log);
    if (replacement.resolver) g_resolver.store(replacement.resolver);
    if (replacement.tables) g_tables.store(replacement.tables);
    if (replacement.file_recorder) g_file_recorder.store(replacement.file_recorder);
}

// All seven slots are restored, including those the replacement left alone. This also undoes any
// change made to them inside the scope.
ScopedHostBackend::~ScopedHostBackend() {
    g_runner.store(previous_.runner);
    g_sleeper.store(previous_.sleeper);
    g_registry.store(previous_.registry);
    g_log.store(previous_.log);
    g_resolver.store(previous_.resolver);
    g_tables.store(previous_.tables);
    g_file_recorder.store(previous_.file_recorder);
}

// The function-local static reads the environment only on the first call, so later changes to
// ZQHOST_REGISTRY_PATH are not seen. Each call returns a copy.
std::string registry_path() {
    static const std::string path = setting("ZQHOST_REGISTRY_PATH", "/var/lib/zqhost/registry.db");
    return path;
}

// As with registry_path, ZQHOST_LOG_DIR is read once at the first call.
std::string log_directory() {
    static const std::string dir = setting("ZQHOST_LOG_DIR", "/var/log/zqhost");
    return dir;
}

}  // namespace zqhost
