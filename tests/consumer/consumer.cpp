// An outside program built against the installed package. It includes every
// public header, names every member of the public classes and every public
// function, so that it does not link when one of them is not exported, and
// runs the ones that need no cluster, root or node settings, checking what
// they return.
//
// It keeps its registry and log files in a scratch directory of its own
// (through ZQHOST_REGISTRY_PATH and ZQHOST_LOG_DIR, set before the first
// call), and commands that would change the node go to a recording runner
// installed through the host seam. Exits 1 with one line per wrong value.
#include <glfs_debug.h>
#include <glfs_export.h>
#include <glfs_file.h>
#include <glfs_fs.h>
#include <glfs_fw.h>
#include <glfs_sync.h>
#include <glfs_volume.h>
#include <zqhost/backend.h>
#include <zqhost/blkdev.h>
#include <zqhost/critical_section.h>
#include <zqhost/ev_debug.h>
#include <zqhost/export.h>
#include <zqhost/mount.h>
#include <zqhost/registry.h>
#include <zqhost/shell_quote.h>
#include <zqhost/sleep.h>
#include <zqhost/wy.h>
#include <zqhost/zq_exception.h>
#include <zqhost/zq_process.h>
#include <zqhost/zqc.h>
#include <zqhost/zqhost.h>
#include <zqhost/zqpx_utils.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using StringList = std::list<std::string>;

// ---- checking ---------------------------------------------------------------

int g_checks = 0;
int g_failures = 0;

std::string show(const std::string& s) {
    return s;
}
std::string show(const char* s) {
    return s ? s : "(null)";
}
std::string show(bool b) {
    return b ? "true" : "false";
}
template <typename T>
std::string show(const T& value);
template <typename A, typename B>
std::string show(const std::pair<A, B>& p) {
    return show(p.first) + ":" + show(p.second);
}
template <typename T>
std::string show(const T& value) {
    if constexpr (requires { value.begin(); }) {
        std::string text = "{";
        for (const auto& item : value) text += (text.size() > 1 ? ", " : "") + show(item);
        return text + "}";
    } else if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<long long>(value));
    } else if constexpr (std::is_pointer_v<T>) {
        return value ? "(pointer)" : "(null)";
    } else {
        return std::to_string(value);
    }
}

void fail(const std::string& what, const std::string& got, const std::string& want) {
    ++g_failures;
    std::cerr << "consumer: FAIL " << what << ": got [" << got << "] want [" << want << "]\n";
}

template <typename Got, typename Want>
void expect_eq(const Got& got, const Want& want, const std::string& what) {
    ++g_checks;
    if (!(got == want)) fail(what, show(got), show(want));
}

void expect_true(bool condition, const std::string& what) {
    expect_eq(condition, true, what);
}

// Runs `call`, which must throw ZqException; an empty `message` accepts any.
void expect_zq_throw(const std::function<void()>& call, const std::string& message, const std::string& what) {
    ++g_checks;
    try {
        call();
    } catch (const ZqException& e) {
        if (!message.empty() && e.getMessage() != message) fail(what, e.getMessage(), message);
        return;
    }
    fail(what, "no exception", message);
}

// ---- naming every member ----------------------------------------------------

int g_named = 0;

// Stores the address in a volatile object the optimiser must keep, so the
// linker has to resolve every named symbol against the installed libraries.
template <typename T>
void name(T member) {
    [[maybe_unused]] static volatile T sink;
    sink = member;
    ++g_named;
}

// Read at run time so that the link-only constructions below stay in the
// program; never set.
volatile bool g_link_only = false;

// ---- test backends, written as any program of the host would ---------------

struct Answer {
    int code = 0;
    std::string out;
    std::string err;
};

// Standard output of a scripted command, handed out with fgets semantics.
class TextStream : public zqhost::PipeStream {
public:
    explicit TextStream(Answer answer) : answer_(std::move(answer)) {}
    char* gets(char* buffer, int size) override {
        if (size < 2 || at_ >= answer_.out.size()) return nullptr;
        size_t n = 0;
        while (n + 1 < static_cast<size_t>(size) && at_ < answer_.out.size()) {
            buffer[n++] = answer_.out[at_++];
            if (buffer[n - 1] == '\n') break;
        }
        buffer[n] = '\0';
        return buffer;
    }
    int close() override { return answer_.code; }

private:
    Answer answer_;
    size_t at_ = 0;
};

// Records each command and answers from a table (exit 0, no output, when
// the command is not in it).
class RecordingRunner : public zqhost::ProcessRunner {
public:
    void answer(const std::string& command, Answer a) { answers_[command] = std::move(a); }
    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override {
        const Answer a = lookup(command);
        out = a.out;
        err = a.err;
        zqhost::RunResult result;
        result.kind = zqhost::ExitKind::exited;
        result.code = a.code;
        return result;
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& command) override {
        return std::make_unique<TextStream>(lookup(command));
    }
    Strings commands;

private:
    Answer lookup(const std::string& command) {
        commands.push_back(command);
        auto found = answers_.find(command);
        return found == answers_.end() ? Answer{} : found->second;
    }
    std::map<std::string, Answer> answers_;
};

class RecordingSleeper : public zqhost::Sleeper {
public:
    void sleep_ms(unsigned int milliseconds) override { sleeps.push_back(milliseconds); }
    std::vector<unsigned int> sleeps;
};

struct Line {
    int level;
    std::string tag;  // "(none)" for a line without a tag
    std::string message;
    std::string file_name;
    unsigned int max_size_mb;
    unsigned int max_versions;
};

class CapturingLog : public zqhost::LogSink {
public:
    void write(const zqhost::LogRecord& r) noexcept override {
        lines.push_back({r.level, r.tag ? r.tag : "(none)", std::string(r.message), std::string(r.file_name),
                         r.max_size_mb, r.max_versions});
    }
    std::vector<Line> with_tag(const std::string& tag) const {
        std::vector<Line> found;
        for (const Line& l : lines)
            if (l.tag == tag) found.push_back(l);
        return found;
    }
    Strings messages(const std::string& tag) const {
        Strings found;
        for (const Line& l : with_tag(tag)) found.push_back(l.message);
        return found;
    }
    std::vector<Line> lines;
};

// Declared only to link the destructors of the other seam interfaces.
class LinkOnlyRegistry : public zqhost::RegistryStore {
public:
    ~LinkOnlyRegistry() override;
};
LinkOnlyRegistry::~LinkOnlyRegistry() = default;
class LinkOnlyResolver : public zqhost::NameResolver {
public:
    ~LinkOnlyResolver() override;
};
LinkOnlyResolver::~LinkOnlyResolver() = default;
class LinkOnlyTables : public zqhost::SystemTables {
public:
    ~LinkOnlyTables() override;
};
LinkOnlyTables::~LinkOnlyTables() = default;

// Installs the recording backends for one scope.
struct Recorders {
    RecordingRunner runner;
    RecordingSleeper sleeper;
    CapturingLog log;
    zqhost::ScopedHostBackend scope{backends()};

private:
    zqhost::HostBackends backends() {
        zqhost::HostBackends b;
        b.runner = &runner;
        b.sleeper = &sleeper;
        b.log = &log;
        return b;
    }
};

// ---- small helpers ----------------------------------------------------------

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// What `call` prints on standard output.
std::string capture_stdout(const std::string& scratch, const std::function<void()>& call) {
    const std::string path = scratch + "/stdout.txt";
    std::cout.flush();
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
    call();
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return read_file(path);
}

bool try_enter_elsewhere(const std::function<bool()>& enter) {
    bool entered = false;
    std::thread([&] { entered = enter(); }).join();
    return entered;
}

// ---- zqhost: settings, seam, strings ----------------------------------------

void check_settings(const std::string& scratch) {
    name(&zqhost::registry_path);
    name(&zqhost::log_directory);
    name(&ZQPI_EventManager::getLogFilesDirectory);
    expect_eq(zqhost::registry_path(), scratch + "/registry.db", "registry_path");
    expect_eq(zqhost::log_directory(), scratch + "/log", "log_directory");
    ZQPI_EventManager events(0, 1);
    expect_eq(events.getLogFilesDirectory(), scratch + "/log", "ZQPI_EventManager::getLogFilesDirectory");
}

void check_run_result() {
    name(&zqhost::RunResult::ok);
    name(&zqhost::RunResult::status);
    struct Case {
        zqhost::ExitKind kind;
        int code;
        bool ok;
        int status;
    } cases[] = {
        {zqhost::ExitKind::exited, 0, true, 0},
        {zqhost::ExitKind::exited, 3, false, 3},
        {zqhost::ExitKind::signalled, 9, false, 137},
        {zqhost::ExitKind::failed_to_start, 2, false, -1},
    };
    for (const Case& c : cases) {
        zqhost::RunResult r;
        r.kind = c.kind;
        r.code = c.code;
        const std::string what = "RunResult{" + show(c.kind) + "," + std::to_string(c.code) + "}";
        expect_eq(r.ok(), c.ok, what + ".ok()");
        expect_eq(r.status(), c.status, what + ".status()");
    }
}

