// The run of fenvista-render: a reader hands jobs through a bounded queue
// to worker threads; each worker has its own renderer over the one shared,
// read-only artwork, encodes each picture in memory and replaces its file
// whole. Reports go to the standard error as they happen.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/cores.h"
#include "diagram/annotated.h"
#include "render/render.h"
#include "request/request.h"

namespace fenvista::render {
namespace {

using Clock = std::chrono::steady_clock;

// Jobs waiting for a worker, at most so many a worker: enough to keep
// every worker busy, few enough that a jobs file of any length takes
// little memory.
constexpr std::size_t kQueuedPerWorker = 64;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void MaskStopSignals(int how) {
  sigset_t stopping;
  sigemptyset(&stopping);
  for (const int signal : kStopSignals) sigaddset(&stopping, signal);
  pthread_sigmask(how, &stopping, nullptr);
}

// Threads that cannot be started: reported with its message alone.
FENVISTA_FAILURE_CLASS(EThreadStart, Exception);

// Whether all of text was written; a report that cannot be written (the
// reader went away) is dropped.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t done = ::write(fd, text.data(), text.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

// A first-in first-out queue of jobs with a capacity; Close() ends it.
class JobQueue {
 public:
  explicit JobQueue(std::size_t capacity) : capacity_(capacity) {}

  // False once the queue is closed: the job is not taken.
  bool Push(Job job) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return queue_.size() < capacity_ || closed_; });
    if (closed_) return false;
    queue_.push_back(std::move(job));
    notEmpty_.notify_one();
    return true;
  }

  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  // Closes the queue and drops what waits in it.
  void Abandon() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  // The next job; nothing once closed and empty.
  std::optional<Job> Pop() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    notFull_.notify_one();
    return job;
  }

 private:
  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<Job> queue_;
  std::size_t capacity_;
  bool closed_ = false;
};

// The standard error, shared by the workers' reports and the progress
// line; each report is one write, and on a terminal it first clears the
// progress line, which the next update draws again.
class Reporter {
 public:
  Reporter(bool showProgress, const Interruption& interruption)
      : showProgress_(showProgress), interruption_(interruption), start_(Clock::now()) {}

  void Failure(const std::string& where, const std::string& message) {
    failed_.fetch_add(1);
    done_.fetch_add(1);
    std::lock_guard lock(mutex_);
    WriteAll(STDERR_FILENO, (showProgress_ ? "\r\033[K" : "") + where + ": " + message + "\n");
  }
  // Written after a stop: the summary with the signal, whether or not
  // there is a progress line.
  void Stopped() {
    std::lock_guard lock(mutex_);
    WriteAll(STDERR_FILENO, (showProgress_ ? "\r\033[K" : "") + std::string("fenvista-render: stopped by ") +
                                SignalName(interruption_.Signal()) + ": " + SummaryText(Snapshot()) + "\n");
  }
  void Success() { done_.fetch_add(1); }

  // A report that is no picture's: a game that cannot be read (failure:
  // the run fails) or a warning.
  void Line(const std::string& line, bool failure) {
    if (failure) problem_.store(true);
    std::lock_guard lock(mutex_);
    WriteAll(STDERR_FILENO, (showProgress_ ? "\r\033[K" : "") + line + "\n");
  }

  void SetTotal(std::uint64_t total, bool known) {
    std::lock_guard lock(mutex_);
    total_ = total;
    totalKnown_ = known;
  }

  bool AnyFailed() const { return failed_.load() > 0 || problem_.load(); }

  // Draws the progress line every kProgressInterval until Finish().
  void RunProgress() {
    std::unique_lock lock(mutex_);
    std::string last;
    while (!finished_) {
      wake_.wait_for(lock, kProgressInterval);
      if (finished_) break;
      const std::string line = ProgressText(Snapshot());
      if (line != last) WriteAll(STDERR_FILENO, "\r\033[K" + line);
      last = line;
    }
    // After a stop, Stopped() gives the summary.
    if (interruption_.Signal() == 0) WriteAll(STDERR_FILENO, "\r\033[K" + SummaryText(Snapshot()) + "\n");
  }

  void Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    wake_.notify_all();
  }

 private:
  // Under mutex_.
  Progress Snapshot() const {
    Progress p;
    p.failed = failed_.load();
    p.done = done_.load();
    p.total = std::max(total_, p.done);
    p.totalKnown = totalKnown_;
    p.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    return p;
  }

  const bool showProgress_;
  const Interruption& interruption_;
  const Clock::time_point start_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<bool> problem_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t total_ = 0;
  bool totalKnown_ = false;
  bool finished_ = false;
};

