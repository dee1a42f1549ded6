// The pieces of fenvista-render: command line, jobs file lines, the atomic
// file write and the report texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/cores.h"
#include "render/render.h"
#include "request/request.h"
#include "tests/writers/test_support.h"

namespace fenvista::render {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- command line

struct GoodLine {
  std::vector<std::string> arguments;
  CommandLine expected;
};

CommandLine Pairs(std::vector<std::pair<std::string, std::string>> jobs, int threads = 0, bool quiet = false) {
  CommandLine c;
  c.jobs = std::move(jobs);
  c.threads = threads;
  c.quiet = quiet;
  return c;
}

CommandLine JobsFile(std::string file, int threads = 0, bool quiet = false) {
  CommandLine c;
  c.jobsFile = std::move(file);
  c.threads = threads;
  c.quiet = quiet;
  return c;
}

CommandLine Flags(bool help, bool version) {
  CommandLine c;
  c.help = help;
  c.version = version;
  return c;
}

void ExpectSame(const CommandLine& got, const CommandLine& want) {
  EXPECT_EQ(got.help, want.help);
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.quiet, want.quiet);
  EXPECT_EQ(got.threads, want.threads);
  EXPECT_EQ(got.jobsFile, want.jobsFile);
  EXPECT_EQ(got.jobs, want.jobs);
}

std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += "[" + a + "]";
  return text;
}

TEST(CommandLine, AcceptedForms) {
  // The most threads taken: four a core the process may run on.
  const int most = 4 * CoreCount();
  const GoodLine cases[] = {
      {{"fen=8/8/8/8/8/8/8/8", "a.png"}, Pairs({{"fen=8/8/8/8/8/8/8/8", "a.png"}})},
      {{"r1", "o 1.png", "r2", "o2.png"}, Pairs({{"r1", "o 1.png"}, {"r2", "o2.png"}})},
      {{"-j", "3", "r", "o"}, Pairs({{"r", "o"}}, 3)},
      {{"-j3", "r", "o"}, Pairs({{"r", "o"}}, 3)},
      {{"--threads=" + std::to_string(most), "r", "o"}, Pairs({{"r", "o"}}, most)},
      {{"--threads", "2", "r", "o"}, Pairs({{"r", "o"}}, 2)},
      {{"r", "o", "-q"}, Pairs({{"r", "o"}}, 0, true)},
      {{"--quiet", "-j1", "-j", "5", "r", "o"}, Pairs({{"r", "o"}}, 5, true)},  // the last -j counts
      {{"--", "-r", "-o"}, Pairs({{"-r", "-o"}})},
      {{"-", "o"}, Pairs({{"-", "o"}})},
      {{"--jobs=list.txt"}, JobsFile("list.txt")},
      {{"--jobs", "-", "-q", "-j", "7"}, JobsFile("-", 7, true)},
      {{"-h"}, Flags(true, false)},
      {{"--help", "r"}, Flags(true, false)},  // help needs no jobs, takes what else is there
      {{"--version"}, Flags(false, true)},
      {{"--version", "--help"}, Flags(true, true)},
  };
  for (const GoodLine& c : cases) {
    SCOPED_TRACE(Joined(c.arguments));
    ExpectSame(ParseCommandLine(c.arguments), c.expected);
  }
}

TEST(CommandLine, UsageErrorsNameTheProblem) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string most = std::to_string(4 * CoreCount());
  const std::string over = std::to_string(4 * CoreCount() + 1);
  const Case cases[] = {
      {{}, "no REQUEST OUTPUT arguments and no --jobs"},
      {{"-q"}, "no REQUEST OUTPUT arguments and no --jobs"},
      {{"r"}, "REQUEST \"r\" has no OUTPUT"},
      {{"r1", "o1", "r2"}, "REQUEST \"r2\" has no OUTPUT"},
      {{"-x", "r", "o"}, "unknown option \"-x\""},
      {{"--thread=2", "r", "o"}, "unknown option \"--thread=2\""},
      {{"-qj2", "r", "o"}, "unknown option \"-qj2\""},
      {{"-h", "--bogus"}, "unknown option \"--bogus\""},
      {{"r", "o", "-j"}, "option -j needs a value"},
      {{"r", "o", "--threads"}, "option --threads needs a value"},
      {{"--jobs"}, "option --jobs needs a value"},
      {{"--jobs="}, "option --jobs needs a file name"},
      {{"--jobs=a", "--jobs=b"}, "option --jobs given twice"},
      {{"--jobs=a", "r", "o"}, "--jobs takes no REQUEST OUTPUT arguments"},
      {{"-j0", "r", "o"}, "invalid number of threads \"0\" (1-" + most + ")"},
      {{"-j", over, "r", "o"}, "invalid number of threads \"" + over + "\" (1-" + most + ")"},
      {{"-j", "1024", "r", "o"}, "invalid number of threads \"1024\" (1-" + most + ")"},
      {{"--threads=-1", "r", "o"}, "invalid number of threads \"-1\" (1-" + most + ")"},
      {{"--threads=", "r", "o"}, "invalid number of threads \"\" (1-" + most + ")"},
      {{"-j", "4x", "r", "o"}, "invalid number of threads \"4x\" (1-" + most + ")"},
      {{"-j", " 4", "r", "o"}, "invalid number of threads \" 4\" (1-" + most + ")"},
      {{"-j99999999999", "r", "o"}, "invalid number of threads \"99999999999\" (1-" + most + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.arguments));
    try {
      ParseCommandLine(c.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const EUsageError& failure) {
      EXPECT_EQ(failure.Message(), c.message);
      EXPECT_EQ(failure.ClassName(), "EUsageError");
    }
  }
}

