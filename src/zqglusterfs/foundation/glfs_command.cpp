#include "glfs_command.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "glfs_debug.h"
#include "glfs_text.h"
#include "zqhost/shell_quote.h"
#include "zqhost/sleep.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zq_process.h"

glfs_command::glfs_command(const glfs_command_kind& kind, const char* fixed) : kind_(&kind), line_(fixed) {}

void glfs_command::refuse_if_option(const std::string& text) {
    if (kind_ == nullptr || *kind_->option_prefix == '\0') return;
    const std::string_view prefix(kind_->option_prefix);
    if (text.compare(0, prefix.size(), prefix) == 0)
        refuse("Refusing command piece [" + text + "]: " + kind_->program + " would take it for an option of its own");
}

std::string glfs_command::piece(const std::string& text) {
    if (text.find('\0') != std::string::npos) {
        refuse("Refusing command piece [" + glfs_text::shown(text) + "]: it holds a NUL byte");
        return glfs_text::shown(text);
    }
    if (!text.empty() && text[0] == '-') {
        dashed_.push_back(text);
        refuse_if_option(text);
    }
    return text;
}

glfs_command& glfs_command::arg(const std::string& text) {
    line_ += ' ';
    line_ += zqhost::quote_arg(piece(text));
    return *this;
}

glfs_command& glfs_command::joined(const std::string& text) {
    line_ += zqhost::quote_arg(piece(text));
    return *this;
}

glfs_command& glfs_command::unquoted(const std::string& text) {
    line_ += piece(text);
    return *this;
}

glfs_command& glfs_command::text(const char* fixed) {
    line_ += fixed;
    return *this;
}

glfs_command& glfs_command::append(const glfs_command& tail) {
    // Its pieces went through piece() when that command was built, under
    // that command's rules; those of this one are applied here.
    line_ += tail.line_;
    if (tail.refused()) refuse(tail.refusal_);
    for (const std::string& text : tail.dashed_) {
        dashed_.push_back(text);
        refuse_if_option(text);
    }
    return *this;
}

glfs_command& glfs_command::refuse(const std::string& why) {
    if (refusal_.empty()) refusal_ = why.empty() ? std::string("Refusing the command") : why;
    return *this;
}

glfs_command& glfs_command::deadline(int seconds) {
    deadline_s_ = seconds > 0 ? seconds : 0;
    return *this;
}

int glfs_command::deadline_seconds() const {
    if (deadline_s_ >= 0) return deadline_s_;
    return kind_ != nullptr ? glfs_deadline_seconds(*kind_) : 0;
}

std::string glfs_command::why_not_run() const {
    if (refused()) return refusal_;
    // Only a list of pieces has no kind; it is meant to be appended.
    if (kind_ == nullptr) return "Refusing command [" + line_ + "]: it was built without a kind";
    return std::string();
}

namespace {

using Clock = std::chrono::steady_clock;

// Status 124 is also what a command may exit with itself: the deadline is
// named only when the time has really run out.
void log_if_stopped(const std::string& line, int status, int seconds, Clock::time_point started) {
    if (status != 124 || seconds <= 0 || Clock::now() - started < std::chrono::seconds(seconds)) return;
    glfs_debug log;
    log.logMessage("glfs_command::run", -1, "Command [%s] stopped at its deadline of [%d] s", line.c_str(), seconds);
}

}  // namespace

std::string glfs_command::run_or_throw(const char* tag, const char* source_file, const failure_log& log_failure,
                                       int line) const {
    std::string out;
    std::string err = why_not_run();
    if (err.empty() && run_within_deadline(out, err) == 0) return out;
    log_failure(err.c_str());
    throw ZqException(tag, err, source_file, line, -1);
}

int glfs_command::run(const failure_log& log_failure) const {
    std::string out;
    return run(out, log_failure);
}

int glfs_command::run(std::string& out, const failure_log& log_failure) const {
    const std::string why = why_not_run();
    if (!why.empty()) {
        log_failure(why.c_str());
        return kRefused;
    }
    std::string err;
    const int status = run_within_deadline(out, err);
    if (status != 0) log_failure(err.c_str());
    return status;
}