// The animated GIF of a game's frames: each shown for its delay, the last
// for its lastDelay.
std::vector<std::uint8_t> EncodeAnimation(DiagramRenderer& renderer, const Job& job) {
  if (!IsGifName(job.output)) {
    throw ERequestError("an animation is written as GIF, and \"" + job.output + "\" is not a .gif file");
  }
  DiagramAnimation animation(renderer, job.comment);
  for (std::size_t k = 0; k < job.frames.size(); ++k) {
    const DiagramDescription description = ParseRequest(job.frames[k]);
    animation.Add(description, k + 1 < job.frames.size() ? description.delay : description.lastDelay);
  }
  return animation.Finish();
}

void DoJob(DiagramRenderer& renderer, const Job& job, Reporter& reporter, const RunSettings& settings,
           Interruption& interruption) {
  if (!job.problem.empty()) {
    reporter.Failure(job.where, job.problem);
    return;
  }
  try {
    if (!job.frames.empty()) {
      WriteFileAtomically(job.output, EncodeAnimation(renderer, job), settings.unnamed, &interruption);
      reporter.Success();
      return;
    }
    const DiagramDescription description = ParseRequest(job.request);
    CheckRequestFormat(description, job.output);
    WriteFileAtomically(job.output, EncodeDiagram(renderer, description, job.output), settings.unnamed,
                        &interruption);
    reporter.Success();
  } catch (const EInterrupted&) {
    // Neither written nor failed: the stop line says how many were.
  } catch (const std::exception& failure) {
    reporter.Failure(job.where, FailureText(failure));
  }
}

// SIGINT, SIGTERM and SIGHUP, taken by a thread of its own through a
// signalfd while they are blocked in every other thread: nothing is done
// in a signal handler. The first stops the run (stop() is called); a
// second removes the temporary files and ends the process.
class SignalCatcher {
 public:
  template <typename Stop>
  SignalCatcher(Interruption& interruption, Stop stop) : interruption_(interruption) {
    sigemptyset(&signals_);
    for (const int signal : kStopSignals) sigaddset(&signals_, signal);
    // Threads started from here on inherit the mask.
    pthread_sigmask(SIG_BLOCK, &signals_, &saved_);
    signalFd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || wakeFd_ < 0) {
      const int error = errno;
      Release();
      throw Exception("cannot watch for signals: " + Reason(error));
    }
    try {
      thread_ = std::jthread([this, stop] { Watch(stop); });
    } catch (...) {
      Release();
      throw;
    }
  }
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;
  ~SignalCatcher() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    // A signal that came after the thread stopped looking still counts.
    const timespec now{0, 0};
    for (int signal; (signal = sigtimedwait(&signals_, nullptr, &now)) > 0;) interruption_.Stop(signal);
    Release();
  }

 private:
  template <typename Stop>
  void Watch(Stop stop) {
    pollfd watched[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (true) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      signalfd_siginfo info;
      if (::read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      const int signal = static_cast<int>(info.ssi_signo);
      if (interruption_.Signal() == 0) {
        interruption_.Stop(signal);
        stop();
        continue;
      }
      const std::lock_guard lock(interruption_.Lock());
      interruption_.RemoveTemporaries();
      ::_exit(ExitStopped(interruption_.Signal()));
    }
  }

  void Release() {
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    signalFd_ = wakeFd_ = -1;
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }

  Interruption& interruption_;
  sigset_t signals_;
  sigset_t saved_;
  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::jthread thread_;
};

// The standard input as a jobs file: refused as a named file would be when
// it was closed, is a directory or is open for writing only.
void CheckStandardInput(bool closed) {
  const auto refuse = [](const std::string& why) {
    throw EUsageError("cannot read the jobs file \"-\": " + why);
  };
  if (closed) refuse("the standard input is closed");
  struct stat status;
  if (::fstat(STDIN_FILENO, &status) != 0) refuse(Reason(errno));
  if (S_ISDIR(status.st_mode)) refuse(Reason(EISDIR));
  const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) refuse(Reason(EBADF));
}

// The job that names an output already used gets that use's number
// instead of being done.
void MarkDuplicate(Job& job, OutputNames& outputs, std::uint64_t number, std::string_view unit) {
  if (!job.problem.empty()) return;
  if (const std::optional<std::uint64_t> first = outputs.Use(job.output, number)) {
    job.problem = "output \"" + ReportName(job.output) + "\" is also the output of " + std::string(unit) + " " +
                  std::to_string(*first);
  }
}