TEST(CommandLine, TextsNameTheProgramAndItsVersion) {
  EXPECT_EQ(VersionText(), "fenvista-render 0.2.2\n");
  EXPECT_TRUE(UsageText().starts_with("Usage: fenvista-render [options] REQUEST OUTPUT [REQUEST OUTPUT ...]\n"));
  EXPECT_TRUE(UsageText().ends_with("\n"));
  const std::string help = HelpText();
  EXPECT_NE(help.find(std::string(UsageText())), std::string::npos) << "the help holds the usage";
  for (const char* option : {"-j N, --threads=N", "--jobs=FILE", "-q, --quiet", "-h, --help", "--version"}) {
    EXPECT_NE(UsageText().find(option), std::string_view::npos) << option;
  }
}

// ------------------------------------------------------------------ jobs file

TEST(JobLine, Table) {
  using K = JobLine::Kind;
  struct Case {
    std::string line;
    K kind;
    std::string request, output, problem;
  };
  const Case cases[] = {
      {"", K::kSkip, "", "", ""},
      {"   \t ", K::kSkip, "", "", ""},
      {"\r", K::kSkip, "", "", ""},
      {"# a comment with fen=x a.png", K::kSkip, "", "", ""},
      {"  \t# indented comment", K::kSkip, "", "", ""},
      {"fen=8/8/8/8/8/8/8/8 a.png", K::kJob, "fen=8/8/8/8/8/8/8/8", "a.png", ""},
      {"r\tout.png", K::kJob, "r", "out.png", ""},
      {"r \t  my board 1.png", K::kJob, "r", "my board 1.png", ""},
      {"r my\tboard.png", K::kJob, "r", "my\tboard.png", ""},
      {"  r o.png  \t", K::kJob, "r", "o.png", ""},
      {"r o.png\r", K::kJob, "r", "o.png", ""},
      {"r o.png \r", K::kJob, "r", "o.png", ""},
      {"r#x #o.png", K::kJob, "r#x", "#o.png", ""},
      {"r dir/sub dir/o.png", K::kJob, "r", "dir/sub dir/o.png", ""},
      {"fen=8/8/8/8/8/8/8/8", K::kBad, "", "", "no output name after the request"},
      {"fen=8/8/8/8/8/8/8/8 \t\r", K::kBad, "", "", "no output name after the request"},
      {std::string("r o\0.png", 8), K::kBad, "", "", "the line holds a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    const JobLine got = ParseJobLine(c.line);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.request, c.request);
    EXPECT_EQ(got.output, c.output);
    EXPECT_EQ(got.problem, c.problem);
  }
}

TEST(JobReader, NumbersLinesFromOneAndSkipsWhatIsNoJob) {
  std::istringstream in("# jobs\r\n\r\nr1 a.png\r\n  \nr2\n\tr3 b c.png\nr4 d.png");  // no final newline
  JobReader reader(in, "list.txt");
  struct Expected {
    std::string where, request, output, problem;
  };
  const Expected expected[] = {
      {"list.txt:3", "r1", "a.png", ""},
      {"list.txt:5", "", "", "no output name after the request"},
      {"list.txt:6", "r3", "b c.png", ""},
      {"list.txt:7", "r4", "d.png", ""},
  };
  for (const Expected& e : expected) {
    const std::optional<Job> job = reader.Next();
    ASSERT_TRUE(job) << e.where;
    EXPECT_EQ(job->where, e.where);
    EXPECT_EQ(job->request, e.request);
    EXPECT_EQ(job->output, e.output);
    EXPECT_EQ(job->problem, e.problem);
  }
  EXPECT_FALSE(reader.Next());
  EXPECT_FALSE(reader.Next());

  std::istringstream again("# jobs\r\n\r\nr1 a.png\r\n  \nr2\n\tr3 b c.png\nr4 d.png");
  EXPECT_EQ(CountJobs(again), 4u);
  // A byte-order mark opens the first line only.
  std::istringstream marked("\xEF\xBB\xBF# jobs\n\xEF\xBB\xBF# not a comment\n");
  EXPECT_EQ(CountJobs(marked), 1u);
}

TEST(ReportName, CutAfter200BytesAtACharacterAndOnOneLine) {
  const std::string x199(199, 'x');
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"a.png", "a.png"},
      {"", ""},
      {x199 + "y", x199 + "y"},
      {x199 + "yz", x199 + "y..."},
      {x199 + "\xC3\xA9.png", x199 + "..."},  // the two bytes of an e-acute cross the cut
      {"x" + x199 + "\xC3\xA9", "x" + x199 + "..."},
      {"line\nbreak\rtab\tbell\a\x7f.png", "line break tab bell  .png"},
      {std::string(10 << 20, 'n'), std::string(200, 'n') + "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReportName(c.name), c.shown) << c.name.size();
  }
}

