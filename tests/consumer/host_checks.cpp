// The host library (libzqhost) as an outside program uses it: settings,
// quoting, strings, files, commands, names, registry, log files, critical
// sections, block devices and the backend seam.
#include <zqhost/backend.h>
#include <zqhost/blkdev.h>
#include <zqhost/critical_section.h>
#include <zqhost/ev_debug.h>
#include <zqhost/mount.h>
#include <zqhost/registry.h>
#include <zqhost/shell_quote.h>
#include <zqhost/sleep.h>
#include <zqhost/wy.h>
#include <zqhost/zq_exception.h>
#include <zqhost/zq_process.h>
#include <zqhost/zqc.h>
#include <zqhost/zqpx_utils.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "host_fakes.h"

namespace consumer {

// Declared only to link the destructors of the other seam interfaces; out of
// the anonymous namespace so that the optimiser keeps them.
class LinkOnlyRegistry : public zqhost::RegistryStore {
public:
    ~LinkOnlyRegistry() override;
};
// Defining the destructor out of line emits it in this file, and since it calls the base class
// destructor, the link fails unless the installed library exports that destructor.
LinkOnlyRegistry::~LinkOnlyRegistry() = default;
class LinkOnlyResolver : public zqhost::NameResolver {
public:
    ~LinkOnlyResolver() override;
};
// Same pattern as LinkOnlyRegistry: the out-of-line destructor makes the linker look for the base
// destructor.
LinkOnlyResolver::~LinkOnlyResolver() = default;
class LinkOnlyTables : public zqhost::SystemTables {
public:
    ~LinkOnlyTables() override;
};
// Same pattern for SystemTables.
LinkOnlyTables::~LinkOnlyTables() = default;

namespace {

// Passes only if make_scratch in consumer.cpp set ZQHOST_REGISTRY_PATH and ZQHOST_LOG_DIR before
// any host call, so the expected paths are scratch + "/registry.db" and scratch + "/log".
void check_settings(const std::string& scratch) {
    name(&zqhost::registry_path);
    name(&zqhost::log_directory);
    name(&ZQPI_EventManager::getLogFilesDirectory);
    expect_eq(zqhost::registry_path(), scratch + "/registry.db", "registry_path");
    expect_eq(zqhost::log_directory(), scratch + "/log", "log_directory");
    // The event manager must report the same log directory that zqhost::log_directory derives from
    // the environment.
    ZQPI_EventManager events(0, 1);
    expect_eq(events.getLogFilesDirectory(), scratch + "/log", "ZQPI_EventManager::getLogFilesDirectory");
}

// Each case sets only kind and code and states what ok() and status() must give: ok() holds only
// for a normal exit with code 0; a normal exit passes its code through; a signal gives 128 plus
// the signal (9 becomes 137); failed_to_start gives -1 and unknown gives -2.
void check_run_result() {
    name(&zqhost::RunResult::ok);
    name(&zqhost::RunResult::status);
    struct Case {
        zqhost::ExitKind kind;
        int code;
        bool ok;
        int status;
    } cases[] = {
        {zqhost::ExitKind::exited, 0, true, 0},       {zqhost::ExitKind::exited, 3, false, 3},
        {zqhost::ExitKind::signalled, 9, false, 137}, {zqhost::ExitKind::failed_to_start, 2, false, -1},
        {zqhost::ExitKind::unknown, 10, false, -2},
    };
    for (const Case& c : cases) {
        zqhost::RunResult r;
        r.kind = c.kind;
        r.code = c.code;
        // show() prints the ExitKind as its underlying integer through its enum branch, so a
        // failing case names the kind by number.
        const std::string what = "RunResult{" + show(c.kind) + "," + std::to_string(c.code) + "}";
        expect_eq(r.ok(), c.ok, what + ".ok()");
        expect_eq(r.status(), c.status, what + ".status()");
    }
}

// A piece counts as plain exactly when quote_arg returns it unchanged, which is why the expected
// is_plain_arg result is piece == quoted. For example "it's" is quoted as 'it', an escaped quote,
// then 's'. The empty string becomes ''.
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
    // tokenize, get_name_value_pair and is_present are overloaded, so the explicit pointer type
    // picks one overload; taking the address of an overloaded name without a target type would not
    // compile.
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