// A number from the end of "FILE:LINE".
std::uint64_t LineOf(const std::string& where) {
  return std::stoull(where.substr(where.rfind(':') + 1));
}

bool IsRegularFile(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

int RunJobs(const CommandLine& commandLine, bool showProgress, const RunSettings& settings) {
  // The games, like a jobs file, are opened before anything else, so that
  // an unreadable file is a usage error that draws nothing.
  std::unique_ptr<GameSource> games;
  if (commandLine.pgnFile) {
    games = std::make_unique<GameSource>(commandLine);
    if (commandLine.dryRun) {
      // Writes no file: a signal ends it as it would any program, and a
      // reader that goes away ends it too (| head).
      MaskStopSignals(SIG_UNBLOCK);
      ::signal(SIGPIPE, SIG_DFL);
      return RunDryRun(*games);
    }
  }
  std::ifstream file;
  std::istream* in = nullptr;
  std::string name;
  if (commandLine.jobsFile) {
    if (*commandLine.jobsFile == "-") {
      CheckStandardInput(settings.standardInputClosed);
      in = &std::cin;
      name = "<stdin>";
    } else {
      name = *commandLine.jobsFile;
      errno = 0;
      file.open(name, std::ios::binary);
      // An existing directory opens; its first read fails.
      if (!file || (file.peek(), file.bad())) {
        const int error = errno;
        throw EUsageError("cannot read the jobs file \"" + ReportName(name) + "\"" +
                          (error != 0 ? ": " + Reason(error) : ""));
      }
      in = &file;
    }
  }

  std::shared_ptr<const DiagramArtwork> artwork;
  try {
    artwork = DiagramArtwork::LoadBuiltin();
  } catch (const std::system_error& failure) {
    WriteAll(STDERR_FILENO, "fenvista-render: cannot start the threads that load the tile sets: " +
                                Reason(failure.code().value()) + "\n");
    return kExitSomeFailed;
  } catch (const std::exception& failure) {
    WriteAll(STDERR_FILENO, "fenvista-render: " + FailureText(failure) + "\n");
    return kExitSomeFailed;
  }

  Interruption interruption;
  Reporter reporter(showProgress, interruption);
  int workers = commandLine.threads > 0 ? commandLine.threads : CoreCount();
  if (!commandLine.jobsFile && !games) {
    workers = std::min<int>(workers, static_cast<int>(commandLine.jobs.size()));
    reporter.SetTotal(commandLine.jobs.size(), true);
  }
  // A file is counted first, for the progress line's total and time left;
  // from a pipe the total grows as the jobs are read.
  const bool countAsRead = showProgress && ((in != nullptr && !IsRegularFile(name)) || games);
  if (showProgress && in == &file && !countAsRead) {
    reporter.SetTotal(CountJobs(file), true);
    file.clear();
    file.seekg(0);
  }

  JobQueue queue(kQueuedPerWorker * static_cast<std::size_t>(workers));
  // On every way out, also a thread that cannot be started or a failed
  // read, the queue ends and the progress line stops before the threads
  // are joined.
  struct EndOnExit {
    JobQueue& queue;
    Reporter& reporter;
    ~EndOnExit() {
      queue.Close();
      reporter.Finish();
    }
  };
  // Command-line jobs are all known: a repeated output is refused before
  // anything is drawn.
  std::vector<Job> commandLineJobs;
  OutputNames outputs;
  for (const auto& [request, output] : commandLine.jobs) {
    commandLineJobs.push_back(Job{ReportName(output), request, output, {}, {}, {}});
    MarkDuplicate(commandLineJobs.back(), outputs, commandLineJobs.size(), "job");
  }

  // Before the threads, which inherit its mask; it stops watching for
  // signals only once they are joined.
  const auto cannotStart = [&](const std::system_error& failure) {
    return EThreadStart("cannot start the threads of -j " + std::to_string(workers) + ": " +
                     Reason(failure.code().value()) + " (a smaller -j may do)");
  };
  std::optional<SignalCatcher> catcher;
  try {
    catcher.emplace(interruption, [&queue] { queue.Abandon(); });
  } catch (const std::system_error& failure) {
    throw cannotStart(failure);
  }
  std::vector<std::jthread> pool;
  std::jthread progress;
  const EndOnExit endOnExit{queue, reporter};
  const auto start = [&](auto body) {
    try {
      return std::jthread(body);
    } catch (const std::system_error& failure) {
      throw cannotStart(failure);
    }
  };
  pool.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    pool.push_back(start([&] {
      DiagramRenderer renderer(artwork);
      while (std::optional<Job> job = queue.Pop()) {
        if (interruption.Signal() != 0) break;
        DoJob(renderer, *job, reporter, settings, interruption);
      }
    }));
  }
  if (showProgress) progress = start([&] { reporter.RunProgress(); });

  std::optional<std::string> readFailure;
  if (games) {
    std::uint64_t read = 0;
    try {
      const auto report = [&](const std::string& line, bool failure) { reporter.Line(line, failure); };
      if (commandLine.animate) {
        games->RunAnimations(
            [&](std::vector<std::string>&& frames, std::string_view output, std::string_view comment,
                const GameSource::Origin& origin) {
              Job job{origin.Text(), {}, std::string(output), {}, std::move(frames), std::string(comment)};
              if (!queue.Push(std::move(job))) throw EInterrupted("stopped by a signal");
              if (countAsRead) reporter.SetTotal(++read, false);
            },
            report);
      } else {
        games->Run(
            [&](std::string_view request, std::string_view output, const GameSource::Origin& origin) {
              // A stopped run reads no further.
              if (!queue.Push(Job{origin.Text(), std::string(request), std::string(output), {}, {}, {}})) {
                throw EInterrupted("stopped by a signal");
              }
              if (countAsRead) reporter.SetTotal(++read, false);
            },
            report);
      }
    } catch (const EUsageError& failure) {
      readFailure = failure.Message();
    } catch (const EInterrupted&) {
    }
    if (countAsRead) reporter.SetTotal(read, true);
  } else if (in == nullptr) {
    for (Job& job : commandLineJobs) {
      if (!queue.Push(std::move(job))) break;
    }
  } else {
    JobReader reader(*in, ReportName(name));
    std::uint64_t read = 0;
    try {
      while (std::optional<Job> job = reader.Next()) {
        MarkDuplicate(*job, outputs, LineOf(job->where), "line");
        if (!queue.Push(std::move(*job))) break;
        if (countAsRead) reporter.SetTotal(++read, false);
      }
    } catch (const EUsageError& failure) {
      readFailure = failure.Message();
    }
    if (countAsRead) reporter.SetTotal(read, true);
  }
  queue.Close();
  for (std::jthread& worker : pool) worker.join();
  reporter.Finish();
  if (progress.joinable()) progress.join();

  if (interruption.Signal() != 0) {
    reporter.Stopped();
    return ExitStopped(interruption.Signal());
  }
  if (readFailure) throw EUsageError(*readFailure);
  return reporter.AnyFailed() ? kExitSomeFailed : kExitAllWritten;
}

