// fenvista-render: many diagrams in one process. The pieces of the
// front-end: the command line, the jobs file, the atomic file write, the
// progress line, and the run that ties them to a pool of worker threads.
#pragma once

#include <cstdint>
#include <exception>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"

namespace fenvista::render {

// A command line that cannot be run: exit status 2 and the usage text.
FENVISTA_FAILURE_CLASS(EUsageError, Exception);

inline constexpr int kExitAllWritten = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;
// The largest -j / --threads.
inline constexpr int kMaxThreads = 1024;

struct CommandLine {
  bool help = false;
  bool version = false;
  bool quiet = false;
  int threads = 0;  // 0: one a core
  std::optional<std::string> jobsFile;  // "-" is standard input
  std::vector<std::pair<std::string, std::string>> jobs;  // REQUEST OUTPUT pairs
};

// Reads the arguments after the program name. Throws EUsageError naming
// the problem. -h and --version need nothing else; otherwise there must be
// either --jobs or an even, non-zero number of REQUEST OUTPUT arguments.
CommandLine ParseCommandLine(std::span<const std::string> arguments);

// "Usage: ..." (the synopsis and options, several lines), what follows a
// usage error; HelpText() is it with a description, for --help.
std::string_view UsageText() noexcept;
std::string HelpText();
std::string VersionText();  // "fenvista-render <project version>\n"

// One line of a jobs file, without its end of line: a request, whitespace
// (spaces and tabs), then the output name up to the end of the line less
// trailing whitespace. A final carriage return is dropped. Blank lines and
// lines whose first non-blank character is '#' are skipped.
struct JobLine {
  enum class Kind : std::uint8_t { kSkip, kJob, kBad };
  Kind kind = Kind::kSkip;
  std::string request;
  std::string output;
  std::string problem;  // kBad: why
};
JobLine ParseJobLine(std::string_view line);

// One job: where it came from ("FILE:LINE", or the output name on the
// command line) and what it asks; problem is set for a line that is no job.
struct Job {
  std::string where;
  std::string request;
  std::string output;
  std::string problem;
};

// Reads jobs one by one from a stream, so a file of any length takes
// bounded memory. name is what the reports call it.
class JobReader {
 public:
  JobReader(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}
  // The next job or bad line; nothing at the end. Throws EUsageError when
  // the stream fails before its end.
  std::optional<Job> Next();

 private:
  std::istream& in_;
  std::string name_;
  std::uint64_t line_ = 0;
  std::string text_;
};

// The number of jobs and bad lines that JobReader gives for in (read to
// its end).
std::uint64_t CountJobs(std::istream& in);

// Writes bytes to a new file in target's directory (rw-rw-rw- less the
// umask) that becomes target only once it is complete: target is either
// made or replaced whole or left as it was, and no temporary file is left
// in any case. The file is unnamed until then (O_TMPFILE) where the file
// system allows it and unnamed is kWhereAvailable, else it is made under a
// temporary name (O_EXCL); an existing target is replaced by rename().
// Throws EFCreateError when the file cannot be made, linked or renamed,
// EWriteError when the bytes cannot be written.
enum class UnnamedFiles : std::uint8_t { kWhereAvailable, kNever };
void WriteFileAtomically(const std::string& target, std::span<const std::uint8_t> bytes,
                         UnnamedFiles unnamed = UnnamedFiles::kWhereAvailable);

// The one-line report of a failed job: an ERequestError's message, the
// class and message ("EFCreateError: ...") of other failures, the what()
// of anything else; line breaks become spaces.
std::string FailureText(const std::exception& failure);

// The progress line: "DONE/TOTAL, RATE a second, M:SS left"; while the
// total is not known yet, "DONE of at least TOTAL, RATE a second". failed
// counts among done and is shown when not zero.
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t failed = 0;
  std::uint64_t total = 0;
  bool totalKnown = true;
  double seconds = 0;  // since the start
};
std::string ProgressText(const Progress& progress);
// The summary at the end: "N pictures written in S s (RATE a second)",
// with ", F failed" when some failed.
std::string SummaryText(const Progress& progress);

// Runs a parsed command line whose jobs are to be done (no --help, no
// --version): writes reports to the standard error, returns the exit
// status. showProgress: draw the progress line and the summary there.
int RunJobs(const CommandLine& commandLine, bool showProgress);

// The whole program: arguments after its name, the exit status.
int Main(std::span<const std::string> arguments);

}  // namespace fenvista::render