    // trim must strip space, tab, CR, LF, VT and FF from both ends but keep the inner space.
    expect_eq(zqpx_utils::trim(" \t a b \r\n\v\f"), "a b", "trim");
    expect_eq(zqpx_utils::trim_left("xxabxx", "x"), "abxx", "trim_left");
    expect_eq(zqpx_utils::trim_right("xxabxx", "x"), "xxab", "trim_right");

    // tokenize takes char*, so the text lives in a writable array rather than a literal. With
    // delimiters ", " the text "a,,b c" gives a, b, c: empty pieces between adjacent delimiters
    // are dropped.
    char list_text[] = "a,,b c";
    StringList list_pieces;
    zqpx_utils::tokenize(list_text, ", ", list_pieces);
    expect_eq(list_pieces, StringList{"a", "b", "c"}, "tokenize into a list");
    char vector_text[] = ":x: y:";
    // The vector starts with "kept" to show that tokenize appends instead of clearing. The leading
    // and trailing ':' give no empty pieces, and " y" keeps its space because only ':' is a
    // delimiter here.
    Strings vector_pieces{"kept"};
    zqpx_utils::tokenize(vector_text, ":", vector_pieces);
    expect_eq(vector_pieces, Strings{"kept", "x", " y"}, "tokenize into a vector");

    std::string n, v;
    // The default separator is ':'. The split is at the first one and both sides are trimmed, so "
    // key : a:b " gives "key" and "a:b".
    expect_eq(zqpx_utils::get_name_value_pair(" key : a:b ", n, v), 0, "get_name_value_pair result");
    expect_eq(n + "|" + v, "key|a:b", "get_name_value_pair pieces");
    expect_eq(zqpx_utils::get_name_value_pair("k = v", '=', n, v), 0, "get_name_value_pair('=') result");
    expect_eq(n + "|" + v, "k|v", "get_name_value_pair('=') pieces");
    // A line without the separator must return nonzero.
    expect_true(zqpx_utils::get_name_value_pair("no separator", n, v) != 0, "get_name_value_pair without ':'");

    // Leading spaces are skipped and parsing stops at the first non-digit; text that does not
    // start with a digit gives 0.
    expect_eq(zqpx_utils::string_to_uint("  42abc"), 42u, "string_to_uint");
    expect_eq(zqpx_utils::string_to_uint("x1"), 0u, "string_to_uint without a number");
    // 4294967295 is the largest 32-bit unsigned value, so this checks that the top of the range is
    // printed in full.
    expect_eq(zqpx_utils::uint_to_string(4294967295u), "4294967295", "uint_to_string");
    expect_eq(zqpx_utils::is_number("0123"), true, "is_number(0123)");
    expect_eq(zqpx_utils::is_number("12a"), false, "is_number(12a)");
    expect_eq(zqpx_utils::is_number(""), false, "is_number(empty)");
    expect_eq(zqpx_utils::is_present(StringList{"a", "b"}, "b"), true, "is_present in a list");
    expect_eq(zqpx_utils::is_present(Strings{"a", "b"}, "c"), false, "is_present in a vector");
    // The options are joined with commas, in list order.
    expect_eq(zqpx_utils::create_file_sys_args({"rw", "noatime", "inode64"}), "rw,noatime,inode64",
              "create_file_sys_args");

    // Each byte becomes two lowercase hex digits, and leading zeros are kept.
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

    // The arguments are tag, message, source file, line and code, and formatError lays them out as
    // "[tag] message (file:line, code c)".
    const ZqException e("consumer::tag", std::string("message"), "consumer.cpp", 12, -3);
    expect_eq(e.formatError(), "[consumer::tag] message (consumer.cpp:12, code -3)", "ZqException::formatError");
    // The copy starts with different values so that the assignment on the next line has to
    // overwrite every field; the copy constructor is then run on the result.
    ZqException copy("other", "text", "x.cpp", 1, 0);
    copy = e;
    const ZqException copied(copy);
    expect_eq(copied.getTag() + "|" + copied.getMessage() + "|" + copied.getSourceFile(),
              "consumer::tag|message|consumer.cpp", "ZqException copy");
    // Line and code are checked in one value: 12 * 100 + (-3) = 1197.
    expect_eq(copied.getLine() * 100 + copied.getCode(), 1197, "ZqException line and code");

