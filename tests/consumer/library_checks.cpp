// The library (libzqglusterfs) as an outside program uses it: the sync
// primitives, the log front end, the libgfapi binding and file handle, the
// firewall manager and the volume model, with commands going to a recording
// runner.
#include <glfs_debug.h>
#include <glfs_file.h>
#include <glfs_fs.h>
#include <glfs_fw.h>
#include <glfs_sync.h>
#include <glfs_volume.h>
#include <zqhost/blkdev.h>
#include <zqhost/ev_debug.h>
#include <zqhost/registry.h>
#include <zqhost/zq_exception.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <iostream>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "host_fakes.h"

namespace consumer {

namespace {

// ---- zqglusterfs: foundation ------------------------------------------------

void check_sync() {
    // Taking the address of each member makes this program need every listed symbol from the
    // library at link time. Where a name has several overloads, the explicit template argument
    // picks one. The checks below then exercise a subset of these members.
    name(&glfs_spinlock::lock);
    name(&glfs_spinlock::try_lock);
    name(&glfs_spinlock::unlock);
    // Postfix operators take a dummy int, so the (int) signatures select counter++ and counter--,
    // and the () signatures select the prefix forms. All four return long long rather than a
    // reference.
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

    // try_lock reports a lock that is already held as EBUSY instead of blocking, and it succeeds
    // again once unlock has run. Each successful call returns 0.
    glfs_spinlock spin;
    expect_eq(spin.lock(), 0, "glfs_spinlock::lock");
    expect_eq(spin.try_lock(), EBUSY, "glfs_spinlock::try_lock while held");
    expect_eq(spin.unlock(), 0, "glfs_spinlock::unlock");
    expect_eq(spin.try_lock(), 0, "glfs_spinlock::try_lock");
    expect_eq(spin.unlock(), 0, "glfs_spinlock::unlock after try_lock");

    glfs_atomic_u64_t counter(5);
    std::vector<long long> steps;
    // Trace from 5: the post-increment yields 5 and leaves 6, the pre-increment gives 7, and the
    // post-decrement yields 7 and leaves 6. The pre-decrement gives 5, adding 10 gives 15,
    // subtracting 3 gives 12, adding two gives 14, and subtracting two returns to 12.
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
    // A default-constructed counter starts at 0, which is the ninth expected value. copy and
    // assigned each take 12 from counter, so their sum is 24.
    glfs_atomic_u64_t assigned;
    steps.push_back(assigned.value());
    assigned = counter;
    steps.push_back(copy.value() + assigned.value());
    expect_eq(steps, std::vector<long long>{5, 7, 7, 5, 15, 12, 14, 12, 0, 24}, "glfs_atomic_u64_t steps");
    // Incrementing LLONG_MAX must come out as LLONG_MIN, so the counter wraps around rather than
    // stopping at the top.
    glfs_atomic_u64_t top(LLONG_MAX);
    expect_eq(++top, LLONG_MIN, "glfs_atomic_u64_t wraps");

    // 0x5 sets bits 0 and 2. test_bit returns the masked bit value rather than 0 or 1, so bit 2
    // reads 4 and bit 31 reads 0x80000000.
    glfs_atomic_bw32_t word(0x5);
    std::vector<unsigned int> bits;
    bits.push_back(word.test_bit(0));
    bits.push_back(word.test_bit(2));
    bits.push_back(word.test_bit(1));
    word.set_bit(31);
    bits.push_back(word.test_bit(31));
    // The test-and-modify calls return the bit as it was before the change. Setting the clear bit
    // 1 yields 0, and clearing it once it is set yields 2.
    bits.push_back(word.test_and_set_bit(1));
    bits.push_back(word.test_bit(1));
    bits.push_back(word.test_and_clear_bit(1));
    bits.push_back(word.test_bit(1));
    word.clear_bit(0);
    bits.push_back(word.test_bit(0));
    // Bit 40 lies beyond the 32-bit word, and the expected list pins test_bit(40) to 0 after
    // set_bit(40).
    word.set_bit(40);
    bits.push_back(word.test_bit(40));
    glfs_atomic_bw32_t copied(word);
    glfs_atomic_bw32_t assigned_word;
    assigned_word = word;
    // By now the word holds bits 2 and 31. The copy reading bit 2 gives 4 and the assigned word
    // reading bit 31 gives 0x80000000, so the sum is 0x80000004. A default word has no bits set.
    bits.push_back(copied.test_bit(2) + assigned_word.test_bit(31));
    bits.push_back(glfs_atomic_bw32_t().test_bit(0));
    expect_eq(bits, std::vector<unsigned int>{1, 4, 0, 0x80000000u, 0, 2, 2, 0, 0, 0, 0x80000004u, 0},
              "glfs_atomic_bw32_t bits");
}

// Turns a printf-style call into the va_list form that handleMsgEventDebug_NEW takes. The format
// attribute names parameter 3 as the format and parameters 4 onward as its arguments, so the
// compiler checks each call against its format string.
__attribute__((format(printf, 3, 4))) void write_through(EvDebug& writer, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // args is handed to the callee once and then closed with va_end. It must not be read again
    // after the callee has consumed it.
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
    // initialize returns 0 on success and stores the 7 given here as the instance's identifier,
    // which is checked below. The name passed here becomes the file name on every line written
    // through this writer.
    expect_eq(writer.initialize(&instance, 7, 0, false, "ConsumerLog"), 0, "EvDebug::initialize");
    writer.setLogFileSize(3);
    writer.setMaxVersion(4);
    // The noted level applies only to the next message. The first line carries 1, while the
    // second, written without a new note, carries -1.
    EvDebug::noteLevel(1);
    write_through(writer, "consumer::ev", "x=%d", 5);
    write_through(writer, "consumer::ev", "%s", "no level noted");
    Strings got;
    for (const Line& l : fakes.log.with_tag("consumer::ev"))
        got.push_back(std::to_string(l.level) + " " + l.message + " " + l.file_name + " " +
                      std::to_string(l.max_size_mb) + "/" + std::to_string(l.max_versions));
    // Each line is read as level, message, file name, then size and version limits. The
    // expectation therefore checks that setLogFileSize(3) and setMaxVersion(4) travel with every
    // line.
    expect_eq(got, Strings{"1 x=5 ConsumerLog 3/4", "-1 no level noted ConsumerLog 3/4"}, "EvDebug lines");
    expect_eq(instance.identifier, 7u, "EvDebugFileInstance::identifier");

    // An empty name takes the published one: the library's, then ours.
    EvDebugFileInstance library_named;
    // A temporary writer is enough here, because only the file name it fills into library_named is
    // checked.
    EvDebug(nullptr).initialize(&library_named, 0, 0, false, "");
    expect_eq(library_named.file_name, glfs_debug::sLogFileName, "name published by the library");
    // Publishing replaces the library's name for the rest of the process
    // (and orphans the library's copy), so it is done in a child.
    std::cout.flush();
    // Flushing cout first keeps buffered output from being printed by both processes. The child
    // ends through _exit, so it skips exit handlers and stdio flushing, and reports its verdict
    // only through the exit status.
    const pid_t child = ::fork();
    if (child == 0) {
        // Static storage keeps the string's address valid for the rest of the child process.
        static const std::string ours = "ConsumerPublished";
        EvDebug::publishLogFileName(&ours);
        EvDebugFileInstance consumer_named;
        EvDebug(nullptr).initialize(&consumer_named, 0, 0, false, "");
        ::_exit(consumer_named.file_name == ours ? 0 : 1);
    }
    // If fork fails, child is negative, nothing is waited for and status stays -1, so the check
    // fails. A child that exits with 0 leaves a raw status of 0.
    int status = -1;
    if (child > 0) ::waitpid(child, &status, 0);
    expect_eq(status, 0, "name published by the consumer (status of the child)");
}

// The library's lines reach its file in the host's log directory.
void check_library_log_file(const std::string& scratch) {
    // logError writes at level -1, which appears in the file as [-1] before the bracketed tag. The
    // file is expected under the log subdirectory of scratch, named after ZQGlusterFS.
    glfs_debug log;
    log.logError("consumer::log_files", "consumer wrote %d", 42);
    expect_true(contains(read_file(scratch + "/log/ZQGlusterFS.log"), "[-1] [consumer::log_files] consumer wrote 42"),
                "line in " + scratch + "/log/ZQGlusterFS.log");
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
    // This is the same name that EvDebug instances initialised with an empty name receive, and the
    // file name recorded on the glfs_debug lines below.
    expect_eq(glfs_debug::sLogFileName, "ZQGlusterFS", "glfs_debug::sLogFileName");

    Recorders fakes;
    // With no registry value, the level read by a new object is 0.
    expect_eq(glfs_debug().getLogLevel(), 0, "glfs_debug level without a registry value");
    ZQPlatformInfo registry;
    // The value must exist only while log and copied are constructed. Deleting it before the
    // assignment is what lets the assignment's re-read show 0. setString and deleteField return
    // nonzero on success.
    expect_true(registry.setString("Spoolward", "nGlusterFSDebugLevel", "1", 1) != 0, "set nGlusterFSDebugLevel");
    glfs_debug log;
    glfs_debug copied(log);
    glfs_debug assigned;
    expect_true(registry.deleteField("Spoolward", "nGlusterFSDebugLevel") != 0, "delete nGlusterFSDebugLevel");
    expect_eq(log.getLogLevel(), 1, "glfs_debug level from the registry");
    expect_eq(copied.getLogLevel(), 1, "glfs_debug copy reads the level");
    assigned = log;  // re-reads the registry, where the value is gone now
    expect_eq(assigned.getLogLevel(), 0, "glfs_debug assignment re-reads the level");

    // The recorded lines show how the overloads map their arguments. Overloads without a tag
    // record "(none)" and logError records level -1. In the overloads taking two ints, the
    // recorded level is the second one: 3, 0 gives 0 and 3, 1 gives 1.
    log.logMessage("consumer::a", 0, "m%d", 1);
    log.logMessage("consumer::a", 1, 7UL, "m%d", 2);
    log.logMessage("consumer::a", 3, 0, 7UL, "m%d", 3);
    log.logMessage(1, "m%d", 4);
    log.logMessage(1, 7UL, "m%d", 5);
    log.logMessage(3, 1, 7UL, "m%d", 6);
    log.logError("consumer::a", "m%d", 7);
    log.logError("consumer::a", 7UL, "m%d", 8);
    log.logError("consumer::a", 3, 7UL, "m%d", 9);
    // Only messages at or below the object's level are kept. log has level 1, so m10 at 2 is
    // dropped; assigned has level 0, so m11 at 1 is dropped too. The three errors at -1 all pass.
    log.logMessage("consumer::a", 2, "m%d", 10);  // above the object's level: dropped
    assigned.logMessage("consumer::a", 1, "m%d", 11);
    Strings got;
    // Keeping only messages that start with m leaves out any other lines recorded while these
    // calls run.
    for (const Line& l : fakes.log.lines)
        if (l.message.starts_with("m")) got.push_back(std::to_string(l.level) + " " + l.tag + " " + l.message);
    expect_eq(got,
              Strings{"0 consumer::a m1", "1 consumer::a m2", "0 consumer::a m3", "1 (none) m4", "1 (none) m5",
                      "1 (none) m6", "-1 consumer::a m7", "-1 consumer::a m8", "-1 consumer::a m9"},
              "glfs_debug lines");
    // The empty check guards front(), which is undefined on an empty list.
    expect_eq(fakes.log.lines.empty() ? std::string() : fakes.log.lines.front().file_name, "ZQGlusterFS",
              "glfs_debug file name");
}

// ---- zqglusterfs: libgfapi binding and file handle --------------------------

void fake_entry() {}

// lgf_fops is the process-wide table, and it is still unfilled because nothing here has loaded
// libgfapi. The local libgfapi_fops records below exercise the table functions without touching
// it.
void check_gfapi_table() {
    name(&init_libgfapi_fops);
    name(&extract_symbol);
    name(&extract_libgfapi_fops);
    name(&log_libgfapi_fops);
    name(&glfs_skip_teardown_wait_at_exit);
    name(&lgf_fops);
    name(&sLibGfApi);

    expect_eq(sLibGfApi, "libgfapi.so", "sLibGfApi");
    expect_true(lgf_fops.glfs_new == nullptr && lgf_fops.lib_handle == nullptr, "lgf_fops unfilled");

    libgfapi_fops fops;
    int marker = 0;
    fops.lib_name = "libx.so";
    fops.lib_handle = &marker;
    // fake_entry's address gives glfs_init a non-null value, so clearing it is visible. marker's
    // address is a non-null handle that init_libgfapi_fops must leave in place.
    fops.glfs_init = reinterpret_cast<lgf_init_t>(&fake_entry);
    expect_eq(init_libgfapi_fops(&fops), 0, "init_libgfapi_fops");
    expect_true(fops.lib_name.empty() && fops.glfs_init == nullptr && fops.lib_handle == &marker,
                "init_libgfapi_fops empties all but the handle");
    // errno is cleared first so that a value left by an earlier call cannot satisfy the check. A
    // null record gives -1 with EFAULT.
    errno = 0;
    expect_eq(init_libgfapi_fops(nullptr), -1, "init_libgfapi_fops(null)");
    expect_eq(errno, EFAULT, "init_libgfapi_fops(null) errno");

    // A library that cannot be opened gives -1 with ELIBSCN and leaves lib_handle null.
    libgfapi_fops missing;
    missing.lib_name = "/zq/no/such/libgfapi.so";
    errno = 0;
    expect_eq(extract_libgfapi_fops(&missing), -1, "extract_libgfapi_fops of a missing library");
    expect_eq(errno, ELIBSCN, "extract_libgfapi_fops errno");
    expect_true(missing.lib_handle == nullptr, "extract_libgfapi_fops leaves the record");

    // A real library without the libgfapi names: opened, every entry null.
    libgfapi_fops other;
    // libc.so.6 opens but has none of the libgfapi names, so extraction succeeds while entries
    // such as glfs_new and glfs_read stay null. Its handle then serves extract_symbol, which finds
    // strlen and reports a missing name as null with ENOSYS.
    other.lib_name = "libc.so.6";
    expect_eq(extract_libgfapi_fops(&other), 0, "extract_libgfapi_fops(libc)");
    expect_true(other.lib_handle != nullptr && other.glfs_new == nullptr && other.glfs_read == nullptr,
                "extract_libgfapi_fops(libc) entries");
    expect_true(extract_symbol(other.lib_handle, "strlen") != nullptr, "extract_symbol(strlen)");
    errno = 0;
    expect_true(extract_symbol(other.lib_handle, "zq_no_such_symbol") == nullptr, "extract_symbol of a missing name");
    expect_eq(errno, ENOSYS, "extract_symbol errno");

    // log_libgfapi_fops accepts a null record. The two calls together produce 30 lines under the
    // tag, the first naming the library and its handle in hex.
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
    // The file is built on a null connection, so each operation below throws a ZqException
    // carrying this text. close with nothing open still returns 0.
    const std::string not_ready = "glfs_file is not ready: ";
    expect_zq_throw([&] { file.read(buffer, sizeof buffer); }, not_ready, "glfs_file::read without a connection");
    expect_zq_throw([&] { file.write(buffer, sizeof buffer); }, not_ready, "glfs_file::write");
    expect_zq_throw([&] { file.seek(0, SEEK_SET); }, not_ready, "glfs_file::seek");
    expect_zq_throw([&] { file.ftruncate(0); }, not_ready, "glfs_file::ftruncate");
    expect_zq_throw([&] { file.fstat(&st); }, not_ready, "glfs_file::fstat");
    expect_zq_throw([&] { file.zerofill(0, 1); }, not_ready, "glfs_file::zerofill");
    expect_zq_throw([&] { file.fsync(); }, not_ready, "glfs_file::fsync");
    expect_zq_throw([&] { file.is_valid_vol_handle(); }, not_ready, "glfs_file::is_valid_vol_handle");
    // The thrown text names the missing method after "glfs_file symbol not found:", with two
    // spaces before the name.
    expect_zq_throw([&] { file.libgfapi_fops_no_method("read", "consumer::file"); },
                    "glfs_file symbol not found:  read", "glfs_file::libgfapi_fops_no_method");
    expect_eq(file.close(), 0, "glfs_file::close with nothing open");
    // No libgfapi is loaded in this process: the table lacks the entries.
    expect_eq(file.open("/a", O_RDONLY, 0), -1, "glfs_file::open without libgfapi");
    struct flock lock {};
    expect_eq(file.posix_lock(F_GETLK, &lock), -1, "glfs_file::posix_lock without libgfapi");

    // The fields are prefilled with non-zero values so the reset is visible. init_read_cmd sets
    // cmd to 1, points file at this object and zeroes offset, done and status, while count keeps
    // 77.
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
    // Referencing link_connections here forces its constructors to resolve at link time. The call
    // itself happens only when g_link_only is set.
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
    // Add rules insert at position 1 with -I, while delete rules use -D and carry no position.
    // Neither shows src_port -1 or dst_host "dst": only the protocol, source host, destination
    // port and action appear.
    const std::string insert = "INPUT  1  -p tcp -s node2 --dport 24007 -j  ACCEPT ";
    const std::string remove = "INPUT  -p tcp -s node2 --dport 24007 -j  ACCEPT ";
    expect_eq(mgr.form_fw_rule(port, GLFS_FW_ADD), insert, "form_fw_rule add");
    expect_eq(mgr.form_fw_rule(port, GLFS_FW_DELETE), remove, "form_fw_rule delete");
    // A single quote in the host is written as '\'' inside single quotes, so the host stays one
    // shell word. dst_port 0 drops --dport altogether.
    const glfs_fw_port hostile(GLFS_FW_FORWARD, GLFS_FW_DROP, "it's", 0, "", 0, "udp");
    expect_eq(mgr.form_fw_rule(hostile, GLFS_FW_ADD), "FORWARD  1  -p udp -s 'it'\\''s' -j  DROP ",
              "form_fw_rule quotes the host");
    // Brick 1 maps to 49152, which is also the first port of the 49152:60999 range that add_host
    // opens.
    expect_eq(mgr.brick_to_port(1), 49152u, "brick_to_port");
    // fw_type starts at 127. While it holds that value, process_fw_rule returns -1 without running
    // any command.
    expect_eq(mgr.process_fw_rule(port), -1, "process_fw_rule before the kind is known");
    expect_true(fakes.runner.commands.empty(), "process_fw_rule runs nothing before the kind is known");

    // answer gives the runner a canned exit status, stdout and stderr for an exact command text.
    // add_fw_rule passes the failing status 1 back, and delete_fw_rule still runs its -D command.
    fakes.runner.answer("iptables -w -I " + insert, {1, "", "no chain"});
    expect_eq(mgr.add_fw_rule(port), 1, "add_fw_rule failing");
    mgr.delete_fw_rule(port);
    expect_eq(fakes.runner.commands, Strings{"iptables -w -I " + insert, "iptables -w -D " + remove},
              "add_fw_rule and delete_fw_rule commands");

    fakes.runner.commands.clear();
    fakes.runner.answer("iptables -w -I " + insert, {0, "", ""});
    // Setting fw_type to 1 by hand lets the rule paths run. add_host then issues 12 commands, the
    // last opening the whole brick port range to node2.
    mgr.fw_type = 1;
    expect_eq(mgr.add_host("node2", 1), 0, "add_host");
    expect_eq(fakes.runner.commands.size(), size_t{12}, "add_host command count");
    expect_eq(fakes.runner.commands.empty() ? "" : fakes.runner.commands.back(),
              "iptables -w -I INPUT  1  -p tcp -s node2 --dport 49152:60999 -j  ACCEPT ", "add_host brick rule");
    expect_eq(mgr.update_iptables("node2") + mgr.update_iptables("node2", 49160) + mgr.reset_iptables("node2") +
                  mgr.reset_iptables("node2", 49160),
              0, "update_iptables and reset_iptables");
    fakes.runner.commands.clear();
    // delete_host runs 6 commands, yet afterwards the hosts map still maps node2 to 1.
    // save_fw_config stores that map as "node2:1".
    expect_eq(mgr.delete_host("node2", 1), 0, "delete_host");
    expect_eq(fakes.runner.commands.size(), size_t{6}, "delete_host command count");
    expect_eq(mgr.hosts, std::map<std::string, uint32_t>{{"node2", 1}}, "hosts after add_host and delete_host");

    expect_eq(mgr.save_fw_config(), 0, "save_fw_config");
    std::string saved;
    // getString returns 1 while the field exists and 0 once reset_fw_config has removed it.
    expect_eq(ZQPlatformInfo().getString("Spoolward", "sZIVEFirewallConfig", &saved), 1, "saved firewall config");
    expect_eq(saved, "node2:1", "saved firewall config text");

    glfs_fw_mgr restored;
    restored.fw_type = 1;
    // firewall-cmd --state exiting with 252 and "not running" marks firewalld as inactive.
    // parse_fw_config therefore keeps fw_type 1, loads the saved hosts and replays their iptables
    // rules.
    fakes.runner.answer("firewall-cmd --state", {252, "not running\n", ""});
    fakes.runner.commands.clear();
    expect_eq(restored.parse_fw_config(), 0, "parse_fw_config");
    expect_eq(restored.fw_type, 1, "parse_fw_config without firewalld");
    expect_eq(restored.hosts, mgr.hosts, "parse_fw_config reads the saved hosts");
    expect_eq(fakes.runner.commands.empty() ? "" : fakes.runner.commands.back(),
              "iptables -w -I INPUT  1  -p tcp -s node2 --dport 49152:60999 -j  ACCEPT ",
              "parse_fw_config re-applies rules");
    expect_eq(restored.reset_fw_config(), 0, "reset_fw_config");
    expect_true(restored.hosts.empty(), "reset_fw_config empties hosts");
    expect_eq(ZQPlatformInfo().getString("Spoolward", "sZIVEFirewallConfig", &saved), 0, "reset_fw_config registry");

    bool modules_loaded = false;
    {
        const std::string modules = read_file("/proc/modules");
        // Prefixing a newline lets a module on the first line of /proc/modules match. The trailing
        // space keeps longer names that only begin with these from matching. Both modules must be
        // listed.
        modules_loaded = contains("\n" + modules, "\niptable_filter ") && contains("\n" + modules, "\nip_tables ");
    }
    expect_eq(mgr.is_fw_enabled(), modules_loaded, "is_fw_enabled against /proc/modules");

    glfs_fw_mgr zoned;
    fakes.runner.answer("firewall-cmd --state", {0, "running\n", ""});
    // Zone names start a line. An indented "interfaces:" line assigns each interface to the zone
    // above it, so eth0 and eth1 map to public and trusted has none.
    fakes.runner.answer("firewall-cmd --get-active-zones", {0, "public\n  interfaces: eth0 eth1\ntrusted\n", ""});
    expect_eq(zoned.is_firewalld_active(), true, "is_firewalld_active");
    expect_eq(zoned.extract_zones_info(), 0, "extract_zones_info");
    expect_eq(zoned.zones, StringList{"public", "trusted"}, "extract_zones_info zones");
    expect_eq(zoned.interface_zones, std::map<std::string, std::string>{{"eth0", "public"}, {"eth1", "public"}},
              "extract_zones_info interfaces");
    // The sleep goes through the host's sleeper, which records its argument, so the single 100 can
    // be checked.
    expect_eq(fakes.sleeper.sleeps, std::vector<unsigned int>{100}, "extract_zones_info sleeps through the host");
    expect_eq(zoned.get_active_zone(), 0, "get_active_zone");
    // With no interface list fetched, get_active_zone takes every zone as active.
    expect_eq(zoned.active_zones, zoned.zones, "get_active_zone without an interface list");
    std::string address = "unchanged";
    // An address already in dotted form comes back unchanged in address.
    expect_eq(zoned.extract_ip_addr("127.0.0.1", address), 0, "extract_ip_addr");
    expect_eq(address, "127.0.0.1", "extract_ip_addr address");
    fakes.runner.commands.clear();
    // The rich rule names the source address, protocol and port. The empty dst_host and src_port
    // -1 leave no trace in it.
    const glfs_fw_port local(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "127.0.0.1", -1, "", 24007, "tcp");
    expect_eq(zoned.add_ports_to_zone("public", local), 0, "add_ports_to_zone");
    expect_eq(fakes.runner.commands,
              Strings{"firewall-cmd --zone=public --add-rich-rule='rule family=\"ipv4\" source "
                      "address=\"127.0.0.1\" port protocol=\"tcp\" port=\"24007\" accept'"},
              "add_ports_to_zone command");
}

// ---- zqglusterfs: volume model ------------------------------------------------

void name_volume_members() {
    // Taking these addresses links the volume model's members. check_bricks, check_volume_record
    // and check_volume_commands run many of them.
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
    // The text constructor splits at the colon: the host comes before it and the mount path after
    // it, while the whole text stays as the brick path.
    glfs_brick brick(std::string("node1:/ws/b1"));
    expect_eq(brick.get_brick_path() + " " + brick.get_host_name() + " " + brick.get_mnt_path(),
              "node1:/ws/b1 node1 /ws/b1", "glfs_brick(text)");
    brick.set_port_num(49152);
    brick.set_is_online(true);
    brick.set_file_system("xfs");
    brick.set_blk_dev("/dev/vdb");
    brick.set_mount_options("rw");
    // After the setters, the state reads 1 and pid stays 0. The other fields come back as set.
    expect_eq(std::to_string(brick.get_state()) + " " + std::to_string(brick.get_port_num()) + " " +
                  show(brick.get_is_online()) + " " + std::to_string(brick.get_pid()) + " " + brick.get_file_system() +
                  " " + brick.get_blk_dev() + " " + brick.get_mount_options(),
              "1 49152 true 0 xfs /dev/vdb rw", "glfs_brick fields");
    // capture_stdout, given the scratch directory, returns what display_info printed. Each field
    // appears as a tab-separated "Name:\tvalue" line.
    const std::string shown = capture_stdout(scratch, [&] { brick.display_info(); });
    expect_true(contains(shown, "Brick:\tnode1:/ws/b1\n") && contains(shown, "Port:\t49152\n"),
                "glfs_brick::display_info");
    brick.log_info();
    expect_eq(fakes.log.with_tag("glfs_brick::log_info").size(), size_t{13}, "glfs_brick::log_info lines");
    // The copy is taken before init, so it keeps port 49152. init zeroes the state and port,
    // clears the online flag and file system, and keeps the brick path.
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
    // A default brick has an empty host and path, so its brick path is just the colon. Text
    // without a colon throws from the constructor.
    expect_eq(glfs_brick().get_brick_path(), ":", "glfs_brick()");
    expect_zq_throw([] { glfs_brick(std::string("nocolon")); }, "Failed to parse brick path nocolon",
                    "glfs_brick(text without a colon)");

    // host and path start as h0 and p0 to show what parse_brick_path writes. Spaces around each
    // part are trimmed, and a missing colon returns -2 with both untouched. "host:nopath" returns
    // -2 after host has already been set.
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

    // Constructing with a name logs "Sub volume [name]" as the most recent line.
    glfs_subvol subvol("vol1-replicate-0", "second");
    expect_eq(fakes.log.lines.empty() ? "" : fakes.log.lines.back().message, "Sub volume [vol1-replicate-0]",
              "glfs_subvol(name) logs");
    subvol.add_brick("n1:/b");
    subvol.add_bricks({"n2:/b", "n3:/b"});
    glfs_subvol other;
    // Renaming the assigned object leaves subvol's name unchanged, so assignment copies both the
    // name and the brick list. Bricks keep their insertion order.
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
    // Type, status and transport strings must match exactly: lowercase "replicate", an empty
    // status and "udp" all throw ZqException.
    for (const TypeCase& c : types)
        expect_eq(glfs_volume::string_to_glfs_volume_type(c.text), c.type,
                  "string_to_glfs_volume_type(" + c.text + ")");
    expect_eq(glfs_volume::string_to_glfs_volume_status("Stopped"), GLFS_VOL_STOPPED, "string_to_glfs_volume_status");
    expect_eq(glfs_volume::string_to_glfs_transport_type("rdma"), GLFS_TRANSPORT_RDMA, "string_to_glfs_transport_type");
    expect_zq_throw([] { glfs_volume::string_to_glfs_volume_type("replicate"); }, "", "volume type of other text");
    expect_zq_throw([] { glfs_volume::string_to_glfs_volume_status(""); }, "", "volume status of other text");
    expect_zq_throw([] { glfs_volume::string_to_glfs_transport_type("udp"); }, "", "transport of other text");

    glfs_volume volume("vol1", "id-1", GLFS_VOL_DISPERSE);
    // In "2 x (4 + 2) = 12", the factor before x gives distribution 2. The parenthesised sum 4 + 2
    // gives dispersion 6, and its second term gives redundancy 2.
    volume.set_brick_count_desc("2 x (4 + 2) = 12");
    expect_eq(volume.extract_volume_factors(), 0, "extract_volume_factors");
    expect_eq(std::to_string(volume.get_distribution_factor()) + " " + std::to_string(volume.get_dispersion_factor()) +
                  " " + std::to_string(volume.get_redundancy_factor()),
              "2 6 2", "extract_volume_factors factors");
    volume.set_brick_count_desc("2 x 4 = 8");
    // A description without "(" throws rather than returning an error code.
    expect_zq_throw([&] { volume.extract_volume_factors(); }, "", "extract_volume_factors without '('");

    volume.set_vol_name("vol2");
    volume.set_vol_id("id-2");
    volume.set_vol_type(GLFS_VOL_REPLICATE);
    volume.set_vol_status(GLFS_VOL_STARTED);
    volume.set_transport_type(GLFS_TRANSPORT_TCP);
    // set_num_bricks(0) is followed by two add_brick calls, and the records below read 2 bricks,
    // so add_brick raises the count for each brick it adds.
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
    // The original, the copy and the assignment must print the same line, so both copy forms must
    // carry every field, including the brick count.
    for (glfs_volume* v : {&volume, &copy, &assigned}) {
        glfs_volume& record = *v;
        expect_eq(record.get_vol_name() + " " + record.get_vol_id() + " " + show(record.get_vol_type()) + " " +
                      show(record.get_vol_status()) + " " + show(record.get_transport_type()) + " " +
                      std::to_string(record.get_replication_factor()) + " " + record.get_brick_count_desc() + " " +
                      std::to_string(record.get_num_bricks()) + " " + std::to_string(record.get_vol_state()),
                  "vol2 id-2 2 1 1 2 1 x 2 = 2 2 0", "glfs_volume record (original, copy, assignment)");
    }
    expect_eq(volume.validate_params(), true, "validate_params");

    // The list is seeded with a default brick to show that get_brick_list replaces the contents
    // rather than appending to them.
    std::list<glfs_brick> bricks{glfs_brick()};
    expect_eq(volume.get_brick_list(bricks), 0, "get_brick_list");
    Strings names;
    for (const glfs_brick& b : bricks) names.push_back(b.get_brick_path());
    expect_eq(names, Strings{"node1:/ws/b1", "localhost:/ws/b2"}, "get_brick_list bricks");
    // The sorted list orders by brick path and puts a space before each entry, hence the leading
    // space.
    expect_eq(volume.create_sorted_brick_list(bricks), " localhost:/ws/b2 node1:/ws/b1", "create_sorted_brick_list");
    expect_eq(volume.is_brick_present("localhost:/ws/b2"), 1, "is_brick_present");
    expect_eq(volume.is_brick_present("localhost:/ws/b9"), 0, "is_brick_present of another brick");
    // Text that cannot be parsed as a brick gives 0 rather than throwing.
    expect_eq(volume.is_brick_present("nocolon"), 0, "is_brick_present of bad text");

    StringList subvol_bricks{"node1:/ws/b1", "localhost:/ws/b2"};
    // As with get_brick_list, the seeded default subvolume is replaced, leaving only the one
    // added.
    expect_eq(volume.add_subvol("vol2-replicate-0", subvol_bricks), 0, "add_subvol");
    std::list<glfs_subvol> map{glfs_subvol()};
    expect_eq(volume.get_volume_map(map), 0, "get_volume_map");
    expect_eq(map.size() == 1 ? map.front().get_subvol_name() : "", "vol2-replicate-0", "get_volume_map subvolumes");

    const std::string shown = capture_stdout(scratch, [&] { volume.display_info(); });
    expect_true(contains(shown, "vol2") && contains(shown, "node1:/ws/b1"), "glfs_volume::display_info");
    volume.log_info();
    expect_true(!fakes.log.with_tag("glfs_volume::log_info").empty(), "glfs_volume::log_info");

    // alloc_blkdevmgr runs before the lookups. An unknown path maps to an empty string and an
    // unknown device name to -1.
    volume.alloc_blkdevmgr();
    expect_eq(volume.to_blkdev("/zq/no/such/path"), "", "glfs_volume::to_blkdev");
    zqpx_blkdev record;
    expect_eq(volume.get_blkdev("zq-no-such-device", record), -1, "glfs_volume::get_blkdev");
    std::error_code ec;
    // parse_blkdev is checked only where /sys/block exists. The error_code overload keeps
    // is_directory from throwing.
    if (fs::is_directory("/sys/block", ec)) expect_eq(volume.parse_blkdev(), 0, "glfs_volume::parse_blkdev");
}

void check_volume_commands() {
    Recorders fakes;
    glfs_volume volume("vol1", "", GLFS_VOL_REPLICATE);
    glfs_brick first(std::string("node1:/ws/b1")), second(std::string("node2:/ws/b2"));
    volume.add_brick(first, false, false);
    volume.add_brick(second, false, false);

    // create_volume issues the create followed by a start. For this two-brick replicate volume,
    // the create carries rep 2.
    expect_eq(volume.create_volume(), 0, "create_volume");
    // These results are summed against 0. reset_brick issues two commands, a start and then a
    // commit that names the brick twice. stop and sync pass --mode=script.
    expect_eq(volume.create_distributed_volume() + volume.create_replication_volume() + volume.stop_volume() +
                  volume.sync_volume("node2") + volume.set_volume_tunable_param("auth.allow", "node1,node2") +
                  volume.replace_brick("node1:/ws/b1", "node3:/ws/b1") + volume.reset_brick("node2:/ws/b2"),
              0, "volume commands");
    // add_bricks takes the new replica count and a brick list given out of order. The command
    // lists the bricks sorted, and the volume's replication factor becomes 3.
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

    // A non-zero exit from start makes start_volume throw. The exception carries the command's
    // stderr as its message, the method name as its tag, "glfs_volume" as its source file and -1
    // as its code. fail runs only if no exception arrives.
    fakes.runner.answer("gluster volume start vol1", {1, "", "volume start: vol1: failed"});
    try {
        volume.start_volume();
        fail("start_volume failing", "no exception", "ZqException");
    } catch (const ZqException& e) {
        expect_eq(e.getMessage() + " | " + e.getTag() + " | " + e.getSourceFile() + " | " + std::to_string(e.getCode()),
                  "volume start: vol1: failed | glfs_volume::start_volume | glfs_volume | -1", "start_volume failing");
    }

    // The canned ps output holds one glusterfsd line. detect_brick_daemons takes the brick name
    // and port from its arguments, so /ws/b1 gets 49153 and /ws/b2, with no line, reads 0.
    fakes.runner.answer("ps -ww -C glusterfsd -o uid=,pid=,args=",
                        {0,
                         "    0       7 /usr/sbin/glusterfsd -s node1 --volfile-id vol1 "
                         "--brick-name /ws/b1 --brick-port 49153\n",
                         ""});
    expect_eq(volume.detect_brick_daemons(), 0, "detect_brick_daemons");
    expect_eq(volume.get_brick_port("/ws/b1"), 49153u, "get_brick_port");
    expect_eq(volume.get_brick_port("/ws/b2"), 0u, "get_brick_port of a brick without a daemon");
    // extract_brick_details fills a separate brick object from the detected daemon, setting its
    // port to 49153 and marking it online.
    glfs_brick probed(std::string("node1:/ws/b1"));
    volume.extract_brick_details(probed);
    expect_eq(std::to_string(probed.get_port_num()) + " " + show(probed.get_is_online()), "49153 true",
              "extract_brick_details port and online flag");
}

}  // namespace

// Each check builds its own Recorders. scratch goes only to the checks that read a log file or
// capture stdout.
void run_library_checks(const std::string& scratch) {
    check_sync();
    check_ev_debug();
    check_glfs_debug();
    check_library_log_file(scratch);
    check_gfapi_table();
    check_glfs_file();
    name_connection_members();
    check_firewall();
    name_volume_members();
    check_bricks(scratch);
    check_volume_record(scratch);
    check_volume_commands();
}

}  // namespace consumer
