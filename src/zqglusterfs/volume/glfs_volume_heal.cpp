// glfs_volume: heal information (the listing of "gluster volume heal V info"
// and the bricks' counts of "... statistics heal-count") and the sizing of
// the self-heal threads under the volume's lock file.
#include <sys/stat.h>

#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "glfs_command.h"
#include "glfs_file.h"
#include "glfs_fs.h"
#include "glfs_lock.h"
#include "glfs_teardown.h"
#include "glfs_text.h"
#include "glfs_volume.h"
#include "glfs_volume_internal.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

using glfs_volume_internal::kSourceFile;

namespace {

// Both forms of get_heal_info, and the count, read the listing under this tag.
const char* const kListingTag = "glfs_volume::get_heal_info";

const char* const kSizingSwitch = "nDisableStrataplexHealThread";
const char* const kGlusterdSocket = "/var/run/glusterd.socket";
const char* const kLockDir = ".zqlt";
const char* const kLockFile = ".zqlt/global_lock_file";
constexpr unsigned int kLockDirMode = 0644;

// The first blank-separated word of `text`, and in `rest` what follows it.
// The text ends at a NUL byte, as for zqpx_utils::tokenize, which reads a C
// string.
std::string_view first_word(std::string_view text, std::string_view& rest) {
    // A plain loop: find_first_of() searches the separator set once per
    // character, which shows on listings of many thousands of lines.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    std::size_t end = start;
    // Blanks and NUL all sort at or below ' ': most bytes take one test.
    const auto stops = [&](char c) { return static_cast<unsigned char>(c) <= ' ' && (c == '\0' || blank(c)); };
    while (end < text.size() && !stops(text[end])) ++end;
    rest = end < text.size() && text[end] == '\0' ? std::string_view() : text.substr(end);
    return text.substr(start, end - start);
}

// The volume's heal listing as it is read. Readers keep what they return
// (a count keeps nothing); the command helper keeps only the start of the
// output, for the log line of a command that failed, so a listing of
// millions of entries costs no more memory than the caller's result.
class heal_listing {
public:
    // Reads the listing, handing each trimmed line to on_line as it comes,
    // as a view valid during the call (an empty line is an empty view).
    // Returns true when the command exited 0. A command that exits non-zero
    // failed as a whole: GlusterFS 10 then prints its error where the
    // listing would be ("Connection failed. ..." with glusterd down, exit 1;
    // "Volume V does not exist", exit 254; "V: Not able to fetch volfile
    // from glusterd" for a volume not started, exit 251), so readers keep
    // nothing of it. A brick that is down leaves the exit status 0. A
    // command stopped at its deadline, or a line over the readers' limit,
    // fails the same way. Throws ZqException when the command cannot start.
    template <typename OnLine>
    bool read(glfs_debug& log, const std::string& volume, OnLine&& on_line);

    // Why a read failed, for a caller to show: what gluster printed instead
    // of the listing (its start), or the deadline that stopped it.
    std::string failure() const;

private:
    glfs_lines_outcome outcome_;
};

// Why a read of a command of `kind` failed, for a caller to show: what
// gluster printed instead (its start), or the deadline that stopped `what`.
std::string read_failure(const glfs_lines_outcome& outcome, const glfs_command_kind& kind, const char* what) {
    if (outcome.status == 124)
        return std::string(what) + " did not end within its deadline of " + std::to_string(outcome.deadline_seconds) +
               " s (registry " + kind.deadline->name + ")";
    if (!outcome.start.empty()) return outcome.kept();
    return "gluster exited with status " + std::to_string(outcome.status) + " and printed nothing";
}

std::string heal_listing::failure() const {
    return read_failure(outcome_, glfs_kind::heal_listing, "the listing");
}

template <typename OnLine>
bool heal_listing::read(glfs_debug& log, const std::string& volume, OnLine&& on_line) {
    const glfs_command command = glfs_command(glfs_kind::heal_listing, "gluster volume heal").arg(volume).text(" info");
    log.logMessage(kListingTag, 0, "Running %s command.", command.c_str());
    // A refused volume name starts nothing, as a command that cannot start.
    outcome_ = command.read_lines(
        kListingTag, kSourceFile,
        [&](const char*) { log.logMessage(kListingTag, 0, "Failed to execute command [%s].", command.c_str()); },
        [&](std::string_view line) { on_line(glfs_text::trimmed(line)); });
    if (!outcome_.ok()) {
        log.logMessage(kListingTag, -1, "Command [%s] exited with an error.", command.c_str());
        log.logMessage(kListingTag, -1, "Output of command [%s] is not heal information [%s]", command.c_str(),
                       outcome_.kept().c_str());
        return false;
    }
    log.logMessage(kListingTag, 2, "Volume [%s] successfully executed command[%s].", volume.c_str(), command.c_str());
    return true;
}

// What a "Number of entries: N" line says, in both outputs that print one.
enum class entries_line {
    other,       // not such a line
    number,      // a count, in `count` (UINT_MAX past what can be reported)
    not_number,  // "-" (a brick that is down) or anything else
};

entries_line read_entries_line(std::string_view line, uint64_t& count) {
    static const std::string_view kCountLine = "Number of entries";
    // The lines are trimmed, so only one that starts with the name can
    // split into it; the others need no split.
    if (line.substr(0, kCountLine.size()) != kCountLine) return entries_line::other;
    std::string name;
    std::string value;
    if (zqpx_utils::get_name_value_pair(std::string(line), name, value) != 0 || name != kCountLine)
        return entries_line::other;
    if (!zqpx_utils::is_number(value)) return entries_line::not_number;
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), count);
    if (parsed.ec != std::errc() || count > UINT_MAX) count = UINT_MAX;  // more than can be reported
    return entries_line::number;
}