    // A default-constructed CWyError must not be an error.
    expect_eq(CWyError().IsError(), false, "CWyError()");
    const CWyError error(5, "bad thing");
    expect_eq(error.IsError(), true, "CWyError(5).IsError");
    expect_eq(error.Code(), 5, "CWyError(5).Code");
    expect_eq(error.AsString(), "bad thing", "CWyError(5).AsString");

    CWyString text("before");
    expect_eq(std::string(text.c_str()), "before", "CWyString(text)");
    text.assign("after");
    expect_eq(std::string(text.c_str()), "after", "CWyString::assign");
    // A default CWyString is expected to give an empty, non-null C string.
    expect_eq(std::string(CWyString().c_str()), "", "CWyString()");

    CWyIPAddr address;
    CWyString address_text;
    // Resolving the literal address and printing it back must give the same text.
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
    // Opens the ten-byte file written just above.
    expect_eq(file.Open(data.c_str(), 0, 256).IsError(), false, "CWyFile::Open");
    // An error is folded into -1 so that one comparison checks both the call and the value.
    expect_eq(file.Size(&size).IsError() ? -1 : size, 10, "CWyFile::Size");
    expect_eq(file.Seek(6, 0, &position).IsError() ? -1 : position, 6, "CWyFile::Seek");
    // After seeking to offset 6 in "0123456789", a three-byte read gives "678".
    expect_eq(file.Read(buffer, 3, &got).IsError() ? std::string("error") : std::string(buffer, got), "678",
              "CWyFile::Read");
    file.Close();
    // Once the file is closed, a read must report an error.
    expect_eq(file.Read(buffer, 1, &got).IsError(), true, "CWyFile::Read after Close");
    expect_eq(CWyFile().Open((scratch + "/missing").c_str(), 0, 256).IsError(), true, "CWyFile::Open missing");

    const std::string copy = scratch + "/copy", live = scratch + "/live";
    fs::create_directories(copy);
    fs::create_directories(live);
    write_file(copy + "/a", "same");
    write_file(live + "/a", "same");
    // The result is 0 while both directories hold the same files and -1 once live has a file b
    // that copy lacks.
    expect_eq(zqpx_utils::compare_files_in_dirs(copy, live), 0, "compare_files_in_dirs same");
    write_file(live + "/b", "more");
    expect_eq(zqpx_utils::compare_files_in_dirs(copy, live), -1, "compare_files_in_dirs live has more");

    // An archive made by the real tar, unpacked by the library.
    const std::string archive = scratch + "/a.tar.gz", unpacked = scratch + "/unpacked";
    fs::create_directories(unpacked);
    std::string out, err;
    // Both paths go through quote_arg. -C live . packs the contents of live, so after unpacking, b
    // sits directly under unpacked.
    const int tar = ZqProcess::system(
        "tar -czf " + zqhost::quote_arg(archive) + " -C " + zqhost::quote_arg(live) + " .", out, err, 0, false);
    expect_eq(tar, 0, "tar for the archive");
    expect_eq(zqpx_utils::uncompress(archive, unpacked), 0, "uncompress");
    expect_eq(read_file(unpacked + "/b"), "more", "uncompress contents");
    expect_true(zqpx_utils::uncompress(scratch + "/missing.tar", unpacked) != 0, "uncompress of a missing archive");

    StringList modules;
    // Only the status is checked, because the list of loaded modules differs from host to host.
    expect_eq(zqpx_utils::get_lkm_list(modules), 0, "get_lkm_list");

    std::string device, type;
    StringList options;
    // The root directory is always mounted, so its type and options must be found; an empty path
    // must fail.
    expect_eq(zqpx_utils::get_dir_bdev("/", device, type, options), 0, "get_dir_bdev(/)");
    expect_true(!type.empty() && !options.empty(), "get_dir_bdev(/) type and options");
    expect_true(zqpx_utils::get_dir_bdev("", device, type, options) != 0, "get_dir_bdev(empty)");