// --------------------------------------------------------------- atomic write

// Each case runs with unnamed files (where the file system has them) and
// with named temporary files.
class AtomicWrite : public ::testing::TestWithParam<UnnamedFiles> {
 protected:

  std::vector<std::string> Entries(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  static std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
  // The failure of WriteFileAtomically as "class: message", "" for none.
  std::string Outcome(const std::string& target, const std::string& text) {
    try {
      WriteFileAtomically(target, Bytes(text), GetParam());
      return "";
    } catch (const Exception& failure) {
      return failure.ClassName() + ": " + failure.Message();
    }
  }

  writers_test::ScratchDir scratch_;
  const fs::path dir_ = scratch_.Path();
};

TEST_P(AtomicWrite, NewAndReplacedFilesHoldTheBytesWithTheUmasksMode) {
  const std::string target = (dir_ / "board 1.png").string();
  const mode_t old = ::umask(027);
  const std::string first = Outcome(target, "first");
  ::umask(old);
  ASSERT_EQ(first, "");
  struct stat status;
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(Read(target), "first");

  Put(dir_ / "other", "x");
  ASSERT_EQ(Outcome(target, std::string(100000, 'b')), "");
  EXPECT_EQ(Read(target), std::string(100000, 'b'));
  ASSERT_EQ(Outcome(target, ""), "");
  EXPECT_EQ(Read(target), "");
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"board 1.png", "other"})) << "no temporary file is left";
}

TEST_P(AtomicWrite, NameWithoutDirectoryIsInTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const std::string outcome = Outcome(std::string(200, 'n') + ".png", "bytes");
  fs::current_path(before);
  EXPECT_EQ(outcome, "");
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{std::string(200, 'n') + ".png"}));
}

TEST_P(AtomicWrite, FailuresLeaveTheTargetAndNoTemporaryFile) {
  fs::create_directory(dir_ / "taken.png");
  Put(dir_ / "taken.png" / "inside", "keep");
  struct Case {
    std::string target;
    std::string outcome;
  };
  const Case cases[] = {
      {(dir_ / "missing" / "a.png").string(),
       "EFCreateError: Unable to create file \"" + (dir_ / "missing" / "a.png").string() +
           "\": No such file or directory"},
      {(dir_ / "taken.png").string(),
       "EFCreateError: Unable to create file \"" + (dir_ / "taken.png").string() + "\": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(Outcome(c.target, "new"), c.outcome);
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"taken.png"}));
    EXPECT_EQ(Read(dir_ / "taken.png" / "inside"), "keep");
  }
}

// A write that fails half-way (the file size limit, in a child process):
// the old file stays whole.
TEST_P(AtomicWrite, WriteFailureKeepsTheOldFile) {
  const fs::path target = dir_ / "board.png";
  Put(target, "old contents");
  const auto writeOverTheLimit = [this, &target] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string outcome = Outcome(target.string(), std::string(10000, 'x'));
    std::fprintf(stderr, "%s\n", outcome.c_str());
    std::exit(outcome.empty() ? 0 : 3);
  };
  EXPECT_EXIT(writeOverTheLimit(), ::testing::ExitedWithCode(3), "^EWriteError: Stream write error: File too large\n$");
  EXPECT_EQ(Read(target), "old contents");
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"board.png"}));
}