void check_quoting() {
    name(&zqhost::quote_arg);
    name(&zqhost::is_plain_arg);
    struct Case {
        std::string piece, quoted;
    } cases[] = {
        {"node1:/ws/b1", "node1:/ws/b1"}, {"auth.allow", "auth.allow"}, {"", "''"}, {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},           {"$(id)", "'$(id)'"},
    };
    for (const Case& c : cases) {
        expect_eq(zqhost::quote_arg(c.piece), c.quoted, "quote_arg(" + c.piece + ")");
        expect_eq(zqhost::is_plain_arg(c.piece), c.piece == c.quoted, "is_plain_arg(" + c.piece + ")");
    }
}

void check_strings() {
    name(&zqpx_utils::trim);
    name(&zqpx_utils::trim_left);
    name(&zqpx_utils::trim_right);
    name<void (*)(char*, const char*, StringList&)>(&zqpx_utils::tokenize);
    name<void (*)(char*, const char*, Strings&)>(&zqpx_utils::tokenize);
    name<int (*)(const std::string&, std::string&, std::string&)>(&zqpx_utils::get_name_value_pair);
    name<int (*)(const std::string&, char, std::string&, std::string&)>(&zqpx_utils::get_name_value_pair);
    name(&zqpx_utils::string_to_uint);
    name(&zqpx_utils::uint_to_string);
    name(&zqpx_utils::is_number);
    name<bool (*)(const StringList&, const std::string&)>(&zqpx_utils::is_present);
    name<bool (*)(const Strings&, const std::string&)>(&zqpx_utils::is_present);
    name(&zqpx_utils::create_file_sys_args);
    name(&Zqc::bin2hex);

    expect_eq(zqpx_utils::trim(" \t a b \r\n\v\f"), "a b", "trim");
    expect_eq(zqpx_utils::trim_left("xxabxx", "x"), "abxx", "trim_left");
    expect_eq(zqpx_utils::trim_right("xxabxx", "x"), "xxab", "trim_right");

    char list_text[] = "a,,b c";
    StringList list_pieces;
    zqpx_utils::tokenize(list_text, ", ", list_pieces);
    expect_eq(list_pieces, StringList{"a", "b", "c"}, "tokenize into a list");
    char vector_text[] = ":x: y:";
    Strings vector_pieces{"kept"};
    zqpx_utils::tokenize(vector_text, ":", vector_pieces);
    expect_eq(vector_pieces, Strings{"kept", "x", " y"}, "tokenize into a vector");

    std::string n, v;
    expect_eq(zqpx_utils::get_name_value_pair(" key : a:b ", n, v), 0, "get_name_value_pair result");
    expect_eq(n + "|" + v, "key|a:b", "get_name_value_pair pieces");
    expect_eq(zqpx_utils::get_name_value_pair("k = v", '=', n, v), 0, "get_name_value_pair('=') result");
    expect_eq(n + "|" + v, "k|v", "get_name_value_pair('=') pieces");
    expect_true(zqpx_utils::get_name_value_pair("no separator", n, v) != 0, "get_name_value_pair without ':'");

    expect_eq(zqpx_utils::string_to_uint("  42abc"), 42u, "string_to_uint");
    expect_eq(zqpx_utils::string_to_uint("x1"), 0u, "string_to_uint without a number");
    expect_eq(zqpx_utils::uint_to_string(4294967295u), "4294967295", "uint_to_string");
    expect_eq(zqpx_utils::is_number("0123"), true, "is_number(0123)");
    expect_eq(zqpx_utils::is_number("12a"), false, "is_number(12a)");
    expect_eq(zqpx_utils::is_number(""), false, "is_number(empty)");
    expect_eq(zqpx_utils::is_present(StringList{"a", "b"}, "b"), true, "is_present in a list");
    expect_eq(zqpx_utils::is_present(Strings{"a", "b"}, "c"), false, "is_present in a vector");
    expect_eq(zqpx_utils::create_file_sys_args({"rw", "noatime", "inode64"}), "rw,noatime,inode64",
              "create_file_sys_args");

    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    expect_eq(Zqc::bin2hex(bytes, sizeof bytes), "000fa0ff", "bin2hex");
}

void check_exceptions_and_wy() {
    name(&ZqException::getTag);
    name(&ZqException::getMessage);
    name(&ZqException::getSourceFile);
    name(&ZqException::getLine);
    name(&ZqException::getCode);
    name(&ZqException::formatError);
    name(&CWyError::IsError);
    name(&CWyError::Code);
    name(&CWyError::AsString);
    name(&CWyString::c_str);
    name(&CWyString::assign);
    name(&CWyIPAddr::GetByName);
    name(&CWyIPAddr::GetAddressString);

    const ZqException e("consumer::tag", std::string("message"), "consumer.cpp", 12, -3);
    expect_eq(e.formatError(), "[consumer::tag] message (consumer.cpp:12, code -3)", "ZqException::formatError");
    ZqException copy("other", "text", "x.cpp", 1, 0);
    copy = e;
    const ZqException copied(copy);
    expect_eq(copied.getTag() + "|" + copied.getMessage() + "|" + copied.getSourceFile(),
              "consumer::tag|message|consumer.cpp", "ZqException copy");
    expect_eq(copied.getLine() * 100 + copied.getCode(), 1197, "ZqException line and code");

    expect_eq(CWyError().IsError(), false, "CWyError()");
    const CWyError error(5, "bad thing");
    expect_eq(error.IsError(), true, "CWyError(5).IsError");
    expect_eq(error.Code(), 5, "CWyError(5).Code");
    expect_eq(error.AsString(), "bad thing", "CWyError(5).AsString");

    CWyString text("before");
    expect_eq(std::string(text.c_str()), "before", "CWyString(text)");
    text.assign("after");
    expect_eq(std::string(text.c_str()), "after", "CWyString::assign");
    expect_eq(std::string(CWyString().c_str()), "", "CWyString()");

    CWyIPAddr address;
    CWyString address_text;
    expect_eq(CWyIPAddr::GetByName("127.0.0.1", address, 2).IsError(), false, "CWyIPAddr::GetByName");
    expect_eq(address.GetAddressString(address_text).IsError(), false, "CWyIPAddr::GetAddressString");
    expect_eq(std::string(address_text.c_str()), "127.0.0.1", "CWyIPAddr text");
}

void check_files(const std::string& scratch) {
    name(&CWyFile::Open);
    name(&CWyFile::Read);
    name(&CWyFile::Seek);
    name(&CWyFile::Size);
    name(&CWyFile::Close);
    name(&zqpx_utils::compare_files_in_dirs);
    name(&zqpx_utils::uncompress);
    name(&zqpx_utils::get_lkm_list);
    name(&zqpx_utils::get_dir_bdev);
    name(&ZqMntInfo::GetMountPoint);
    name(&ZqMntInfo::GetBackingDevice);
    name(&ZqMntInfo::GetFileSystemType);
    name(&ZqMntInfo::GetMountOptions);
    name(&ZqMntParser::ParseMountPointInfo);

    const std::string data = scratch + "/data.txt";
    write_file(data, "0123456789");
    CWyFile file;
    long long size = 0, position = 0;
    size_t got = 0;
    char buffer[8] = {};
    expect_eq(file.Open(data.c_str(), 0, 256).IsError(), false, "CWyFile::Open");
    expect_eq(file.Size(&size).IsError() ? -1 : size, 10, "CWyFile::Size");
    expect_eq(file.Seek(6, 0, &position).IsError() ? -1 : position, 6, "CWyFile::Seek");
    expect_eq(file.Read(buffer, 3, &got).IsError() ? std::string("error") : std::string(buffer, got), "678",
              "CWyFile::Read");
    file.Close();
    expect_eq(file.Read(buffer, 1, &got).IsError(), true, "CWyFile::Read after Close");
    expect_eq(CWyFile().Open((scratch + "/missing").c_str(), 0, 256).IsError(), true, "CWyFile::Open missing");

    const std::string copy = scratch + "/copy", live = scratch + "/live";
    fs::create_directories(copy);
    fs::create_directories(live);
    write_file(copy + "/a", "same");
    write_file(live + "/a", "same");
    expect_eq(zqpx_utils::compare_files_in_dirs(copy, live), 0, "compare_files_in_dirs same");
    write_file(live + "/b", "more");
    expect_eq(zqpx_utils::compare_files_in_dirs(copy, live), -1, "compare_files_in_dirs live has more");

    // An archive made by the real tar, unpacked by the library.
    const std::string archive = scratch + "/a.tar.gz", unpacked = scratch + "/unpacked";
    fs::create_directories(unpacked);
    std::string out, err;
    const int tar = ZqProcess::system(
        "tar -czf " + zqhost::quote_arg(archive) + " -C " + zqhost::quote_arg(live) + " .", out, err, 0, false);
    expect_eq(tar, 0, "tar for the archive");
    expect_eq(zqpx_utils::uncompress(archive, unpacked), 0, "uncompress");
    expect_eq(read_file(unpacked + "/b"), "more", "uncompress contents");
    expect_true(zqpx_utils::uncompress(scratch + "/missing.tar", unpacked) != 0, "uncompress of a missing archive");

    StringList modules;
    expect_eq(zqpx_utils::get_lkm_list(modules), 0, "get_lkm_list");

    std::string device, type;
    StringList options;
    expect_eq(zqpx_utils::get_dir_bdev("/", device, type, options), 0, "get_dir_bdev(/)");
    expect_true(!type.empty() && !options.empty(), "get_dir_bdev(/) type and options");
    expect_true(zqpx_utils::get_dir_bdev("", device, type, options) != 0, "get_dir_bdev(empty)");

    const std::string table = scratch + "/mtab";
    write_file(table, "/dev/vdb1 /ws/disk1 xfs rw,noatime 0 0\nnode1:/gv0 /ws/glus fuse.glusterfs rw 0 0\n");
    std::list<ZqMntInfo> entries;
    expect_eq(ZqMntParser(table).ParseMountPointInfo(entries), 0, "ZqMntParser::ParseMountPointInfo");
    Strings seen;
    for (const ZqMntInfo& m : entries) {
        StringList mount_options;
        m.GetMountOptions(mount_options);
        seen.push_back(m.GetBackingDevice() + " " + m.GetMountPoint() + " " + m.GetFileSystemType() + " " +
                       zqpx_utils::create_file_sys_args(mount_options));
    }
    expect_eq(seen, Strings{"/dev/vdb1 /ws/disk1 xfs rw,noatime", "node1:/gv0 /ws/glus fuse.glusterfs rw"},
              "mount table entries");
    expect_eq(ZqMntParser(scratch + "/missing").ParseMountPointInfo(entries), -1, "ZqMntParser on a missing file");
    const ZqMntInfo made("/m", "/dev/x", "ext4", {"ro"});
    StringList made_options;
    made.GetMountOptions(made_options);
    expect_eq(made.GetMountPoint() + made.GetBackingDevice() + made.GetFileSystemType() + made_options.front(),
              "/m/dev/xext4ro", "ZqMntInfo(values)");
    expect_eq(ZqMntInfo().GetMountPoint(), "", "ZqMntInfo()");
}

