// RunJobs in this process: many jobs over many worker threads give the
// bytes of one thread, bad jobs are reported and the rest still written.
// The ThreadSanitizer build of check-hardening runs this.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "render/render.h"
#include "request/request.h"
#include "tests/writers/test_support.h"

namespace fenvista::render {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The parser's own message for a request it refuses.
std::string RequestMessage(const std::string& request) {
  try {
    ParseRequest(request);
  } catch (const ERequestError& failure) {
    return failure.Message();
  }
  ADD_FAILURE() << request << " was accepted";
  return "";
}

// The request language's refusal of an output name for a plain request.
std::string FormatMessage(const std::string& output) {
  try {
    CheckRequestFormat(ParseRequest("8/8/8/8/8/8/8/8"), output);
  } catch (const ERequestError& failure) {
    return failure.Message();
  }
  ADD_FAILURE() << output << " was accepted";
  return "";
}

class RunInProcess : public ::testing::Test {
 protected:

  // Runs commandLine with the standard error going to a file; returns the
  // status, *errors gets what was written there. The standard error is
  // restored also when RunJobs throws.
  int Run(const CommandLine& commandLine, std::string* errors, const RunSettings& settings = {}) {
    const fs::path log = dir_ / "stderr.log";
    struct Redirect {
      explicit Redirect(const fs::path& file) : saved(::dup(STDERR_FILENO)) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
      }
      ~Redirect() {
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
      }
      const int saved;
    };
    int status;
    {
      const Redirect redirect(log);
      status = RunJobs(commandLine, false, settings);
    }
    *errors = ReadFile(log);
    fs::remove(log);
    return status;
  }

  writers_test::ScratchDir scratch_;
  const fs::path dir_ = scratch_.Path();
};

// A rank of the placement with one piece on file (0-7).
std::string Rank(int file, char piece) {
  std::string rank;
  if (file > 0) rank += static_cast<char>('0' + file);
  rank += piece;
  if (file < 7) rank += static_cast<char>('0' + 7 - file);
  return rank;
}

// Distinct pictures: a king walk with a pawn, sizes 100 to 400, both
// styles, with and without coordinates, some annotated and in colour.
std::vector<std::pair<std::string, std::string>> ManyJobs(const fs::path& dir, const std::string& tag) {
  std::vector<std::pair<std::string, std::string>> jobs;
  for (int i = 0; i < 48; ++i) {
    const std::string placement = "8/8/8/3k4/8/" + Rank(i % 7, 'p') + "/8/" + Rank(i % 8, 'K');
    const std::string request = "fen=" + placement + "&size=" + std::to_string(100 + 100 * (i % 4)) +
                                (i % 3 == 0 ? "&coordinates=1" : "") + (i % 5 == 0 ? "&style=adventurer" : "") +
                                (i % 4 == 1 ? "&orientation=black&check=d5&lastMove=d4d5&arrows=Ga1h8,Bc3" : "") +
                                (i % 6 == 1 ? "&theme=brown" : "");
    jobs.emplace_back(request, (dir / (tag + "-" + std::to_string(i) + ".png")).string());
  }
  return jobs;
}

TEST_F(RunInProcess, ManyThreadsGiveTheBytesOfOne) {
  std::map<std::string, std::string> bytesOf[2];
  int index = 0;
  for (const int threads : {1, 8}) {
    CommandLine commandLine;
    commandLine.threads = threads;
    commandLine.jobs = ManyJobs(dir_, std::string("t").append(std::to_string(threads)));
    std::string errors;
    EXPECT_EQ(Run(commandLine, &errors), kExitAllWritten);
    EXPECT_EQ(errors, "");
    for (const auto& [request, output] : commandLine.jobs) {
      const std::string bytes = ReadFile(output);
      ASSERT_GT(bytes.size(), 8u) << output;
      EXPECT_EQ(bytes.substr(1, 3), "PNG");
      bytesOf[index][request] = bytes;
    }
    ++index;
  }
  EXPECT_EQ(bytesOf[0], bytesOf[1]);
}

TEST_F(RunInProcess, BadJobsAreReportedAndTheOthersWritten) {
  const fs::path jobs = dir_ / "jobs.txt";
  fs::create_directory(dir_ / "sub");
  // A byte-order mark before the first job, as some editors write it.
  std::ofstream(jobs) << "\xEF\xBB\xBF" "8/8/8/8/8/8/8/8 " << (dir_ / "a.png").string() << "\n"
                      << "fen=8/8/8/8/8/8/8/8&size=0 " << (dir_ / "b.png").string() << "\n"
                      << "\n"
                      << "8/8/8/8/8/8/8/8\n"
                      << "8/8/8/8/8/8/8/8 " << (dir_ / "c.ico").string() << "\n"
                      << "8/8/8/8/8/8/8/8 " << (dir_ / "missing" / "d.png").string() << "\n"
                      << "fen=8/8/8/8/8/8/8/8&size=20 " << (dir_ / "e f.png").string() << "\r\n"
                      << "# the same files again, spelt otherwise\n"
                      << "8/8/8/8/8/8/8/8 " << (dir_ / "sub" / ".." / "." / "a.png").string() << "\n"
                      << "8/8/8/8/8/8/8/8 " << dir_.string() << "//e f.png\n"
                      << "8/8/8/8/8/8/8/8 " << (dir_ / "missing" / "." / "d.png").string() << "\n"
                      << "8/8/8/8/8/8/8/8 " << (dir_ / "png").string() << "\n";
  CommandLine commandLine;
  commandLine.jobsFile = jobs.string();
  commandLine.threads = 3;
  std::string errors;
  EXPECT_EQ(Run(commandLine, &errors), kExitSomeFailed);
  const std::string name = jobs.string();
  const auto also = [&](int line, const std::string& output, int first) {
    return name + ":" + std::to_string(line) + ": output \"" + output + "\" is also the output of line " +
           std::to_string(first) + "\n";
  };
  EXPECT_EQ(SortedLines(errors),
            SortedLines(name + ":2: " + RequestMessage("fen=8/8/8/8/8/8/8/8&size=0") + "\n" +  //
                        name + ":4: no output name after the request\n" +                         //
                        name + ":5: Exception: The image writer is not registered for this image format\n" +
                        name + ":6: EFCreateError: Unable to create file \"" + (dir_ / "missing" / "d.png").string() +
                        "\": No such file or directory\n" +  //
                        also(9, (dir_ / "sub" / ".." / "." / "a.png").string(), 1) + also(10, dir_.string() + "//e f.png", 7) +
                        also(11, (dir_ / "missing" / "." / "d.png").string(), 6) +  //
                        name + ":12: " + FormatMessage((dir_ / "png").string()) + "\n"));
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir_)) entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"a.png", "e f.png", "jobs.txt", "sub"}));
}