// What the target is stays: its mode (and owner, as root), the file a link
// points to, a fifo or a device; a hard link is split.
TEST_P(AtomicWrite, ReplacingKeepsWhatTheTargetIs) {
  const bool root = ::geteuid() == 0;
  struct stat status;
  const auto mode = [&](const fs::path& file) {
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    return status.st_mode & 07777;
  };
  struct ModeCase {
    mode_t mode;
    std::string outcome;  // "" when replaced
  };
  const std::string target = (dir_ / "m.png").string();
  const ModeCase modes[] = {
      {0600, ""},
      {0640, ""},
      {0664, ""},
      {0755, ""},
      // Refused where opening it for writing would be: not as root.
      {0444, root ? "" : "EFCreateError: Unable to create file \"" + target + "\": Permission denied"},
  };
  for (const ModeCase& c : modes) {
    SCOPED_TRACE(c.mode);
    Put(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    EXPECT_EQ(Outcome(target, "new"), c.outcome);
    EXPECT_EQ(Read(target), c.outcome.empty() ? "new" : "old");
    EXPECT_EQ(mode(target), c.mode);
    fs::remove(target);
  }
  if (root) {
    Put(target, "old");
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Outcome(target, "new"), "");
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    fs::remove(target);
  }

  // Links, relative to their own directory, in a chain, and dangling.
  fs::create_directories(dir_ / "l");
  fs::create_directories(dir_ / "r");
  Put(dir_ / "r" / "real.png", "old");
  ASSERT_EQ(::chmod((dir_ / "r" / "real.png").c_str(), 0600), 0);
  fs::create_symlink("../r/real.png", dir_ / "l" / "link.png");
  fs::create_symlink("l/link.png", dir_ / "chain.png");
  fs::create_symlink("r/new.png", dir_ / "dangling.png");
  EXPECT_EQ(Outcome((dir_ / "chain.png").string(), "through two links"), "");
  EXPECT_EQ(Read(dir_ / "r" / "real.png"), "through two links");
  EXPECT_EQ(mode(dir_ / "r" / "real.png"), 0600u);
  EXPECT_TRUE(fs::is_symlink(dir_ / "chain.png"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "l" / "link.png"));
  EXPECT_EQ(Outcome((dir_ / "dangling.png").string(), "made"), "");
  EXPECT_EQ(Read(dir_ / "r" / "new.png"), "made");
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.png"));
  fs::create_symlink("loop.png", dir_ / "loop.png");
  EXPECT_EQ(Outcome((dir_ / "loop.png").string(), "x"),
            "EFCreateError: Unable to create file \"" + (dir_ / "loop.png").string() +
                "\": Too many levels of symbolic links");

  // A hard link: the name written gets the new file, the other keeps the old.
  Put(dir_ / "one.png", "shared");
  fs::create_hard_link(dir_ / "one.png", dir_ / "two.png");
  EXPECT_EQ(Outcome((dir_ / "one.png").string(), "split"), "");
  EXPECT_EQ(Read(dir_ / "one.png"), "split");
  EXPECT_EQ(Read(dir_ / "two.png"), "shared");
  EXPECT_EQ(fs::hard_link_count(dir_ / "two.png"), 1u);

  // A device, reached through a link, is written, not replaced.
  fs::create_symlink("/dev/null", dir_ / "null.png");
  EXPECT_EQ(Outcome((dir_ / "null.png").string(), "gone"), "");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "null.png"));

  // A fifo gives its reader the bytes and stays a fifo.
  const fs::path fifo = dir_ / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = Read(fifo); });
  EXPECT_EQ(Outcome(fifo.string(), std::string(200000, 'f')), "");
  reader.join();
  EXPECT_EQ(received, std::string(200000, 'f'));
  EXPECT_TRUE(fs::is_fifo(fifo));

  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"chain.png", "dangling.png", "fifo.png", "l", "loop.png",
                                                     "null.png", "one.png", "r", "two.png"}));
  EXPECT_EQ(Entries(dir_ / "r"), (std::vector<std::string>{"new.png", "real.png"}));
}

