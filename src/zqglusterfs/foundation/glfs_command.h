// glfs_command: the one shape every operation that runs a command shares.
// A command line is built from fixed text plus variable pieces, and every
// variable piece goes through one function on its way in, which quotes it
// for /bin/sh; running it logs the caller's failure message and either
// throws the command's standard error or hands back its status; reading it
// hands its output over line by line. The glfs_output functions turn a
// command's output into lines and fields.
//
// A command is built with its kind (glfs_deadlines.h), a row of the table
// that gives its deadline, whether it only reads, and its program's option
// rule; nothing is guessed from the text. A list of pieces made on its own
// (to be appended to a command) has no kind and cannot run.
//
// Quoting stops the shell, not the program. So the same function refuses a
// piece that would still change what runs: a NUL byte in any piece (the
// line would end inside it), and a piece the program would take as one of
// its own options, by the kind's rule: in a `gluster` command one beginning
// with "--", which gluster reads as an option wherever it stands; in a
// node-tool line, which has no end-of-options marker, one beginning with
// "-". A refused line never runs: run() and run_or_throw() report it as the
// operation's failure, with the reason as the standard error, and
// read_lines() as a command that could not start. Callers may refuse a line
// for a reason of their own with refuse().
//
// Internal to the library (not exported). Thread-safety: a glfs_command is a
// plain value that holds no run state; running one touches nothing but the
// host's runner and sleeper.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "glfs_deadlines.h"

class ZqPipeReader;

// What glfs_command::read_lines saw of a command it ran.
struct glfs_lines_outcome {
    // How much of the output is kept for a failure message.
    static constexpr std::size_t kKeptBytes = 64 * 1024;

    // 0 when the command exited 0; 124 when it was stopped at its deadline
    // (or exited 124 itself); glfs_output::kLineTooLong for a line over the
    // readers' limit; otherwise the command's non-zero status.
    int status = 0;
    int deadline_seconds = 0;  // the deadline it ran with (0: none)
    // The start of the output, for a failure message on one log line: the
    // lines without surrounding blanks, empty ones left out, joined by one
    // blank, up to kKeptBytes.
    std::string start;
    std::size_t left_out = 0;  // bytes of the output, so joined, past `start`

    bool ok() const { return status == 0; }
    // `start`, and " ... [N more bytes]" when some were left out.
    std::string kept() const;
};

class glfs_command {
public:
    // Logs the caller's failure message; gets the command's standard error
    // (or why the line was refused).
    using failure_log = std::function<void(const char* err)>;
    // Gets one line of a command's output, without its line end; the view
    // lasts until the call returns.
    using line_reader = std::function<void(std::string_view line)>;

    // What run() returns for a refused line, as for a command that could not
    // start.
    static constexpr int kRefused = -1;
    // read_lines() waits this long after starting a command before reading.
    static constexpr unsigned int kSettleMs = 100;

    // A list of pieces with no kind, to be appended to a command; it
    // cannot run (running it reports a refusal).
    glfs_command() = default;
    // Starts a line of `kind` with fixed text ("gluster volume start").
    glfs_command(const glfs_command_kind& kind, const char* fixed);

    // A blank, then the piece, quoted when it is not a plain name.
    glfs_command& arg(const std::string& piece);
    // The piece, quoted, with no blank before it ("--zone=" + piece).
    glfs_command& joined(const std::string& piece);
    // The piece as it stands, for a place inside quoting the fixed text
    // opens; the caller has checked it holds nothing that could end it.
    glfs_command& unquoted(const std::string& piece);
    // Fixed text as it stands, blanks included.
    glfs_command& text(const char* fixed);
    // The line of another command (a list of pieces built on its own). Its
    // pieces meet this command's rules too, and its refusal carries over;
    // the kind stays this command's.
    glfs_command& append(const glfs_command& tail);
    // Refuses the line for the caller's reason (the first reason given
    // stays).
    glfs_command& refuse(const std::string& why);
    // Every command runs with a deadline: by default its kind's
    // (glfs_deadline_seconds); this sets it to `seconds` instead (0: no
    // limit). A command still running then is killed with everything it
    // started, its failure is logged as any other with status 124, and one
    // more line names the command and the deadline.
    glfs_command& deadline(int seconds);
    // The deadline run() and read_lines() apply, in seconds (0: none).
    int deadline_seconds() const;