int glfs_command::run_within_deadline(std::string& out, std::string& err) const {
    const int seconds = deadline_seconds();
    const Clock::time_point started = Clock::now();
    const int status = ZqProcess::system(line_, out, err, seconds, false);
    if (status != 0) log_if_stopped(line_, status, seconds, started);
    return status;
}

namespace {

// Keeps the start of an output for a failure message (see
// glfs_lines_outcome::start).
void keep_start(glfs_lines_outcome& outcome, std::string_view line) {
    line = glfs_text::trimmed(line);
    if (line.empty()) return;
    std::string& start = outcome.start;
    const std::size_t blank = start.empty() ? 0 : 1;
    if (outcome.left_out == 0 && start.size() + blank + line.size() <= glfs_lines_outcome::kKeptBytes) {
        if (blank) start += ' ';
        start += line;
        return;
    }
    outcome.left_out += blank + line.size();
}

}  // namespace

std::string glfs_lines_outcome::kept() const {
    if (left_out == 0) return start;
    return start + " ... [" + std::to_string(left_out) + " more bytes]";
}

glfs_lines_outcome glfs_command::read_lines(const char* tag, const char* source_file, const failure_log& log_failure,
                                            const line_reader& on_line, int line) const {
    glfs_lines_outcome outcome;
    outcome.deadline_seconds = deadline_seconds();
    std::string why = why_not_run();
    std::unique_ptr<ZqPipeReader> pipe;
    const Clock::time_point started = Clock::now();
    if (why.empty()) pipe = std::make_unique<ZqPipeReader>(line_, outcome.deadline_seconds);
    if (!pipe || !pipe->is_open()) {
        log_failure(why.c_str());
        throw ZqException(tag, "Failed to execute command " + line_, source_file, line, -1);
    }
    WYSLEEP_InTeRnAl(kSettleMs, source_file, line);
    outcome.status = glfs_output::for_each_line(*pipe, [&](std::string_view text) {
        keep_start(outcome, text);
        on_line(text);
    });
    log_if_stopped(line_, outcome.status, outcome.deadline_seconds, started);
    return outcome;
}

namespace glfs_output {

int for_each_line(ZqPipeReader& pipe, const std::function<void(std::string_view line)>& on_line) {
    // gets() hands a line longer than the buffer over in pieces; they are
    // joined so the tail of a long line is not taken for a line of its own.
    // A piece is read up to its first NUL byte, as a C string. A line that
    // comes in one piece, as most do, is handed over from the buffer.
    char buffer[4096];
    std::string joined;
    bool open_line = false;
    while (pipe.gets(buffer, sizeof buffer) != nullptr) {
        const std::size_t length = std::strlen(buffer);
        if (joined.size() + length > kMaxLineBytes + 1) {
            // Closing the read end ends a command that goes on writing.
            pipe.close();
            return kLineTooLong;
        }
        // An earlier piece of the line never ends in '\n' (gets() stops
        // there), so only this piece's last byte can end it.
        const bool ends = length != 0 && buffer[length - 1] == '\n';
        const std::string_view piece(buffer, ends ? length - 1 : length);
        if (!ends) {
            joined += piece;
            open_line = true;
        } else if (!open_line) {
            on_line(piece);
        } else {
            joined += piece;
            on_line(joined);
            joined.clear();
            open_line = false;
        }
    }
    if (open_line) on_line(joined);
    return pipe.close();
}

int read_lines(ZqPipeReader& pipe, std::vector<std::string>& lines) {
    return for_each_line(pipe, [&lines](std::string_view line) { lines.emplace_back(line); });
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> split_fields(const std::string& line, const char* delimiters) {
    // Read as a C string, as the tokenizer it replaces did.
    const std::string_view text(line.c_str());
    std::vector<std::string> fields;
    std::string_view::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string_view::npos) {
        std::string_view::size_type end = text.find_first_of(delimiters, start);
        if (end == std::string_view::npos) end = text.size();
        fields.emplace_back(text.substr(start, end - start));
        start = text.find_first_not_of(delimiters, end);
    }
    return fields;
}

}  // namespace glfs_output