void check_real_commands() {
    name(&ZqProcess::system);
    name(&ZqPipeReader::is_open);
    name(&ZqPipeReader::gets);
    name(&ZqPipeReader::close);
    name(&zqpx_utils::popen);

    std::string out, err;
    expect_eq(ZqProcess::system("printf 'a\\nb'; printf e >&2", out, err), 0, "ZqProcess::system status");
    expect_eq(out + "|" + err, "a\nb|e", "ZqProcess::system output");
    expect_true(ZqProcess::system("exit 3", out, err, 0, false) != 0, "ZqProcess::system of a failing command");

    ZqPipeReader reader("printf 'x\\nyz\\n'");
    expect_eq(reader.is_open(), true, "ZqPipeReader::is_open");
    char buffer[16];
    std::string lines;
    while (reader.gets(buffer, sizeof buffer)) lines += std::string("[") + buffer + "]";
    expect_eq(lines, "[x\n][yz\n]", "ZqPipeReader::gets");
    expect_eq(reader.close(), 0, "ZqPipeReader::close");
    expect_eq(reader.close(), -1, "ZqPipeReader::close again");

    StringList popen_lines{"kept"};
    expect_eq(zqpx_utils::popen("printf 'a b\\n\\nc'", popen_lines, 100), 0, "popen status");
    expect_eq(popen_lines, StringList{"kept", "a b", "", "c"}, "popen lines");
}

void check_names() {
    name(&zqpx_utils::resolve_hname);
    name(&zqpx_utils::is_loop_back_hname);
    name(&zqpx_utils::get_ws_hname);
    name(&zqpx_utils::sp_to_dp);
    name(&zqpx_utils::dp_to_sp);

    // Every name of this node resolves to the node's one address text.
    std::string host, node_address, address;
    expect_eq(zqpx_utils::get_ws_hname(host, node_address), 0, "get_ws_hname");
    expect_true(!host.empty() && !node_address.empty(), "get_ws_hname name and address");
    expect_eq(zqpx_utils::resolve_hname("127.0.0.1", address), 0, "resolve_hname(127.0.0.1)");
    expect_eq(address, node_address, "resolve_hname(127.0.0.1) gives the node's address");
    expect_eq(zqpx_utils::resolve_hname("203.0.113.7", address), 0, "resolve_hname(203.0.113.7)");
    expect_eq(address, "203.0.113.7", "resolve_hname of another address");
    expect_true(zqpx_utils::resolve_hname("", address) != 0, "resolve_hname(empty)");
    expect_eq(zqpx_utils::is_loop_back_hname("localhost"), true, "is_loop_back_hname(localhost)");
    expect_eq(zqpx_utils::is_loop_back_hname("203.0.113.7"), false, "is_loop_back_hname(203.0.113.7)");

    ZQPlatformInfo registry;
    const std::string map = "pool1=mgmt1";
    expect_true(registry.setString("Host", "sNodeNameMap", map.c_str(), map.size()) != 0, "setString(sNodeNameMap)");
    expect_eq(zqpx_utils::sp_to_dp("pool1") + " " + zqpx_utils::dp_to_sp("mgmt1"), "mgmt1 pool1", "node name map");
    expect_eq(zqpx_utils::sp_to_dp("node9"), "node9", "unmapped name");
    expect_true(registry.deleteField("Host", "sNodeNameMap") != 0, "deleteField(sNodeNameMap)");
}

void check_registry(const std::string& scratch) {
    name(&ZQPlatformInfo::getNumber);
    name(&ZQPlatformInfo::getString);
    name(&ZQPlatformInfo::setString);
    name(&ZQPlatformInfo::deleteField);
    name(&zqpx_utils::get_reg_key);
    name(&zqpx_utils::set_reg_key);
    name(&zqhost::make_sqlite_registry);

    ZQPlatformInfo info;
    uint64_t number = 0;
    std::string text;
    expect_true(info.setString("Consumer", "nCount", "42 and more", 2) != 0, "setString");
    expect_eq(info.getNumber("Consumer", "nCount", &number), 1, "getNumber");
    expect_eq(number, uint64_t{42}, "getNumber value");
    expect_eq(info.getString("Consumer", "nCount", &text), 1, "getString");
    expect_eq(text, "42", "getString value");
    expect_true(info.deleteField("Consumer", "nCount") != 0, "deleteField");
    expect_eq(info.getString("Consumer", "nCount", &text), 0, "getString after deleteField");
    expect_eq(info.deleteField("Consumer", "nCount"), 0, "deleteField of a missing value");

    expect_eq(std::string(zqhost::kNamedValueSection), "Spoolward", "kNamedValueSection");
    expect_eq(zqpx_utils::set_reg_key("sConsumer", "v1"), 0, "set_reg_key");
    std::string value;
    expect_eq(zqpx_utils::get_reg_key("sConsumer", value), 0, "get_reg_key");
    expect_eq(value, "v1", "get_reg_key value");
    expect_eq(info.getString("Spoolward", "sConsumer", &text) == 1 ? text : "", "v1", "named value section");

    std::unique_ptr<zqhost::RegistryStore> own = zqhost::make_sqlite_registry(scratch + "/own.db");
    expect_true(own != nullptr, "make_sqlite_registry");
    if (!own) return;
    expect_true(own->set("B", "y", "2") && own->set("A", "x", "1"), "RegistryStore::set");
    Strings listed;
    for (const zqhost::RegistryEntry& entry : own->list(""))
        listed.push_back(entry.section + "/" + entry.name + "=" + entry.value);
    expect_eq(listed, Strings{"A/x=1", "B/y=2"}, "RegistryStore::list");
    expect_eq(own->get("A", "x", value) ? value : "", "1", "RegistryStore::get");
    expect_eq(own->remove("A", "x"), true, "RegistryStore::remove");
    expect_eq(own->remove("A", "x"), false, "RegistryStore::remove again");
}

// The real file sink, through the library's log front end and directly.
void check_log_files(const std::string& scratch) {
    name(&zqhost::make_file_log_sink);
    glfs_debug log;
    log.logError("consumer::log_files", "consumer wrote %d", 42);
    expect_true(contains(read_file(scratch + "/log/ZQGlusterFS.log"), "[-1] [consumer::log_files] consumer wrote 42"),
                "line in " + scratch + "/log/ZQGlusterFS.log");

    const std::string own_dir = scratch + "/own-log";
    fs::create_directories(own_dir);
    std::unique_ptr<zqhost::LogSink> sink = zqhost::make_file_log_sink(own_dir);
    expect_true(sink != nullptr, "make_file_log_sink");
    if (!sink) return;
    zqhost::LogRecord record;
    record.level = 1;
    record.tag = "consumer::sink";
    record.message = "direct line";
    record.file_name = "Consumer";
    sink->write(record);
    expect_true(contains(read_file(own_dir + "/Consumer.log"), "[1] [consumer::sink] direct line"),
                "line in " + own_dir + "/Consumer.log");
}

void check_critical_sections() {
    name(&ZqCriticalSectionH::enter);
    name(&ZqCriticalSectionH::leave);
    name(&ZqCriticalSection::enter);
    name(&ZqCriticalSection::leave);

    ZqCriticalSectionH handle;
    expect_eq(handle.enter(true), true, "ZqCriticalSectionH::enter(wait)");
    expect_eq(handle.enter(false), true, "ZqCriticalSectionH::enter again on the same thread");
    expect_eq(try_enter_elsewhere([&] { return handle.enter(false); }), false, "ZqCriticalSectionH held elsewhere");
    handle.leave();
    handle.leave();
    expect_eq(try_enter_elsewhere([&] {
                  const bool entered = handle.enter(false);
                  if (entered) handle.leave();
                  return entered;
              }),
              true, "ZqCriticalSectionH after leave");

    ZqCriticalSection section;
    const auto enter_elsewhere = [&] {
        return try_enter_elsewhere([&] {
            const bool entered = section.enter(false);
            if (entered) section.leave();
            return entered;
        });
    };
    {
        ZqCriticalSectionLock lock(&section);
        expect_eq(enter_elsewhere(), false, "ZqCriticalSectionLock holds the section");
    }
    expect_eq(enter_elsewhere(), true, "ZqCriticalSectionLock leaves the section");
    expect_eq(section.enter(true), true, "ZqCriticalSection::enter");
    section.leave();
    const ZqCriticalSectionLock no_section(nullptr);
}