// A sum of brick counts that stops at UINT_MAX.
class saturating_total {
public:
    void add(uint64_t count) { total_ = total_ + count < UINT_MAX ? total_ + count : UINT_MAX; }
    unsigned int value() const { return static_cast<unsigned int>(total_); }

private:
    uint64_t total_ = 0;
};

// Every brick's "Number of entries" of the listing added up, line by line;
// "-" (a brick that is down) is not a number and adds nothing, and is
// counted apart.
class pending_entries {
public:
    unsigned int without_count() const { return without_count_; }

    void add(std::string_view line) {
        uint64_t count = 0;
        switch (read_entries_line(line, count)) {
            case entries_line::number:
                total_.add(count);
                break;
            case entries_line::not_number:
                ++without_count_;
                break;
            case entries_line::other:
                break;
        }
    }
    unsigned int total() const { return total_.value(); }

private:
    saturating_total total_;
    unsigned int without_count_ = 0;
};

// The brick sections of "gluster volume heal V statistics heal-count":
// "Brick host:/path", then "Number of entries: N"; a brick that is down
// has "Status: Brick is not connected" and "No gathered input for this
// brick" instead, and so no count. Each section's first count is added up.
class brick_counts {
public:
    void add(std::string_view line) {
        if (line.substr(0, 6) == "Brick ") {
            ++bricks_;
            section_counted_ = false;
            return;
        }
        uint64_t count = 0;
        if (bricks_ == 0 || section_counted_ || read_entries_line(line, count) != entries_line::number) return;
        section_counted_ = true;
        ++counted_;
        total_.add(count);
    }
    unsigned int bricks() const { return bricks_; }
    unsigned int without_count() const { return bricks_ - counted_; }
    unsigned int total() const { return total_.value(); }

private:
    unsigned int bricks_ = 0;
    unsigned int counted_ = 0;
    bool section_counted_ = false;
    saturating_total total_;
};

std::string heal_thread_option(glfs_volume_type type) {
    switch (type) {
        case GLFS_VOL_REPLICATE:
            return "cluster.shd-max-threads";
        case GLFS_VOL_DISPERSE:
        case GLFS_VOL_DISTRIBUTED_DISPERSE:
            return "disperse.shd-max-threads";
        default:
            return "";
    }
}

const char* heal_thread_count(int heal_count) {
    if (heal_count <= 9) return "1";
    if (heal_count <= 99) return "2";
    return "4";
}