// SIGTERM at random moments of runs that replace old files, with named
// temporary files (the way of file systems without unnamed ones) and
// unnamed ones: every target is its old bytes or the whole new picture,
// and no temporary file is left.
TEST_F(RunInProcess, AStoppedRunLeavesOldOrWholeFilesAndNoTemporary) {
  std::vector<std::pair<std::string, std::string>> jobs = ManyJobs(dir_, "ref");
  jobs.resize(24);
  for (auto& [request, output] : jobs) {
    const std::size_t size = request.find("&size=");
    const std::size_t rest = request.find('&', size + 1);
    request = request.substr(0, size) + "&size=900" + (rest == std::string::npos ? "" : request.substr(rest));
  }
  CommandLine reference;
  reference.threads = 4;
  reference.jobs = jobs;
  std::string errors;
  ASSERT_EQ(Run(reference, &errors), kExitAllWritten) << errors;
  std::map<std::string, std::string> expected;
  for (auto& [request, output] : jobs) {
    const std::string name = fs::path(output).filename().string();
    expected[name] = ReadFile(output);
    output = (dir_ / "batch" / name).string();
  }
  fs::create_directory(dir_ / "batch");

  // The signal waits, blocked, until the run takes it.
  sigset_t term, saved;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &saved), 0);
  std::mt19937 random(std::random_device{}());
  int stopped = 0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    const UnnamedFiles unnamed = attempt % 2 == 0 ? UnnamedFiles::kNever : UnnamedFiles::kWhereAvailable;
    const int delayMs = std::uniform_int_distribution<int>(0, 250)(random);
    SCOPED_TRACE("attempt " + std::to_string(attempt) + ", " + std::to_string(delayMs) + " ms");
    for (const auto& [name, bytes] : expected) {
      std::ofstream((dir_ / "batch" / name).string(), std::ios::binary) << "older";
    }
    CommandLine commandLine;
    commandLine.threads = 4;
    commandLine.jobs = jobs;
    std::thread killer([delayMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      ::kill(::getpid(), SIGTERM);
    });
    RunSettings settings;
    settings.unnamed = unnamed;
    const int status = Run(commandLine, &errors, settings);
    killer.join();
    // A signal that came after the run stays pending: taken here.
    const timespec now{0, 0};
    while (sigtimedwait(&term, nullptr, &now) > 0) {
    }
    int written = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "batch")) {
      const std::string name = entry.path().filename().string();
      ASSERT_TRUE(expected.count(name)) << "left: " << name;
      const std::string bytes = ReadFile(entry.path());
      if (bytes == expected[name]) {
        ++written;
      } else {
        EXPECT_EQ(bytes, "older") << name;
      }
    }
    if (status == kExitAllWritten) {
      EXPECT_EQ(written, 24);
      EXPECT_EQ(errors, "");
    } else {
      ++stopped;
      EXPECT_EQ(status, ExitStopped(SIGTERM));
      EXPECT_TRUE(errors.starts_with("fenvista-render: stopped by SIGTERM: " + std::to_string(written) +
                                     (written == 1 ? " picture written in " : " pictures written in ")))
          << errors;
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_GT(stopped, 0) << "no run was stopped before its end";
}

TEST_F(RunInProcess, AnUnreadableJobsFileIsAUsageError) {
  CommandLine commandLine;
  commandLine.jobsFile = (dir_ / "none.txt").string();
  try {
    std::string errors;
    Run(commandLine, &errors);
    ADD_FAILURE() << "ran";
  } catch (const EUsageError& failure) {
    EXPECT_EQ(failure.Message(),
              "cannot read the jobs file \"" + (dir_ / "none.txt").string() + "\": No such file or directory");
  }
  commandLine.jobsFile = dir_.string();
  try {
    std::string errors;
    Run(commandLine, &errors);
    ADD_FAILURE() << "ran";
  } catch (const EUsageError& failure) {
    EXPECT_EQ(failure.Message(), "cannot read the jobs file \"" + dir_.string() + "\": Is a directory");
  }
}

}  // namespace
}  // namespace fenvista::render