    const std::string table = scratch + "/mtab";
    // Each line holds device, mount point, type and comma-separated options. The trailing "0 0"
    // fields play no part in the check below.
    write_file(table, "/dev/vdb1 /ws/disk1 xfs rw,noatime 0 0\nnode1:/gv0 /ws/glus fuse.glusterfs rw 0 0\n");
    std::list<ZqMntInfo> entries;
    expect_eq(ZqMntParser(table).ParseMountPointInfo(entries), 0, "ZqMntParser::ParseMountPointInfo");
    Strings seen;
    // Each entry is rebuilt as "device point type options", so the check covers entry order and
    // the split of the options, joined again with commas.
    for (const ZqMntInfo& m : entries) {
        StringList mount_options;
        m.GetMountOptions(mount_options);
        seen.push_back(m.GetBackingDevice() + " " + m.GetMountPoint() + " " + m.GetFileSystemType() + " " +
                       zqpx_utils::create_file_sys_args(mount_options));
    }
    expect_eq(seen, Strings{"/dev/vdb1 /ws/disk1 xfs rw,noatime", "node1:/gv0 /ws/glus fuse.glusterfs rw"},
              "mount table entries");
    // A missing table must give -1.
    expect_eq(ZqMntParser(scratch + "/missing").ParseMountPointInfo(entries), -1, "ZqMntParser on a missing file");
    // Arguments are given as mount point, device, type and options, as the getters on the next
    // lines confirm.
    const ZqMntInfo made("/m", "/dev/x", "ext4", {"ro"});
    StringList made_options;
    made.GetMountOptions(made_options);
    expect_eq(made.GetMountPoint() + made.GetBackingDevice() + made.GetFileSystemType() + made_options.front(),
              "/m/dev/xext4ro", "ZqMntInfo(values)");
    // A default entry has an empty mount point.
    expect_eq(ZqMntInfo().GetMountPoint(), "", "ZqMntInfo()");
}

void check_real_commands() {
    name(&ZqProcess::system);
    name(&ZqPipeReader::is_open);
    name(&ZqPipeReader::gets);
    name(&ZqPipeReader::close);
    name(&zqpx_utils::popen);

    std::string out, err;
    // stdout and stderr are captured separately: "a\nb" and "e".
    expect_eq(ZqProcess::system("printf 'a\\nb'; printf e >&2", out, err), 0, "ZqProcess::system status");
    expect_eq(out + "|" + err, "a\nb|e", "ZqProcess::system output");
    // A command that exits with 3 must give a nonzero result.
    expect_true(ZqProcess::system("exit 3", out, err, 0, false) != 0, "ZqProcess::system of a failing command");

    // gets behaves like fgets and keeps each newline; both lines fit in the 16-byte buffer, so
    // each one comes back in a single call.
    ZqPipeReader reader("printf 'x\\nyz\\n'");
    expect_eq(reader.is_open(), true, "ZqPipeReader::is_open");
    char buffer[16];
    std::string lines;
    while (reader.gets(buffer, sizeof buffer)) lines += std::string("[") + buffer + "]";
    expect_eq(lines, "[x\n][yz\n]", "ZqPipeReader::gets");
    // The first close returns the command's status, 0; a second close must return -1.
    expect_eq(reader.close(), 0, "ZqPipeReader::close");
    expect_eq(reader.close(), -1, "ZqPipeReader::close again");

    StringList popen_lines{"kept"};
    // Lines are appended after "kept" with their newlines removed; the empty line is kept, and the
    // final "c" counts even though no newline follows it.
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
    // An address that is not this node's is returned unchanged.
    expect_eq(zqpx_utils::resolve_hname("203.0.113.7", address), 0, "resolve_hname(203.0.113.7)");
    expect_eq(address, "203.0.113.7", "resolve_hname of another address");
    // An empty name must fail.
    expect_true(zqpx_utils::resolve_hname("", address) != 0, "resolve_hname(empty)");
    expect_eq(zqpx_utils::is_loop_back_hname("localhost"), true, "is_loop_back_hname(localhost)");
    expect_eq(zqpx_utils::is_loop_back_hname("203.0.113.7"), false, "is_loop_back_hname(203.0.113.7)");

    ZQPlatformInfo registry;
    const std::string map = "pool1=mgmt1";
    // The map "pool1=mgmt1" is stored with its exact length, and sp_to_dp and dp_to_sp must read
    // it in opposite directions.
    expect_true(registry.setString("Host", "sNodeNameMap", map.c_str(), map.size()) != 0, "setString(sNodeNameMap)");
    expect_eq(zqpx_utils::sp_to_dp("pool1") + " " + zqpx_utils::dp_to_sp("mgmt1"), "mgmt1 pool1", "node name map");
    // A name that is not in the map is returned as it is.
    expect_eq(zqpx_utils::sp_to_dp("node9"), "node9", "unmapped name");
    // The map is deleted again, so later checks run with no node name map in the shared registry
    // file.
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
    // Only the first 2 bytes of "42 and more" are stored, as the getString check below shows, so
    // getNumber reads 42.
    expect_true(info.setString("Consumer", "nCount", "42 and more", 2) != 0, "setString");
    // The getters return 1 when the value is found and 0 when it is missing.
    expect_eq(info.getNumber("Consumer", "nCount", &number), 1, "getNumber");
    expect_eq(number, uint64_t{42}, "getNumber value");
    expect_eq(info.getString("Consumer", "nCount", &text), 1, "getString");
    expect_eq(text, "42", "getString value");
    expect_true(info.deleteField("Consumer", "nCount") != 0, "deleteField");
    expect_eq(info.getString("Consumer", "nCount", &text), 0, "getString after deleteField");
    // Deleting a value that is no longer there returns 0.
    expect_eq(info.deleteField("Consumer", "nCount"), 0, "deleteField of a missing value");

    expect_eq(std::string(zqhost::kNamedValueSection), "Spoolward", "kNamedValueSection");
    // set_reg_key and get_reg_key work in the section named by kNamedValueSection, and the direct
    // read from "Spoolward" below confirms this.
    expect_eq(zqpx_utils::set_reg_key("sConsumer", "v1"), 0, "set_reg_key");
    std::string value;
    expect_eq(zqpx_utils::get_reg_key("sConsumer", value), 0, "get_reg_key");
    expect_eq(value, "v1", "get_reg_key value");
    expect_eq(info.getString("Spoolward", "sConsumer", &text) == 1 ? text : "", "v1", "named value section");

    // This store uses its own file, apart from the registry that ZQHOST_REGISTRY_PATH names.
    std::unique_ptr<zqhost::RegistryStore> own = zqhost::make_sqlite_registry(scratch + "/own.db");
    expect_true(own != nullptr, "make_sqlite_registry");
    if (!own) return;
    // B is inserted before A, so a list that starts with A shows that entries come back ordered by
    // section rather than by insertion.
    expect_true(own->set("B", "y", "2") && own->set("A", "x", "1"), "RegistryStore::set");
    Strings listed;
    for (const zqhost::RegistryEntry& entry : own->list(""))
        listed.push_back(entry.section + "/" + entry.name + "=" + entry.value);
    expect_eq(listed, Strings{"A/x=1", "B/y=2"}, "RegistryStore::list");
    expect_eq(own->get("A", "x", value) ? value : "", "1", "RegistryStore::get");
    // remove must return true only when something was removed.
    expect_eq(own->remove("A", "x"), true, "RegistryStore::remove");
    expect_eq(own->remove("A", "x"), false, "RegistryStore::remove again");
}

// The real file sink, made by the program.
void check_log_files(const std::string& scratch) {
    name(&zqhost::make_file_log_sink);
    const std::string own_dir = scratch + "/own-log";
    fs::create_directories(own_dir);
    std::unique_ptr<zqhost::LogSink> sink = zqhost::make_file_log_sink(own_dir);
    expect_true(sink != nullptr, "make_file_log_sink");
    if (!sink) return;
    // file_name picks the file, giving Consumer.log in the sink's directory, and a written line
    // holds "[level] [tag] message".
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
    // The handle is recursive: the same thread can enter it twice, while a non-blocking enter from
    // another thread fails.
    expect_eq(handle.enter(true), true, "ZqCriticalSectionH::enter(wait)");
    expect_eq(handle.enter(false), true, "ZqCriticalSectionH::enter again on the same thread");
    expect_eq(try_enter_elsewhere([&] { return handle.enter(false); }), false, "ZqCriticalSectionH held elsewhere");
    // Two leaves match the two enters; only then can another thread take the handle.
    handle.leave();
    handle.leave();
    expect_eq(try_enter_elsewhere([&] {
                  // The other thread leaves whenever it got in, so the handle is not left held by
                  // a thread that has already finished.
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
        // The lock enters the section when it is built and leaves it at the end of the block,
        // which the next two checks show from another thread.
        ZqCriticalSectionLock lock(&section);
        expect_eq(enter_elsewhere(), false, "ZqCriticalSectionLock holds the section");
    }
    expect_eq(enter_elsewhere(), true, "ZqCriticalSectionLock leaves the section");
    expect_eq(section.enter(true), true, "ZqCriticalSection::enter");
    section.leave();
    // A lock over nullptr is built and destroyed here to link and run that case.
    const ZqCriticalSectionLock no_section(nullptr);
}

void check_blkdev() {
    name(&zqpx_blkdevmgr::enumerate_blkdevs);
    name(&zqpx_blkdevmgr::to_blkdev);
    name(&zqpx_blkdevmgr::get_blkdev);

    zqpx_blkdevmgr manager;
    std::error_code ec;
    // The result must be 0 when /sys/block exists and -1 when it does not; the error_code keeps
    // is_directory from throwing.
    expect_eq(manager.enumerate_blkdevs(false), fs::is_directory("/sys/block", ec) ? 0 : -1, "enumerate_blkdevs");
    // A path that maps to no device gives an empty name.
    expect_eq(manager.to_blkdev("/zq/no/such/path"), "", "to_blkdev of an unknown path");
    zqpx_blkdev record;
    record.name = "untouched";
    // An unknown device name must give -1.
    expect_eq(manager.get_blkdev("zq-no-such-device", record), -1, "get_blkdev of an unknown device");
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
    // All six default backends must be non-null.
    expect_true(real.runner && real.sleeper && real.registry && real.log && real.resolver && real.tables,
                "default_backends are all set");
    // The current runner is saved so the check after the block can show that the scope restored
    // it.
    zqhost::ProcessRunner* before = &zqhost::runner();
    {
        // Recorders sets only runner, sleeper and log, so the registry, resolver and tables must
        // stay the default ones.
        Recorders fakes;
        expect_true(&zqhost::runner() == &fakes.runner && &zqhost::sleeper() == &fakes.sleeper &&
                        &zqhost::log_sink() == &fakes.log,
                    "ScopedHostBackend installs the given backends");
        expect_true(&zqhost::registry() == real.registry && &zqhost::resolver() == real.resolver &&
                        &zqhost::tables() == real.tables,
                    "ScopedHostBackend keeps the others");
        // The sleep goes to the recording sleeper, which records 25 and does not sleep.
        WYSLEEP_InTeRnAl(25, __FILE__, __LINE__);
        expect_eq(fakes.sleeper.sleeps, std::vector<unsigned int>{25}, "WYSLEEP_InTeRnAl");
        std::string out, err;
        // The recording runner reports a normal exit with code 3, so system must return nonzero
        // and pass on the scripted output.
        fakes.runner.answer("gluster peer status", {3, "out", "err"});
        expect_true(ZqProcess::system("gluster peer status", out, err) != 0 && out == "out" && err == "err",
                    "ZqProcess::system through the installed runner");
        expect_true(zqhost::resolver().is_local("localhost"), "NameResolver::is_local(localhost)");
        // The default tables are still in place and report "/sys".
        expect_eq(zqhost::tables().sysfs_root(), "/sys", "SystemTables::sysfs_root");
    }
    // Once Recorders is destroyed, its ScopedHostBackend has put the earlier runner back.
    expect_true(&zqhost::runner() == before, "ScopedHostBackend restores the runner");
}

// Makes the scratch directory and points the host settings into it before

}  // namespace

// The checks run in sequence and share the scratch directory and its registry file. check_names
// deletes its map entry before it returns, so later checks do not see it.
void run_host_checks(const std::string& scratch) {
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
}

}  // namespace consumer