void check_blkdev() {
    name(&zqpx_blkdevmgr::enumerate_blkdevs);
    name(&zqpx_blkdevmgr::to_blkdev);
    name(&zqpx_blkdevmgr::get_blkdev);

    zqpx_blkdevmgr manager;
    std::error_code ec;
    expect_eq(manager.enumerate_blkdevs(false), fs::is_directory("/sys/block", ec) ? 0 : -1, "enumerate_blkdevs");
    expect_eq(manager.to_blkdev("/zq/no/such/path"), "", "to_blkdev of an unknown path");
    zqpx_blkdev record;
    record.name = "untouched";
    expect_eq(manager.get_blkdev("zq-no-such-device", record), -1, "get_blkdev of an unknown device");
}

// ---- zqglusterfs: foundation ------------------------------------------------

void check_sync() {
    name(&glfs_spinlock::lock);
    name(&glfs_spinlock::try_lock);
    name(&glfs_spinlock::unlock);
    name<long long (glfs_atomic_u64_t::*)(int)>(&glfs_atomic_u64_t::operator++);
    name<long long (glfs_atomic_u64_t::*)(int)>(&glfs_atomic_u64_t::operator--);
    name<long long (glfs_atomic_u64_t::*)()>(&glfs_atomic_u64_t::operator++);
    name<long long (glfs_atomic_u64_t::*)()>(&glfs_atomic_u64_t::operator--);
    name(&glfs_atomic_u64_t::operator=);
    name<glfs_atomic_u64_t& (glfs_atomic_u64_t::*)(const glfs_atomic_u64_t&)>(&glfs_atomic_u64_t::operator+=);
    name<glfs_atomic_u64_t& (glfs_atomic_u64_t::*)(const glfs_atomic_u64_t&)>(&glfs_atomic_u64_t::operator-=);
    name<glfs_atomic_u64_t& (glfs_atomic_u64_t::*)(long long)>(&glfs_atomic_u64_t::operator+=);
    name<glfs_atomic_u64_t& (glfs_atomic_u64_t::*)(long long)>(&glfs_atomic_u64_t::operator-=);
    name(&glfs_atomic_u64_t::value);
    name(&glfs_atomic_bw32_t::operator=);
    name(&glfs_atomic_bw32_t::set_bit);
    name(&glfs_atomic_bw32_t::clear_bit);
    name(&glfs_atomic_bw32_t::test_bit);
    name(&glfs_atomic_bw32_t::test_and_set_bit);
    name(&glfs_atomic_bw32_t::test_and_clear_bit);

    glfs_spinlock spin;
    expect_eq(spin.lock(), 0, "glfs_spinlock::lock");
    expect_eq(spin.try_lock(), EBUSY, "glfs_spinlock::try_lock while held");
    expect_eq(spin.unlock(), 0, "glfs_spinlock::unlock");
    expect_eq(spin.try_lock(), 0, "glfs_spinlock::try_lock");
    expect_eq(spin.unlock(), 0, "glfs_spinlock::unlock after try_lock");

    glfs_atomic_u64_t counter(5);
    std::vector<long long> steps;
    steps.push_back(counter++);
    steps.push_back(++counter);
    steps.push_back(counter--);
    steps.push_back(--counter);
    steps.push_back((counter += 10).value());
    steps.push_back((counter -= 3).value());
    const glfs_atomic_u64_t two(2);
    steps.push_back((counter += two).value());
    steps.push_back((counter -= two).value());
    glfs_atomic_u64_t copy(counter);
    glfs_atomic_u64_t assigned;
    steps.push_back(assigned.value());
    assigned = counter;
    steps.push_back(copy.value() + assigned.value());
    expect_eq(steps, std::vector<long long>{5, 7, 7, 5, 15, 12, 14, 12, 0, 24}, "glfs_atomic_u64_t steps");
    glfs_atomic_u64_t top(LLONG_MAX);
    expect_eq(++top, LLONG_MIN, "glfs_atomic_u64_t wraps");

    glfs_atomic_bw32_t word(0x5);
    std::vector<unsigned int> bits;
    bits.push_back(word.test_bit(0));
    bits.push_back(word.test_bit(2));
    bits.push_back(word.test_bit(1));
    word.set_bit(31);
    bits.push_back(word.test_bit(31));
    bits.push_back(word.test_and_set_bit(1));
    bits.push_back(word.test_bit(1));
    bits.push_back(word.test_and_clear_bit(1));
    bits.push_back(word.test_bit(1));
    word.clear_bit(0);
    bits.push_back(word.test_bit(0));
    word.set_bit(40);
    bits.push_back(word.test_bit(40));
    glfs_atomic_bw32_t copied(word);
    glfs_atomic_bw32_t assigned_word;
    assigned_word = word;
    bits.push_back(copied.test_bit(2) + assigned_word.test_bit(31));
    bits.push_back(glfs_atomic_bw32_t().test_bit(0));
    expect_eq(bits, std::vector<unsigned int>{1, 4, 0, 0x80000000u, 0, 2, 2, 0, 0, 0, 0x80000004u, 0},
              "glfs_atomic_bw32_t bits");
}

__attribute__((format(printf, 3, 4))) void write_through(EvDebug& writer, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writer.handleMsgEventDebug_NEW(0, tag, 0, 0, 0, nullptr, format, args);
    va_end(args);
}

void check_ev_debug() {
    name(&EvDebug::initialize);
    name(&EvDebug::setLogFileSize);
    name(&EvDebug::setMaxVersion);
    name(&EvDebug::handleMsgEventDebug_NEW);
    name(&EvDebug::noteLevel);
    name(&EvDebug::publishLogFileName);

    Recorders fakes;
    EvDebugFileInstance instance;
    EvDebug writer(nullptr);
    expect_eq(writer.initialize(&instance, 7, 0, false, "ConsumerLog"), 0, "EvDebug::initialize");
    writer.setLogFileSize(3);
    writer.setMaxVersion(4);
    EvDebug::noteLevel(1);
    write_through(writer, "consumer::ev", "x=%d", 5);
    write_through(writer, "consumer::ev", "%s", "no level noted");
    Strings got;
    for (const Line& l : fakes.log.with_tag("consumer::ev"))
        got.push_back(std::to_string(l.level) + " " + l.message + " " + l.file_name + " " +
                      std::to_string(l.max_size_mb) + "/" + std::to_string(l.max_versions));
    expect_eq(got, Strings{"1 x=5 ConsumerLog 3/4", "-1 no level noted ConsumerLog 3/4"}, "EvDebug lines");
    expect_eq(instance.identifier, 7u, "EvDebugFileInstance::identifier");

    // An empty name takes the published one: the library's, then ours.
    EvDebugFileInstance library_named;
    EvDebug(nullptr).initialize(&library_named, 0, 0, false, "");
    expect_eq(library_named.file_name, glfs_debug::sLogFileName, "name published by the library");
    static const std::string* const ours = new std::string("ConsumerPublished");
    static const std::string* const library = new std::string(glfs_debug::sLogFileName);
    EvDebug::publishLogFileName(ours);
    EvDebugFileInstance consumer_named;
    EvDebug(nullptr).initialize(&consumer_named, 0, 0, false, "");
    EvDebug::publishLogFileName(library);
    expect_eq(consumer_named.file_name, "ConsumerPublished", "name published by the consumer");
}