// The bricks' counts of `volume` (glfs_volume::read_heal_statistics_count);
// `stopped_at_deadline` tells a read its deadline stopped from one gluster
// refused.
glfs_heal_count read_statistics(const std::string& volume, glfs_debug& log, bool& stopped_at_deadline) {
    static const char* const tag = "glfs_volume::read_heal_statistics_count";
    // GlusterFS 10 prints this command's refusals ("Volume V does not
    // exist", "... is not of type replicate") on standard error, which a
    // pipe does not carry: they join the output, to be told as the reason.
    const glfs_command command =
        glfs_command(glfs_kind::heal_listing, "gluster volume heal").arg(volume).text(" statistics heal-count 2>&1");
    log.logMessage(tag, 0, "Running %s command.", command.c_str());
    glfs_heal_count result;
    brick_counts counts;
    glfs_lines_outcome outcome;
    try {
        outcome = command.read_lines(
            tag, kSourceFile,
            [&](const char*) { log.logMessage(tag, 0, "Failed to execute command [%s].", command.c_str()); },
            [&counts](std::string_view line) { counts.add(glfs_text::trimmed(line)); });
    } catch (const ZqException&) {
        // A reader of a count: a command that cannot start is one more
        // failed read.
        result.reason = "Failed to execute command " + command.str();
        return result;
    }
    if (!outcome.ok()) {
        stopped_at_deadline = outcome.status == 124;
        result.reason = read_failure(outcome, glfs_kind::heal_listing, "statistics heal-count");
    } else if (counts.bricks() == 0) {
        // Exit 0 without a brick section is no count of anything.
        result.reason = "no brick count in the output [" + outcome.kept() + "]";
    }
    if (!result.reason.empty()) {
        log.logMessage(tag, -1, "Command [%s] gave no heal count [%s]", command.c_str(), result.reason.c_str());
        return result;
    }
    result.known = true;
    result.count = counts.total();
    result.bricks_without_count = counts.without_count();
    log.logMessage(tag, 2, "Volume [%s] pending heal count [%u] from [%u] bricks, [%u] without a count", volume.c_str(),
                   result.count, counts.bricks(), result.bricks_without_count);
    return result;
}

// The pending count the sizing goes by, in `count`: the bricks' own counts
// (statistics heal-count), which cost the same whatever the backlog; the
// listing's count only when gluster refuses them (GlusterFS 10 and 11 give
// them for replicate volumes only). Both reads meet the same bricks under
// the same deadline, so a count stopped at it is not asked of the listing
// again. False, with a line under `tag` saying why,
// when neither can be read: that says nothing of the backlog, so nothing
// may be sized from it. Throws as the listing when it cannot start.
bool sizing_count(glfs_volume& volume, glfs_debug& log, const char* tag, unsigned int& count) {
    const std::string name = volume.get_vol_name();
    bool stopped_at_deadline = false;
    const glfs_heal_count fast = read_statistics(name, log, stopped_at_deadline);
    if (fast.known) {
        count = fast.count;
        return true;
    }
    if (stopped_at_deadline) {
        // The listing would wait on the same silent bricks, as long again.
        log.logMessage(tag, 0, "Heal information of volume [%s] could not be read; heal threads not set [%s]",
                       name.c_str(), fast.reason.c_str());
        return false;
    }
    log.logMessage(tag, 0, "Heal count of volume [%s] not read from statistics heal-count [%s]; using the heal listing",
                   name.c_str(), fast.reason.c_str());
    const glfs_heal_count listed = volume.read_heal_info_count();
    if (listed.known) {
        count = listed.count;
        return true;
    }
    log.logMessage(tag, 0, "Heal information of volume [%s] could not be read; heal threads not set [%s]", name.c_str(),
                   listed.reason.c_str());
    return false;
}

// The sizing's connection is handed to a teardown thread when the sizing
// ends, after the lock and the lock file's object: the caller does not wait
// for libgfapi's teardown (about 11 s on GlusterFS 10).
struct teardown_in_background {
    std::unique_ptr<glfs_fs> connection;
    ~teardown_in_background() { glfs_gfapi::delete_in_background(std::move(connection)); }
};

// ".zqlt" at the root of the volume, made when missing.
bool lock_dir_ready(glfs_fs& connection) {
    struct stat st {};
    if (connection.stat(kLockDir, &st) >= 0) return true;
    if (connection.mkdir(kLockDir, kLockDirMode) >= 0) return true;
    // Another node sizing at the same moment may have made it between our
    // stat and mkdir; that one is as good as ours.
    return connection.stat(kLockDir, &st) >= 0;
}

}  // namespace

std::unordered_set<std::string> glfs_volume::get_heal_info() {
    heal_listing listing;
    std::unordered_set<std::string> set;
    if (!listing.read(m_log, m_volName, [&](std::string_view line) { set.emplace(line); })) return {};
    return set;
}