namespace {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed;
// whether 0 was.
bool OpenStandardDescriptors() {
  bool inputClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) inputClosed = true;
    // The lowest free descriptor is fd, those below it being open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      // Without /dev/null nothing is safe to open: a picture could become
      // the reports.
      ::_exit(kExitSomeFailed);
    }
  }
  return inputClosed;
}

}  // namespace

int Main(std::span<const std::string> arguments) {
  RunSettings settings;
  settings.standardInputClosed = OpenStandardDescriptors();
  ::signal(SIGPIPE, SIG_IGN);
  const auto usageError = [](const EUsageError& failure) {
    WriteAll(STDERR_FILENO, "fenvista-render: " + failure.Message() + "\n" + std::string(UsageText()));
    return kExitUsage;
  };
  CommandLine commandLine;
  try {
    commandLine = ParseCommandLine(arguments);
  } catch (const EUsageError& failure) {
    return usageError(failure);
  }
  if (commandLine.help || commandLine.version) {
    if (WriteAll(STDOUT_FILENO, commandLine.help ? HelpText() : VersionText())) return kExitAllWritten;
    const int error = errno;
    WriteAll(STDERR_FILENO, "fenvista-render: cannot write to the standard output: " + Reason(error) + "\n");
    return kExitSomeFailed;
  }
  // A stopping signal that comes before the run watches for it (while the
  // tile sets load) waits until it does, and stops the run at once.
  MaskStopSignals(SIG_BLOCK);
  try {
    return RunJobs(commandLine, !commandLine.quiet && ::isatty(STDERR_FILENO) == 1, settings);
  } catch (const EUsageError& failure) {
    return usageError(failure);
  } catch (const EThreadStart& failure) {
    WriteAll(STDERR_FILENO, "fenvista-render: " + failure.Message() + "\n");
    return kExitSomeFailed;
  } catch (const std::exception& failure) {  // no memory
    WriteAll(STDERR_FILENO, "fenvista-render: " + FailureText(failure) + "\n");
    return kExitSomeFailed;
  }
}

}  // namespace fenvista::render