void check_glfs_debug() {
    name(&glfs_debug::init);
    name(&glfs_debug::getLogLevel);
    name(&glfs_debug::operator=);
    name<void (glfs_debug::*)(const char*, int, const char*, ...)>(&glfs_debug::logMessage);
    name<void (glfs_debug::*)(const char*, int, unsigned long, const char*, ...)>(&glfs_debug::logMessage);
    name<void (glfs_debug::*)(const char*, int, int, unsigned long, const char*, ...)>(&glfs_debug::logMessage);
    name<void (glfs_debug::*)(int, const char*, ...)>(&glfs_debug::logMessage);
    name<void (glfs_debug::*)(int, unsigned long, const char*, ...)>(&glfs_debug::logMessage);
    name<void (glfs_debug::*)(int, int, unsigned long, const char*, ...)>(&glfs_debug::logMessage);
    name<void (glfs_debug::*)(const char*, const char*, ...)>(&glfs_debug::logError);
    name<void (glfs_debug::*)(const char*, unsigned long, const char*, ...)>(&glfs_debug::logError);
    name<void (glfs_debug::*)(const char*, int, unsigned long, const char*, ...)>(&glfs_debug::logError);
    name(&glfs_debug::sLogFileName);
    expect_eq(glfs_debug::sLogFileName, "ZQGlusterFS", "glfs_debug::sLogFileName");

    Recorders fakes;
    expect_eq(glfs_debug().getLogLevel(), 0, "glfs_debug level without a registry value");
    ZQPlatformInfo registry;
    expect_true(registry.setString("Spoolward", "nGlusterFSDebugLevel", "1", 1) != 0, "set nGlusterFSDebugLevel");
    glfs_debug log;
    glfs_debug copied(log);
    glfs_debug assigned;
    expect_true(registry.deleteField("Spoolward", "nGlusterFSDebugLevel") != 0, "delete nGlusterFSDebugLevel");
    expect_eq(log.getLogLevel(), 1, "glfs_debug level from the registry");
    expect_eq(copied.getLogLevel(), 1, "glfs_debug copy reads the level");
    assigned = log;  // re-reads the registry, where the value is gone now
    expect_eq(assigned.getLogLevel(), 0, "glfs_debug assignment re-reads the level");

    log.logMessage("consumer::a", 0, "m%d", 1);
    log.logMessage("consumer::a", 1, 7UL, "m%d", 2);
    log.logMessage("consumer::a", 3, 0, 7UL, "m%d", 3);
    log.logMessage(1, "m%d", 4);
    log.logMessage(1, 7UL, "m%d", 5);
    log.logMessage(3, 1, 7UL, "m%d", 6);
    log.logError("consumer::a", "m%d", 7);
    log.logError("consumer::a", 7UL, "m%d", 8);
    log.logError("consumer::a", 3, 7UL, "m%d", 9);
    log.logMessage("consumer::a", 2, "m%d", 10);  // above the object's level: dropped
    assigned.logMessage("consumer::a", 1, "m%d", 11);
    Strings got;
    for (const Line& l : fakes.log.lines)
        if (l.message.starts_with("m")) got.push_back(std::to_string(l.level) + " " + l.tag + " " + l.message);
    expect_eq(got,
              Strings{"0 consumer::a m1", "1 consumer::a m2", "0 consumer::a m3", "1 (none) m4", "1 (none) m5",
                      "1 (none) m6", "-1 consumer::a m7", "-1 consumer::a m8", "-1 consumer::a m9"},
              "glfs_debug lines");
    expect_eq(fakes.log.lines.empty() ? std::string() : fakes.log.lines.front().file_name, "ZQGlusterFS",
              "glfs_debug file name");
}

// ---- zqglusterfs: libgfapi binding and file handle --------------------------

void fake_entry() {}

void check_gfapi_table() {
    name(&init_libgfapi_fops);
    name(&extract_symbol);
    name(&extract_libgfapi_fops);
    name(&log_libgfapi_fops);
    name(&lgf_fops);
    name(&sLibGfApi);

    expect_eq(sLibGfApi, "libgfapi.so", "sLibGfApi");
    expect_true(lgf_fops.glfs_new == nullptr && lgf_fops.lib_handle == nullptr, "lgf_fops unfilled");

    libgfapi_fops fops;
    int marker = 0;
    fops.lib_name = "libx.so";
    fops.lib_handle = &marker;
    fops.glfs_init = reinterpret_cast<lgf_init_t>(&fake_entry);
    expect_eq(init_libgfapi_fops(&fops), 0, "init_libgfapi_fops");
    expect_true(fops.lib_name.empty() && fops.glfs_init == nullptr && fops.lib_handle == &marker,
                "init_libgfapi_fops empties all but the handle");
    errno = 0;
    expect_eq(init_libgfapi_fops(nullptr), -1, "init_libgfapi_fops(null)");
    expect_eq(errno, EFAULT, "init_libgfapi_fops(null) errno");

    libgfapi_fops missing;
    missing.lib_name = "/zq/no/such/libgfapi.so";
    errno = 0;
    expect_eq(extract_libgfapi_fops(&missing), -1, "extract_libgfapi_fops of a missing library");
    expect_eq(errno, ELIBSCN, "extract_libgfapi_fops errno");
    expect_true(missing.lib_handle == nullptr, "extract_libgfapi_fops leaves the record");

    // A real library without the libgfapi names: opened, every entry null.
    libgfapi_fops other;
    other.lib_name = "libc.so.6";
    expect_eq(extract_libgfapi_fops(&other), 0, "extract_libgfapi_fops(libc)");
    expect_true(other.lib_handle != nullptr && other.glfs_new == nullptr && other.glfs_read == nullptr,
                "extract_libgfapi_fops(libc) entries");
    expect_true(extract_symbol(other.lib_handle, "strlen") != nullptr, "extract_symbol(strlen)");
    errno = 0;
    expect_true(extract_symbol(other.lib_handle, "zq_no_such_symbol") == nullptr, "extract_symbol of a missing name");
    expect_eq(errno, ENOSYS, "extract_symbol errno");

    Recorders fakes;
    glfs_debug log;
    log_libgfapi_fops(&other, &log, "consumer::fops");
    log_libgfapi_fops(nullptr, &log, "consumer::fops");
    const Strings lines = fakes.log.messages("consumer::fops");
    expect_eq(lines.size(), size_t{30}, "log_libgfapi_fops line count");
    expect_true(!lines.empty() && lines.front().starts_with("Library [libc.so.6] handle [0x"),
                "log_libgfapi_fops first line");
}

void check_glfs_file() {
    name(&glfs_file::open);
    name(&glfs_file::close);
    name(&glfs_file::is_valid_vol_handle);
    name(&glfs_file::init_read_cmd);
    name(&glfs_file::read);
    name(&glfs_file::write);
    name(&glfs_file::seek);
    name(&glfs_file::ftruncate);
    name(&glfs_file::fstat);
    name(&glfs_file::zerofill);
    name(&glfs_file::fsync);
    name(&glfs_file::posix_lock);
    name(&glfs_file::libgfapi_fops_no_method);

    Recorders fakes;
    glfs_file file(nullptr);
    char buffer[4] = {};
    struct stat st;
    const std::string not_ready = "glfs_file is not ready: ";
    expect_zq_throw([&] { file.read(buffer, sizeof buffer); }, not_ready, "glfs_file::read without a connection");
    expect_zq_throw([&] { file.write(buffer, sizeof buffer); }, not_ready, "glfs_file::write");
    expect_zq_throw([&] { file.seek(0, SEEK_SET); }, not_ready, "glfs_file::seek");
    expect_zq_throw([&] { file.ftruncate(0); }, not_ready, "glfs_file::ftruncate");
    expect_zq_throw([&] { file.fstat(&st); }, not_ready, "glfs_file::fstat");
    expect_zq_throw([&] { file.zerofill(0, 1); }, not_ready, "glfs_file::zerofill");
    expect_zq_throw([&] { file.fsync(); }, not_ready, "glfs_file::fsync");
    expect_zq_throw([&] { file.is_valid_vol_handle(); }, not_ready, "glfs_file::is_valid_vol_handle");
    expect_zq_throw([&] { file.libgfapi_fops_no_method("read", "consumer::file"); },
                    "glfs_file symbol not found:  read", "glfs_file::libgfapi_fops_no_method");
    expect_eq(file.close(), 0, "glfs_file::close with nothing open");
    // No libgfapi is loaded in this process: the table lacks the entries.
    expect_eq(file.open("/a", O_RDONLY, 0), -1, "glfs_file::open without libgfapi");
    struct flock lock {};
    expect_eq(file.posix_lock(F_GETLK, &lock), -1, "glfs_file::posix_lock without libgfapi");

    glfs_io_cmd command{};
    command.cmd = 9;
    command.offset = 5;
    command.done = 5;
    command.status = 5;
    command.count = 77;
    file.init_read_cmd(&command);
    expect_true(command.cmd == 1 && command.file == &file && command.offset == 0 && command.done == 0 &&
                    command.status == 0 && command.count == 77,
                "glfs_file::init_read_cmd");
}

// Constructing a connection loads libgfapi and may reach a server: these are
// linked, not run.
void link_connections() {
    glfs_fs connection("vol", "host", "tcp", 24007);
    glfs_fs_mgr manager("vol", "host", "tcp", 24007);
    glfs_file on_connection(&connection);
}

void name_connection_members() {
    name(&glfs_fs::get);
    name(&glfs_fs::put);
    name(&glfs_fs::allocf);
    name(&glfs_fs::get_vol_file_path);
    name(&glfs_fs::get_uuid);
    name(&glfs_fs::is_valid);
    name(&glfs_fs::get_glfs);
    name(&glfs_fs::create_file_sys_args);
    name(&glfs_fs::libgfapi_fops_no_method);
    name(&glfs_fs::link_libgfapi);
    name(&glfs_fs::lstat);
    name(&glfs_fs::stat);
    name(&glfs_fs::access);
    name(&glfs_fs::mknod);
    name(&glfs_fs::mkdir);
    name(&glfs_fs::mkdir_r);
    name(&glfs_fs::unlink);
    name(&glfs_fs::rmdir);
    name(&glfs_fs::rename);
    name(&glfs_fs::link);
    name(&glfs_fs::statfs);
    name(&glfs_fs::chmod);
    name(&glfs_fs::create);
    name(&glfs_fs_mgr::alloc_glfs_fs);
    name(&glfs_fs_mgr::release_glfs_fs);
    if (g_link_only) link_connections();
}

// ---- zqglusterfs: firewall ----------------------------------------------------