void glfs_volume::get_heal_info(std::string brick, std::unordered_set<std::string>& entries) {
    heal_listing listing;
    // The brick's entries, until the listing is known good.
    std::vector<std::string> found;
    // A section runs from its "Brick host:/path" line to its "Status:" line;
    // the entries stand between them.
    bool in_brick = false;
    const bool listed = listing.read(m_log, m_volName, [&](std::string_view line) {
        std::string_view rest;
        const std::string_view word = first_word(line, rest);
        if (word.empty()) return;
        if (word == "Brick") {
            if (first_word(rest, rest) == brick) in_brick = true;
        } else if (word == "Status:") {
            in_brick = false;
        } else if (in_brick) {
            // A gfid entry is "<gfid:UUID>": the brackets go.
            std::size_t begin = word.find_first_not_of('<');
            if (begin == std::string_view::npos) begin = word.size();
            std::size_t end = word.find_last_not_of('>');
            end = end == std::string_view::npos || end < begin ? begin : end + 1;
            found.emplace_back(word.substr(begin, end - begin));
        }
    });
    if (!listed || found.empty()) return;
    entries.reserve(entries.size() + found.size());
    for (std::string& entry : found) entries.emplace(std::move(entry));
}

unsigned int glfs_volume::get_heal_info_count() {
    const glfs_heal_count pending = read_heal_info_count();
    return pending.known ? pending.count : 0;
}

glfs_heal_count glfs_volume::read_heal_info_count() {
    // Counted from the lines in order, not from the set: bricks that report
    // the same number each count.
    heal_listing listing;
    pending_entries pending;
    glfs_heal_count result;
    if (!listing.read(m_log, m_volName, [&pending](std::string_view line) { pending.add(line); })) {
        result.reason = listing.failure();
        return result;
    }
    result.known = true;
    result.count = pending.total();
    result.bricks_without_count = pending.without_count();
    return result;
}

glfs_heal_count glfs_volume::read_heal_statistics_count() {
    bool stopped_at_deadline = false;
    return read_statistics(m_volName, m_log, stopped_at_deadline);
}

int glfs_volume::set_heal_threads(int heal_count) {
    static const char* const tag = "glfs_volume::set_heal_threads";
    const std::string option = heal_thread_option(m_volType);
    glfs_command command(glfs_kind::gluster_change, "gluster volume set");
    command.arg(m_volName);
    // No option for this type: the line keeps its empty place, and gluster
    // refuses it.
    if (option.empty())
        command.text(" ");
    else
        command.arg(option);
    command.arg(heal_thread_count(heal_count));
    m_log.logMessage(tag, 0, "Running %s command.", command.c_str());
    const int status = command.run([&](const char* err) {
        m_log.logMessage(tag, 0, "Heal count is : %d. Failed to set shd threads, command : [%s] error [%s]", heal_count,
                         command.c_str(), err);
    });
    if (status == 0)
        m_log.logMessage(tag, 0, "Heal count is : %d. Succesfully set shd threads, command: [%s]", heal_count,
                         command.c_str());
    return status;
}

int glfs_volume::set_heal_thread_count() {
    static const char* const tag = "glfs_volume::set_heal_thread_count";
    try {
        std::string value;
        if (zqpx_utils::get_reg_key(kSizingSwitch, value) == 0) {
            const int off = static_cast<int>(zqpx_utils::string_to_uint(value));
            if (off != 0) {
                m_log.logMessage(tag, 0, "Not setting heal thread; [%s] value is : [%d]", kSizingSwitch, off);
                return 0;
            }
            m_log.logMessage(tag, 0, "Setting heal thread; [%s] value is [%d].", kSizingSwitch, off);
        }
        unsigned int pending = 0;
        // A count that could not be read is no count of 0: nothing is
        // sized from it.
        if (!sizing_count(*this, m_log, tag, pending)) return -1;
        const int heal_count = pending > INT_MAX ? INT_MAX : static_cast<int>(pending);

        // Declared in this order so that every way out releases the lock,
        // then the lock file's object, then hands the connection over.
        teardown_in_background owner{std::make_unique<glfs_fs>(m_volName, kGlusterdSocket, "unix", 0)};
        glfs_fs& connection = *owner.connection;
        std::unique_ptr<glfs_file> file(connection.allocf());
        if (!file) return -1;
        if (!lock_dir_ready(connection)) {
            m_log.logMessage(tag, 0, "Could not create .zqlt directory");
            return -1;
        }
        glfs_lock lock(kLockFile, file.get());
        if (!lock.is_lock_acquired()) return -1;
        // Any non-zero status is a failure: the runner promises no sign.
        const int status = set_heal_threads(heal_count);
        if (status != 0) {
            m_log.logMessage(tag, 0, "Setting the heal thread count failed for volume [%s] status [%d]",
                             m_volName.c_str(), status);
            return -1;
        }
        return 0;
    } catch (const ZqException&) {
        m_log.logMessage(tag, 0, "Failed to set heal thread count for volume [%s]", m_volName.c_str());
        return -1;
    }
}