    // The kind it was built with; nullptr for a list of pieces.
    const glfs_command_kind* kind() const { return kind_; }
    // True when its kind only reads.
    bool reads_only() const { return kind_ != nullptr && kind_->reads_only; }

    // The line, for logs. A NUL byte of a refused piece shows as "\0".
    const std::string& str() const { return line_; }
    const char* c_str() const { return line_.c_str(); }
    bool refused() const { return !refusal_.empty(); }
    // Why the line was refused; empty when it was not.
    const std::string& refusal() const { return refusal_; }

    // Runs the line. Returns its standard output when it exits 0; otherwise
    // calls log_failure with its standard error and throws
    // ZqException(tag, standard error, source_file, line of the call, -1).
    // A refused line is not run: log_failure and the exception get the
    // reason instead. (The line comes from __builtin_LINE, which gcc and
    // clang 14 both give; clang 14 has no std::source_location.)
    std::string run_or_throw(const char* tag, const char* source_file, const failure_log& log_failure,
                             int line = __builtin_LINE()) const;
    // Runs the line; calls log_failure with its standard error when the
    // status is not 0. Returns the status (0 success); kRefused, after
    // log_failure with the reason, for a refused line.
    int run(const failure_log& log_failure) const;
    // As run(), and `out` receives the standard output.
    int run(std::string& out, const failure_log& log_failure) const;

    // Starts the line with its deadline, waits kSettleMs, then hands each
    // line of its standard output to `on_line` as it comes
    // (glfs_output::for_each_line: whole lines up to kMaxLineBytes, so a
    // long output is never held in full) and keeps the start of it. Returns
    // the outcome once the command has ended; a command stopped at its
    // deadline is logged with the deadline. A caller that must not act on
    // the output of a failed command keeps what it was handed apart until
    // it has the status. When the line was refused or the command could not
    // start, nothing is read or waited for: calls log_failure with the
    // reason (empty when it could not start) and throws ZqException(tag,
    // "Failed to execute command <line>", source_file, line of the call, -1).
    glfs_lines_outcome read_lines(const char* tag, const char* source_file, const failure_log& log_failure,
                                  const line_reader& on_line, int line = __builtin_LINE()) const;

private:
    // Why the line may not run: its refusal, or that it has no kind; empty
    // when it may.
    std::string why_not_run() const;
    // Runs the line (not refused) with its deadline; the runner's status,
    // the deadline's log line written when it stopped the command.
    int run_within_deadline(std::string& out, std::string& err) const;
    // Every variable piece passes here before it joins the line; returns the
    // text the line shows for it.
    std::string piece(const std::string& text);

    // Refuses the line when `text` begins with the kind's option prefix.
    void refuse_if_option(const std::string& text);

    const glfs_command_kind* kind_ = nullptr;  // nullptr: a list of pieces
    std::string line_;
    std::vector<std::string> dashed_;  // the pieces beginning with "-", for append()
    std::string refusal_;              // empty: the line may run
    int deadline_s_ = -1;              // seconds; 0: no limit; -1: the kind's
};

namespace glfs_output {

// The longest line the readers take: a line that does not end within it
// ends the read (the rest of the output is not read) with kLineTooLong.
constexpr std::size_t kMaxLineBytes = 1024 * 1024;
constexpr int kLineTooLong = -2;

// Reads the rest of the pipe's output as whole lines up to kMaxLineBytes,
// without their line ends (a last line without one is kept, empty lines
// too), then closes the pipe. Returns close()'s status: 0 when the command
// exited 0, -1 when the pipe never opened, 124 when the command was stopped
// at its deadline; kLineTooLong for a line over the limit.
int read_lines(ZqPipeReader& pipe, std::vector<std::string>& lines);

// The same lines handed to `on_line` one at a time, each as soon as it is
// whole, so a long output is never held in full (the view lasts until
// on_line returns). Then closes the pipe and returns close()'s status, as
// read_lines(): a caller that must not act on the output of a failed
// command keeps what it was handed apart until it knows.
int for_each_line(ZqPipeReader& pipe, const std::function<void(std::string_view line)>& on_line);

// The same lines from output already read: split at '\n', line ends
// removed, a last line without one kept, empty lines kept.
std::vector<std::string> split_lines(const std::string& text);

// The non-empty fields of `line` between any of the `delimiters`
// characters, untrimmed, in order (zqpx_utils::tokenize: text after a NUL
// byte is not read).
std::vector<std::string> split_fields(const std::string& line, const char* delimiters);

}  // namespace glfs_output