void check_firewall() {
    name(&glfs_fw_mgr::form_fw_rule);
    name(&glfs_fw_mgr::delete_fw_rule);
    name(&glfs_fw_mgr::add_fw_rule);
    name(&glfs_fw_mgr::process_fw_rule);
    name(&glfs_fw_mgr::brick_to_port);
    name<int (glfs_fw_mgr::*)(std::string)>(&glfs_fw_mgr::update_iptables);
    name<int (glfs_fw_mgr::*)(std::string, uint32_t)>(&glfs_fw_mgr::update_iptables);
    name<int (glfs_fw_mgr::*)(std::string)>(&glfs_fw_mgr::reset_iptables);
    name<int (glfs_fw_mgr::*)(std::string, uint32_t)>(&glfs_fw_mgr::reset_iptables);
    name(&glfs_fw_mgr::add_host);
    name(&glfs_fw_mgr::delete_host);
    name(&glfs_fw_mgr::is_fw_enabled);
    name(&glfs_fw_mgr::parse_fw_config);
    name(&glfs_fw_mgr::save_fw_config);
    name(&glfs_fw_mgr::reset_fw_config);
    name(&glfs_fw_mgr::is_firewalld_active);
    name(&glfs_fw_mgr::extract_zones_info);
    name(&glfs_fw_mgr::get_active_zone);
    name(&glfs_fw_mgr::add_ports_to_zone);
    name(&glfs_fw_mgr::extract_ip_addr);

    Recorders fakes;
    const glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "node2", -1, "dst", 24007, "tcp");
    expect_true(port.rule_type == GLFS_FW_INPUT && port.action == GLFS_FW_ACCEPT && port.src_host == "node2" &&
                    port.src_port == -1 && port.dst_host == "dst" && port.dst_port == 24007 && port.protocol == "tcp",
                "glfs_fw_port fields");

    glfs_fw_mgr mgr;
    expect_eq(mgr.fw_type, 127, "glfs_fw_mgr::fw_type");
    const std::string insert = "INPUT  1  -p tcp -s node2 --dport 24007 -j  ACCEPT ";
    const std::string remove = "INPUT  -p tcp -s node2 --dport 24007 -j  ACCEPT ";
    expect_eq(mgr.form_fw_rule(port, GLFS_FW_ADD), insert, "form_fw_rule add");
    expect_eq(mgr.form_fw_rule(port, GLFS_FW_DELETE), remove, "form_fw_rule delete");
    const glfs_fw_port hostile(GLFS_FW_FORWARD, GLFS_FW_DROP, "it's", 0, "", 0, "udp");
    expect_eq(mgr.form_fw_rule(hostile, GLFS_FW_ADD), "FORWARD  1  -p udp -s 'it'\\''s' -j  DROP ",
              "form_fw_rule quotes the host");
    expect_eq(mgr.brick_to_port(1), 49152u, "brick_to_port");
    expect_eq(mgr.process_fw_rule(port), -1, "process_fw_rule before the kind is known");
    expect_true(fakes.runner.commands.empty(), "process_fw_rule runs nothing before the kind is known");

    fakes.runner.answer("iptables -I " + insert, {1, "", "no chain"});
    expect_eq(mgr.add_fw_rule(port), 1, "add_fw_rule failing");
    mgr.delete_fw_rule(port);
    expect_eq(fakes.runner.commands, Strings{"iptables -I " + insert, "iptables -D " + remove},
              "add_fw_rule and delete_fw_rule commands");

    fakes.runner.commands.clear();
    mgr.fw_type = 1;
    expect_eq(mgr.add_host("node2", 1), 0, "add_host");
    expect_eq(fakes.runner.commands.size(), size_t{12}, "add_host command count");
    expect_eq(fakes.runner.commands.empty() ? "" : fakes.runner.commands.back(),
              "iptables -I INPUT  1  -p tcp -s node2 --dport 49152 -j  ACCEPT ", "add_host brick rule");
    expect_eq(mgr.update_iptables("node2") + mgr.update_iptables("node2", 49160) + mgr.reset_iptables("node2") +
                  mgr.reset_iptables("node2", 49160),
              0, "update_iptables and reset_iptables");
    fakes.runner.commands.clear();
    expect_eq(mgr.delete_host("node2", 1), 0, "delete_host");
    expect_eq(fakes.runner.commands.size(), size_t{6}, "delete_host command count");
    expect_eq(mgr.hosts, std::map<std::string, uint32_t>{{"node2", 1}}, "hosts after add_host and delete_host");

    expect_eq(mgr.save_fw_config(), 0, "save_fw_config");
    std::string saved;
    expect_eq(ZQPlatformInfo().getString("Spoolward", "sZIVEFirewallConfig", &saved), 1, "saved firewall config");
    expect_eq(saved, "node2:1", "saved firewall config text");

    glfs_fw_mgr restored;
    restored.fw_type = 1;
    fakes.runner.answer("firewall-cmd --state", {252, "not running\n", ""});
    fakes.runner.commands.clear();
    expect_eq(restored.parse_fw_config(), 0, "parse_fw_config");
    expect_eq(restored.fw_type, 1, "parse_fw_config without firewalld");
    expect_eq(restored.hosts, mgr.hosts, "parse_fw_config reads the saved hosts");
    expect_eq(fakes.runner.commands.empty() ? "" : fakes.runner.commands.back(),
              "iptables -I INPUT  1  -p tcp -s node2 --dport 49152 -j  ACCEPT ", "parse_fw_config re-applies rules");
    expect_eq(restored.reset_fw_config(), 0, "reset_fw_config");
    expect_true(restored.hosts.empty(), "reset_fw_config empties hosts");
    expect_eq(ZQPlatformInfo().getString("Spoolward", "sZIVEFirewallConfig", &saved), 0, "reset_fw_config registry");

    bool modules_loaded = false;
    {
        const std::string modules = read_file("/proc/modules");
        modules_loaded = contains("\n" + modules, "\niptable_filter ") && contains("\n" + modules, "\nip_tables ");
    }
    expect_eq(mgr.is_fw_enabled(), modules_loaded, "is_fw_enabled against /proc/modules");

    glfs_fw_mgr zoned;
    fakes.runner.answer("firewall-cmd --state", {0, "running\n", ""});
    fakes.runner.answer("firewall-cmd --get-active-zones", {0, "public\n  interfaces: eth0 eth1\ntrusted\n", ""});
    expect_eq(zoned.is_firewalld_active(), true, "is_firewalld_active");
    expect_eq(zoned.extract_zones_info(), 0, "extract_zones_info");
    expect_eq(zoned.zones, StringList{"public", "trusted"}, "extract_zones_info zones");
    expect_eq(zoned.interface_zones, std::map<std::string, std::string>{{"eth0", "public"}, {"eth1", "public"}},
              "extract_zones_info interfaces");
    expect_eq(fakes.sleeper.sleeps, std::vector<unsigned int>{100}, "extract_zones_info sleeps through the host");
    expect_eq(zoned.get_active_zone(), 0, "get_active_zone");
    expect_eq(zoned.active_zones, zoned.zones, "get_active_zone without an interface list");
    std::string address = "unchanged";
    expect_eq(zoned.extract_ip_addr("127.0.0.1", address), 0, "extract_ip_addr");
    expect_eq(address, "127.0.0.1", "extract_ip_addr address");
    fakes.runner.commands.clear();
    const glfs_fw_port local(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "127.0.0.1", -1, "", 24007, "tcp");
    expect_eq(zoned.add_ports_to_zone("public", local), 0, "add_ports_to_zone");
    expect_eq(fakes.runner.commands,
              Strings{"firewall-cmd --zone=public --add-rich-rule='rule family=\"ipv4\" source "
                      "address=\"127.0.0.1\" port protocol=\"tcp\" port=\"24007\" accept'"},
              "add_ports_to_zone command");
}

// ---- zqglusterfs: volume model ------------------------------------------------

