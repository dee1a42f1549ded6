// Runs of the built program: console bytes, standard error, exit status and
// whether the output file appears.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "expected_text.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(FENVISTA_BINARY_DIR) + "/fenvista";

const std::string kHelp = fenvista::testing::kExpectedHelp;
const std::string kBanner = fenvista::testing::kExpectedBanner;
const std::string kFontWarning = "Possible values for the font parameter: adventurer, montreal\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram)) GTEST_SKIP() << "the program is not built: " << kProgram;
    char pattern[] = "/tmp/fenvista-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs the program in the test's own folder.
  Outcome Run(const std::vector<std::string>& arguments) {
    const fs::path outPath = dir_ / ".stdout";
    const fs::path errPath = dir_ / ".stderr";
    std::vector<char*> argv;
    std::string name = "fenvista";
    argv.push_back(name.data());
    std::vector<std::string> copies(arguments);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir_.c_str()) != 0) _exit(127);
      execv(kProgram.c_str(), argv.data());
      _exit(127);
    }
    Outcome outcome;
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
    outcome.out = ReadFile(outPath);
    outcome.err = ReadFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return outcome;
  }

  // Names of the files the run left in the folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

std::string MaskLocation(const std::string& out) {
  static const std::regex location("Exception at [0-9A-F]{16}: ");
  return std::regex_replace(out, location, "Exception at <location>: ");
}

// The drawing runs need the built-in montreal tiles in the program.
bool MontrealTilesBuiltIn() {
  const fs::path folder = fs::path(FENVISTA_SOURCE_DIR) / "tiles" / "montreal";
  if (!fs::is_directory(folder)) return false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") return true;
  }
  return false;
}

bool IsPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST_F(ProgramRun, HelpPathsExitZeroAndWriteNothing) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"-h"}, {"--help"}, {"-s", "abc", "-h"}}) {
    const Outcome run = Run(arguments);
    EXPECT_EQ(run.out, kBanner + kHelp);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(ProgramRun, OptionErrorExitsTwoWithTheErrorThenHelp) {
  const Outcome run = Run({"-p", "8/8/8/8/8/8/8/8", "-z"});
  EXPECT_EQ(run.out, kBanner + "Invalid option at position 3: \"z\"\n" + kHelp);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Files().empty());
}

TEST_F(ProgramRun, BadSizeExitsOneWithTheReportOnly) {
  const Outcome run = Run({"-s", "abc", "-f", "nope"});
  EXPECT_EQ(MaskLocation(run.out),
            kBanner + "Exception at <location>: EConvertError:\n\"abc\" is an invalid integer.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Files().empty());
}

TEST_F(ProgramRun, SizeBelowOneLeavesAnExistingFileAlone) {
  std::ofstream(dir_ / "keep.png") << "untouched";
  for (const std::string size : {"0", "-0", "-5", "2147483648"}) {
    const Outcome run = Run({"-o", "keep.png", "--size=" + size});
    EXPECT_EQ(MaskLocation(run.out), kBanner + "Exception at <location>: Exception:\nInvalid size \"" + size +
                                         "\": the size must be at least 1.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
  EXPECT_EQ(ReadFile(dir_ / "keep.png"), "untouched");
  EXPECT_EQ(Files(), std::vector<std::string>{"keep.png"});
}

TEST_F(ProgramRun, DiagramRunWritesTheFileAndOnlyTheBanner) {
  if (!MontrealTilesBuiltIn()) GTEST_SKIP() << "no montreal tiles in tiles/montreal to draw with";
  const Outcome run = Run({"-p", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", "-s", "40"});
  EXPECT_EQ(run.out, kBanner);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Files(), std::vector<std::string>{"image.png"});
  EXPECT_TRUE(IsPng(ReadFile(dir_ / "image.png")));
}

TEST_F(ProgramRun, FontWarningStillDrawsAndExitsZero) {
  if (!MontrealTilesBuiltIn()) GTEST_SKIP() << "no montreal tiles in tiles/montreal to draw with";
  const Outcome run = Run({"-f", "Montreal", "-s", "20", "-o", "w.png", "board.png"});
  EXPECT_EQ(run.out, kBanner + kFontWarning);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Files(), std::vector<std::string>{"w.png"});
  EXPECT_TRUE(IsPng(ReadFile(dir_ / "w.png")));
}

TEST_F(ProgramRun, SaveFailureExitsOneWithAReport) {
  const Outcome run = Run({"-s", "20", "-o", "missing-folder/x.png"});
  const std::regex report("fenvista 0\\.2\\.2\nException at [0-9A-F]{16}: [A-Za-z]+:\n[^\n]*\n");
  EXPECT_TRUE(std::regex_match(run.out, report)) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Files().empty());
}

}  // namespace