// The longest path the system takes, 4095 bytes with a last name of 255,
// is made and replaced: the temporary name never lengthens a path.
TEST_P(AtomicWrite, LongestPathIsMadeAndReplaced) {
  fs::path directory = dir_;
  const std::size_t pathMax = 4095, nameMax = 255;
  while (directory.string().size() + 1 + 200 + 1 + nameMax < pathMax) directory /= std::string(200, 'd');
  const std::size_t left = pathMax - directory.string().size() - 1 - nameMax - 1;
  if (left > 0) directory /= std::string(left, 'e');
  fs::create_directories(directory);
  const std::string target = (directory / (std::string(nameMax - 4, 'n') + ".png")).string();
  ASSERT_EQ(target.size(), pathMax);
  EXPECT_EQ(Outcome(target, "first"), "");
  EXPECT_EQ(Outcome(target, "second"), "");
  EXPECT_EQ(Read(target), "second");
  EXPECT_EQ(Entries(directory), (std::vector<std::string>{std::string(nameMax - 4, 'n') + ".png"}));
}

TEST(TemporaryName, PrefixAndAtMost16BytesLongerThanTheName) {
  for (const std::size_t length : {1u, 2u, 5u, 9u, 10u, 11u, 64u, 239u, 240u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'a');
    const std::string first = TemporaryName(name), second = TemporaryName(name);
    EXPECT_TRUE(first.starts_with(kTemporaryPrefix));
    EXPECT_LE(first.size(), length + 16);
    EXPECT_LE(first.size(), 26u);
    EXPECT_EQ(first.size(), kTemporaryPrefix.size() + std::min<std::size_t>(length + 2, 12));
    EXPECT_EQ(first.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", kTemporaryPrefix.size()),
              std::string::npos);
    if (length >= 5) {
      EXPECT_NE(first, second);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RenderFiles, AtomicWrite,
                         ::testing::Values(UnnamedFiles::kWhereAvailable, UnnamedFiles::kNever),
                         [](const ::testing::TestParamInfo<UnnamedFiles>& param) {
                           return param.param == UnnamedFiles::kNever ? "Named" : "Unnamed";
                         });

// --------------------------------------------------------------- report texts

TEST(FailureText, OneLineFromEachKindOfFailure) {
  EXPECT_EQ(FailureText(ERequestError("Invalid value for \"size\": \"0\"")), "Invalid value for \"size\": \"0\"");
  EXPECT_EQ(FailureText(EFCreateError("Unable to create file \"x\"")), "EFCreateError: Unable to create file \"x\"");
  EXPECT_EQ(FailureText(Exception("The image format is unknown")), "Exception: The image format is unknown");
  EXPECT_EQ(FailureText(EOutOfMemory("two\nlines\r\n")), "EOutOfMemory: two lines  ");
  EXPECT_EQ(FailureText(Exception("tab\there, bell\a, escape\x1b[K, delete\x7f.")),
            "Exception: tab here, bell , escape [K, delete ");
  // A final full stop goes, as no other report has one; an ellipsis stays.
  EXPECT_EQ(FailureText(Exception("The image writer is not registered for this image format.")),
            "Exception: The image writer is not registered for this image format");
  EXPECT_EQ(FailureText(EFCreateError("Unable to create file \"x...\"")), "EFCreateError: Unable to create file \"x...\"");
  EXPECT_EQ(FailureText(std::runtime_error("ends in...")), "ends in...");
  EXPECT_EQ(FailureText(std::bad_alloc()), "out of memory");
  EXPECT_EQ(FailureText(std::runtime_error("plain")), "plain");
}

TEST(ProgressText, Table) {
  struct Case {
    Progress progress;
    std::string line, summary;
  };
  const Case cases[] = {
      {{0, 0, 10, true, 0.0}, "0/10, 0.0 a second", "0 pictures written in 0.00 s (0.0 a second)"},
      {{5, 0, 10, true, 2.0}, "5/10, 2.5 a second, 0:02 left", "5 pictures written in 2.00 s (2.5 a second)"},
      {{1, 1, 1, true, 0.5}, "1/1 (1 failed), 2.0 a second, 0:00 left",
       "0 pictures written in 0.50 s (0.0 a second), 1 failed"},
      {{1, 0, 1, true, 0.25}, "1/1, 4.0 a second, 0:00 left", "1 picture written in 0.25 s (4.0 a second)"},
      {{100, 3, 100000, true, 10.0}, "100/100000 (3 failed), 10.0 a second, 166:30 left",
       "97 pictures written in 10.00 s (9.7 a second), 3 failed"},
      {{3, 0, 1000, true, 1.0}, "3/1000, 3.0 a second, 5:33 left", "3 pictures written in 1.00 s (3.0 a second)"},
      {{7, 0, 40, false, 1.0}, "7 of at least 40, 7.0 a second", "7 pictures written in 1.00 s (7.0 a second)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressText(c.progress), c.line);
    EXPECT_EQ(SummaryText(c.progress), c.summary);
  }
}

}  // namespace
}  // namespace fenvista::render