void name_volume_members() {
    name(&glfs_brick::init);
    name(&glfs_brick::get_brick_path);
    name(&glfs_brick::get_host_name);
    name(&glfs_brick::get_mnt_path);
    name(&glfs_brick::set_port_num);
    name(&glfs_brick::set_is_online);
    name(&glfs_brick::set_file_system);
    name(&glfs_brick::set_blk_dev);
    name(&glfs_brick::set_mount_options);
    name(&glfs_brick::get_state);
    name(&glfs_brick::get_port_num);
    name(&glfs_brick::get_is_online);
    name(&glfs_brick::get_pid);
    name(&glfs_brick::get_file_system);
    name(&glfs_brick::get_blk_dev);
    name(&glfs_brick::get_mount_options);
    name(&glfs_brick::parse_brick_path);
    name(&glfs_brick::log_info);
    name(&glfs_brick::display_info);
    name(&glfs_brick::operator=);
    name(&glfs_subvol::set_subvol_name);
    name(&glfs_subvol::add_brick);
    name(&glfs_subvol::add_bricks);
    name(&glfs_subvol::get_subvol_name);
    name(&glfs_subvol::get_bricks);
    name(&glfs_subvol::operator=);
    name(&glfs_volume::set_vol_name);
    name(&glfs_volume::set_vol_id);
    name(&glfs_volume::set_vol_type);
    name(&glfs_volume::set_vol_status);
    name(&glfs_volume::set_transport_type);
    name(&glfs_volume::set_num_bricks);
    name(&glfs_volume::set_dispersion_factor);
    name(&glfs_volume::set_redundancy_factor);
    name(&glfs_volume::set_replication_factor);
    name(&glfs_volume::set_brick_count_desc);
    name(&glfs_volume::get_vol_name);
    name(&glfs_volume::get_vol_id);
    name(&glfs_volume::get_vol_type);
    name(&glfs_volume::get_vol_status);
    name(&glfs_volume::get_transport_type);
    name(&glfs_volume::get_dispersion_factor);
    name(&glfs_volume::get_redundancy_factor);
    name(&glfs_volume::get_replication_factor);
    name(&glfs_volume::get_distribution_factor);
    name(&glfs_volume::get_brick_count_desc);
    name(&glfs_volume::get_vol_state);
    name(&glfs_volume::get_num_bricks);
    name(&glfs_volume::string_to_glfs_volume_type);
    name(&glfs_volume::string_to_glfs_volume_status);
    name(&glfs_volume::string_to_glfs_transport_type);
    name(&glfs_volume::validate_params);
    name(&glfs_volume::extract_volume_factors);
    name(&glfs_volume::log_info);
    name(&glfs_volume::display_info);
    name(&glfs_volume::create_volume);
    name(&glfs_volume::create_distributed_volume);
    name(&glfs_volume::create_replication_volume);
    name(&glfs_volume::create_disperse_volume);
    name(&glfs_volume::start_volume);
    name(&glfs_volume::stop_volume);
    name(&glfs_volume::sync_volume);
    name(&glfs_volume::set_volume_tunable_param);
    name(&glfs_volume::create_sorted_brick_list);
    name(&glfs_volume::add_brick);
    name(&glfs_volume::add_bricks);
    name(&glfs_volume::get_brick_list);
    name(&glfs_volume::is_brick_present);
    name(&glfs_volume::add_subvol);
    name(&glfs_volume::get_volume_map);
    name(&glfs_volume::replace_brick);
    name(&glfs_volume::reset_brick);
    name(&glfs_volume::detect_brick_daemons);
    name(&glfs_volume::get_brick_port);
    name(&glfs_volume::extract_brick_details);
    name(&glfs_volume::alloc_blkdevmgr);
    name(&glfs_volume::parse_blkdev);
    name(&glfs_volume::to_blkdev);
    name(&glfs_volume::get_blkdev);
    name(&glfs_volume::operator=);
}

void check_bricks(const std::string& scratch) {
    Recorders fakes;
    glfs_brick brick(std::string("node1:/ws/b1"));
    expect_eq(brick.get_brick_path() + " " + brick.get_host_name() + " " + brick.get_mnt_path(),
              "node1:/ws/b1 node1 /ws/b1", "glfs_brick(text)");
    brick.set_port_num(49152);
    brick.set_is_online(true);
    brick.set_file_system("xfs");
    brick.set_blk_dev("/dev/vdb");
    brick.set_mount_options("rw");
    expect_eq(std::to_string(brick.get_state()) + " " + std::to_string(brick.get_port_num()) + " " +
                  show(brick.get_is_online()) + " " + std::to_string(brick.get_pid()) + " " + brick.get_file_system() +
                  " " + brick.get_blk_dev() + " " + brick.get_mount_options(),
              "1 49152 true 0 xfs /dev/vdb rw", "glfs_brick fields");
    const std::string shown = capture_stdout(scratch, [&] { brick.display_info(); });
    expect_true(contains(shown, "Brick:\tnode1:/ws/b1\n") && contains(shown, "Port:\t49152\n"),
                "glfs_brick::display_info");
    brick.log_info();
    expect_eq(fakes.log.with_tag("glfs_brick::log_info").size(), size_t{13}, "glfs_brick::log_info lines");
    glfs_brick copied(brick);
    expect_eq(brick.init(), 0, "glfs_brick::init");
    expect_eq(std::to_string(brick.get_state()) + " " + std::to_string(brick.get_port_num()) + " " +
                  show(brick.get_is_online()) + " " + brick.get_file_system() + " " + brick.get_brick_path(),
              "0 0 false  node1:/ws/b1", "glfs_brick after init");
    expect_eq(copied.get_port_num(), 49152u, "glfs_brick copy");
    glfs_brick assigned("node2", "/ws/b2");
    expect_eq(assigned.get_brick_path(), "node2:/ws/b2", "glfs_brick(host, path)");
    assigned = copied;
    expect_eq(assigned.get_brick_path(), "node1:/ws/b1", "glfs_brick assignment");
    expect_eq(glfs_brick().get_brick_path(), ":", "glfs_brick()");
    expect_zq_throw([] { glfs_brick(std::string("nocolon")); }, "Failed to parse brick path nocolon",
                    "glfs_brick(text without a colon)");

    struct Case {
        std::string text;
        int result;
        std::string host, path;
    } cases[] = {
        {"node1:/ws/b1", 0, "node1", "/ws/b1"},
        {" n1 : /a/b ", 0, "n1", "/a/b"},
        {"nocolon", -2, "h0", "p0"},
        {"host:nopath", -2, "host", "p0"},
    };
    for (const Case& c : cases) {
        std::string host = "h0", path = "p0";
        const int result = glfs_brick::parse_brick_path(c.text, host, path);
        expect_eq(std::to_string(result) + " " + host + " " + path,
                  std::to_string(c.result) + " " + c.host + " " + c.path, "parse_brick_path(" + c.text + ")");
    }

    glfs_subvol subvol("vol1-replicate-0", "second");
    expect_eq(fakes.log.lines.empty() ? "" : fakes.log.lines.back().message, "Sub volume [vol1-replicate-0]",
              "glfs_subvol(name) logs");
    subvol.add_brick("n1:/b");
    subvol.add_bricks({"n2:/b", "n3:/b"});
    glfs_subvol other;
    other = subvol;
    other.set_subvol_name("renamed");
    const glfs_subvol copy(other);
    expect_eq(copy.get_subvol_name() + " " + subvol.get_subvol_name(), "renamed vol1-replicate-0", "glfs_subvol names");
    expect_eq(copy.get_bricks(), StringList{"n1:/b", "n2:/b", "n3:/b"}, "glfs_subvol bricks");
}

void check_volume_record(const std::string& scratch) {
    Recorders fakes;
    struct TypeCase {
        std::string text;
        glfs_volume_type type;
    } types[] = {{"Distribute", GLFS_VOL_DISTRIBUTE},
                 {"Replicate", GLFS_VOL_REPLICATE},
                 {"Disperse", GLFS_VOL_DISPERSE},
                 {"Distributed-Disperse", GLFS_VOL_DISTRIBUTED_DISPERSE}};
    for (const TypeCase& c : types)
        expect_eq(glfs_volume::string_to_glfs_volume_type(c.text), c.type,
                  "string_to_glfs_volume_type(" + c.text + ")");
    expect_eq(glfs_volume::string_to_glfs_volume_status("Stopped"), GLFS_VOL_STOPPED, "string_to_glfs_volume_status");
    expect_eq(glfs_volume::string_to_glfs_transport_type("rdma"), GLFS_TRANSPORT_RDMA, "string_to_glfs_transport_type");
    expect_zq_throw([] { glfs_volume::string_to_glfs_volume_type("replicate"); }, "", "volume type of other text");
    expect_zq_throw([] { glfs_volume::string_to_glfs_volume_status(""); }, "", "volume status of other text");
    expect_zq_throw([] { glfs_volume::string_to_glfs_transport_type("udp"); }, "", "transport of other text");

    glfs_volume volume("vol1", "id-1", GLFS_VOL_DISPERSE);
    volume.set_brick_count_desc("2 x (4 + 2) = 12");
    expect_eq(volume.extract_volume_factors(), 0, "extract_volume_factors");
    expect_eq(std::to_string(volume.get_distribution_factor()) + " " + std::to_string(volume.get_dispersion_factor()) +
                  " " + std::to_string(volume.get_redundancy_factor()),
              "2 6 2", "extract_volume_factors factors");
    volume.set_brick_count_desc("2 x 4 = 8");
    expect_zq_throw([&] { volume.extract_volume_factors(); }, "", "extract_volume_factors without '('");

    volume.set_vol_name("vol2");
    volume.set_vol_id("id-2");
    volume.set_vol_type(GLFS_VOL_REPLICATE);
    volume.set_vol_status(GLFS_VOL_STARTED);
    volume.set_transport_type(GLFS_TRANSPORT_TCP);
    volume.set_num_bricks(0);
    volume.set_dispersion_factor(0);
    volume.set_redundancy_factor(0);
    volume.set_replication_factor(2);
    volume.set_brick_count_desc("1 x 2 = 2");
    glfs_brick first(std::string("node1:/ws/b1")), second(std::string("localhost:/ws/b2"));
    expect_eq(volume.add_brick(first, false, false) + volume.add_brick(second, false, false), 0, "add_brick");
    glfs_volume copy(volume);
    glfs_volume assigned;
    assigned = volume;
    for (glfs_volume* v : {&volume, &copy, &assigned}) {
        glfs_volume& record = *v;
        expect_eq(record.get_vol_name() + " " + record.get_vol_id() + " " + show(record.get_vol_type()) + " " +
                      show(record.get_vol_status()) + " " + show(record.get_transport_type()) + " " +
                      std::to_string(record.get_replication_factor()) + " " + record.get_brick_count_desc() + " " +
                      std::to_string(record.get_num_bricks()) + " " + std::to_string(record.get_vol_state()),
                  "vol2 id-2 2 1 1 2 1 x 2 = 2 2 0", "glfs_volume record (original, copy, assignment)");
    }
    expect_eq(volume.validate_params(), true, "validate_params");

    std::list<glfs_brick> bricks{glfs_brick()};
    expect_eq(volume.get_brick_list(bricks), 0, "get_brick_list");
    Strings names;
    for (const glfs_brick& b : bricks) names.push_back(b.get_brick_path());
    expect_eq(names, Strings{"node1:/ws/b1", "localhost:/ws/b2"}, "get_brick_list bricks");
    expect_eq(volume.create_sorted_brick_list(bricks), " localhost:/ws/b2 node1:/ws/b1", "create_sorted_brick_list");
    expect_eq(volume.is_brick_present("localhost:/ws/b2"), 1, "is_brick_present");
    expect_eq(volume.is_brick_present("localhost:/ws/b9"), 0, "is_brick_present of another brick");
    expect_eq(volume.is_brick_present("nocolon"), 0, "is_brick_present of bad text");

    StringList subvol_bricks{"node1:/ws/b1", "localhost:/ws/b2"};
    expect_eq(volume.add_subvol("vol2-replicate-0", subvol_bricks), 0, "add_subvol");
    std::list<glfs_subvol> map{glfs_subvol()};
    expect_eq(volume.get_volume_map(map), 0, "get_volume_map");
    expect_eq(map.size() == 1 ? map.front().get_subvol_name() : "", "vol2-replicate-0", "get_volume_map subvolumes");

    const std::string shown = capture_stdout(scratch, [&] { volume.display_info(); });
    expect_true(contains(shown, "vol2") && contains(shown, "node1:/ws/b1"), "glfs_volume::display_info");
    volume.log_info();
    expect_true(!fakes.log.with_tag("glfs_volume::log_info").empty(), "glfs_volume::log_info");

    volume.alloc_blkdevmgr();
    expect_eq(volume.to_blkdev("/zq/no/such/path"), "", "glfs_volume::to_blkdev");
    zqpx_blkdev record;
    expect_eq(volume.get_blkdev("zq-no-such-device", record), -1, "glfs_volume::get_blkdev");
    std::error_code ec;
    if (fs::is_directory("/sys/block", ec)) expect_eq(volume.parse_blkdev(), 0, "glfs_volume::parse_blkdev");
}

void check_volume_commands() {
    Recorders fakes;
    glfs_volume volume("vol1", "", GLFS_VOL_REPLICATE);
    glfs_brick first(std::string("node1:/ws/b1")), second(std::string("node2:/ws/b2"));
    volume.add_brick(first, false, false);
    volume.add_brick(second, false, false);

    expect_eq(volume.create_volume(), 0, "create_volume");
    expect_eq(volume.create_distributed_volume() + volume.create_replication_volume() + volume.stop_volume() +
                  volume.sync_volume("node2") + volume.set_volume_tunable_param("auth.allow", "node1,node2") +
                  volume.replace_brick("node1:/ws/b1", "node3:/ws/b1") + volume.reset_brick("node2:/ws/b2"),
              0, "volume commands");
    StringList added{"n2:/b", "n1:/b"};
    expect_eq(volume.add_bricks(3, added), 0, "add_bricks");
    expect_eq(volume.get_replication_factor(), 3u, "add_bricks replica count");
    volume.set_vol_type(GLFS_VOL_DISPERSE);
    volume.set_dispersion_factor(2);
    volume.set_redundancy_factor(1);
    expect_eq(volume.create_disperse_volume(), 0, "create_disperse_volume");
    expect_eq(
        fakes.runner.commands,
        Strings{"gluster volume create vol1 rep 2 node1:/ws/b1 node2:/ws/b2", "gluster volume start vol1",
                "gluster volume create vol1 node1:/ws/b1 node2:/ws/b2",
                "gluster volume create vol1 rep 2 node1:/ws/b1 node2:/ws/b2", "gluster volume stop vol1 --mode=script",
                "gluster volume sync node2 vol1 --mode=script", "gluster volume set vol1 auth.allow node1,node2",
                "gluster volume replace-brick vol1 node1:/ws/b1 node3:/ws/b1 commit force",
                "gluster volume reset-brick vol1 node2:/ws/b2 start",
                "gluster volume reset-brick vol1 node2:/ws/b2 node2:/ws/b2 commit force",
                "gluster volume add-brick vol1  replica 3 n1:/b n2:/b",
                "gluster volume create vol1 disperse 2 redundancy 1 node1:/ws/b1 node2:/ws/b2 force "},
        "volume command lines");

    fakes.runner.answer("gluster volume start vol1", {1, "", "volume start: vol1: failed"});
    try {
        volume.start_volume();
        fail("start_volume failing", "no exception", "ZqException");
    } catch (const ZqException& e) {
        expect_eq(e.getMessage() + " | " + e.getTag() + " | " + e.getSourceFile() + " | " + std::to_string(e.getCode()),
                  "volume start: vol1: failed | glfs_volume::start_volume | glfs_volume | -1", "start_volume failing");
    }

    fakes.runner.answer("ps -eaf | grep glusterfsd",
                        {0,
                         "root 7 1 0 10:00 ? 00:00:01 /usr/sbin/glusterfsd -s node1 --volfile-id vol1 "
                         "--brick-name /ws/b1 --brick-port 49153\n",
                         ""});
    expect_eq(volume.detect_brick_daemons(), 0, "detect_brick_daemons");
    expect_eq(volume.get_brick_port("/ws/b1"), 49153u, "get_brick_port");
    expect_eq(volume.get_brick_port("/ws/b2"), 0u, "get_brick_port of a brick without a daemon");
    glfs_brick probed(std::string("node1:/ws/b1"));
    volume.extract_brick_details(probed);
    expect_eq(std::to_string(probed.get_port_num()) + " " + show(probed.get_is_online()), "49153 true",
              "extract_brick_details port and online flag");
}

void check_backend_seam() {
    name(&zqhost::runner);
    name(&zqhost::sleeper);
    name(&zqhost::registry);
    name(&zqhost::log_sink);
    name(&zqhost::resolver);
    name(&zqhost::tables);
    name(&zqhost::default_backends);
    name(&WYSLEEP_InTeRnAl);

    const zqhost::HostBackends real = zqhost::default_backends();
    expect_true(real.runner && real.sleeper && real.registry && real.log && real.resolver && real.tables,
                "default_backends are all set");
    zqhost::ProcessRunner* before = &zqhost::runner();
    {
        Recorders fakes;
        expect_true(&zqhost::runner() == &fakes.runner && &zqhost::sleeper() == &fakes.sleeper &&
                        &zqhost::log_sink() == &fakes.log,
                    "ScopedHostBackend installs the given backends");
        expect_true(&zqhost::registry() == real.registry && &zqhost::resolver() == real.resolver &&
                        &zqhost::tables() == real.tables,
                    "ScopedHostBackend keeps the others");
        WYSLEEP_InTeRnAl(25, __FILE__, __LINE__);
        expect_eq(fakes.sleeper.sleeps, std::vector<unsigned int>{25}, "WYSLEEP_InTeRnAl");
        std::string out, err;
        fakes.runner.answer("gluster peer status", {3, "out", "err"});
        expect_true(ZqProcess::system("gluster peer status", out, err) != 0 && out == "out" && err == "err",
                    "ZqProcess::system through the installed runner");
        expect_true(zqhost::resolver().is_local("localhost"), "NameResolver::is_local(localhost)");
        expect_eq(zqhost::tables().sysfs_root(), "/sys", "SystemTables::sysfs_root");
    }
    expect_true(&zqhost::runner() == before, "ScopedHostBackend restores the runner");
}

// Makes the scratch directory and points the host settings into it before
// anything reads them.
std::string make_scratch() {
    std::string pattern = (fs::temp_directory_path() / "zqconsumer.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("consumer: mkdtemp");
        std::exit(2);
    }
    fs::create_directories(pattern + "/log");
    ::setenv("ZQHOST_REGISTRY_PATH", (pattern + "/registry.db").c_str(), 1);
    ::setenv("ZQHOST_LOG_DIR", (pattern + "/log").c_str(), 1);
    return pattern;
}

}  // namespace

int main() {
    const std::string scratch = make_scratch();
    try {
        check_settings(scratch);
        check_run_result();
        check_quoting();
        check_strings();
        check_exceptions_and_wy();
        check_files(scratch);
        check_real_commands();
        check_names();
        check_registry(scratch);
        check_log_files(scratch);
        check_critical_sections();
        check_blkdev();
        check_backend_seam();
        check_sync();
        check_ev_debug();
        check_glfs_debug();
        check_gfapi_table();
        check_glfs_file();
        name_connection_members();
        check_firewall();
        name_volume_members();
        check_bricks(scratch);
        check_volume_record(scratch);
        check_volume_commands();
    } catch (const ZqException& e) {
        fail("unexpected ZqException", e.formatError(), "none");
    } catch (const std::exception& e) {
        fail("unexpected exception", e.what(), "none");
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    std::cout << "consumer: " << g_named << " members named, " << g_checks - g_failures << " passed, " << g_failures
              << " failed\n";
    return g_failures == 0 ? 0 : 1;
}
