// SaveImageFile: the format chosen by the extension, what each outcome does
// to the file system, and the failures of file creation and writing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "png_probe.h"
#include "raster/file_output.h"
#include "raster/raster.h"
#include "raster/writers/format_table.h"
#include "raster/writers/writers.h"

namespace fenvista {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadFileBytes;

// The expected messages are compared character for character, so a change of wording in the
// library has to be repeated here.
const std::string kUnknown = "The image format is unknown";
const std::string kNoWriter = "The image writer is not registered for this image format.";
const std::string kOpenRaster =
    "You need to call BGRAOpenRaster.RegisterOpenRasterFormat to write with this image format.";
const std::string kPhoxo = "You need to call BGRAPhoxo.RegisterPhoxoFormat to write with this image format.";
const std::string kXpmTooBig = "Image is too big to be saved as XPM";
// Planted under the target name before a save. Reading it back unchanged shows that a refused save
// did not even truncate the older file.
const std::string kSentinel = "an older file that must survive\n";

// Turns a save into a comparable value: both strings stay empty on success, and a failure carries
// the exception's class name and text.
struct Outcome {
  std::string className;  // empty: no failure
  std::string message;
};

// Catches only the library's Exception. Anything else escapes and fails the running test instead
// of passing for an outcome.
Outcome Save(const TBGRABitmap& image, const std::string& name) {
  try {
    SaveImageFile(image, name);
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message()};
  }
  return {};
}

// Alpha is 255 throughout, so the saved file can be compared with EncodePng(image, false). The one
// odd pixel sits in the last column of the last row (2, 1), so a picture cut short or flipped
// would not match.
TBGRABitmap SmallOpaqueImage() {
  TBGRABitmap image = NewFilledImage(3, 2, TBGRAPixel{10, 20, 30, 255});
  image.SetPixel(2, 1, TBGRAPixel{200, 100, 50, 255});
  return image;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on to save over it.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs each test in a fresh empty directory of its own.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fenvista-save-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs the string's own writable buffer;
    // pattern holds the real directory name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previous_ = fs::current_path();
    // The tests pass bare relative names, which resolve here. The working directory belongs to the
    // whole process, so tests of this fixture cannot share a process in parallel threads.
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before deleting it, so that the process is not left with a working
    // directory that no longer exists.
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  // Every entry below the directory (files, links, directories), relative.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      names.push_back(fs::relative(entry.path(), dir_).string());
    }
    // Directory iteration has no defined order; sorting lets two listings be compared with ==.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  fs::path previous_;
};

struct ExtensionCase {
  std::string name;
  std::string parentDir;  // made before the call, when not empty
  std::string className;  // empty: a PNG is written
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExtensionCase. Failures then show the file name rather than a dump of the struct's bytes.
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class ExtensionTable : public InTempDir, public ::testing::WithParamInterface<ExtensionCase> {};

// Runs each name twice, first with nothing there and then over the sentinel, and compares
// directory listings from before and after. A stray temporary file or a half-made target would
// show up as an extra entry.
TEST_P(ExtensionTable, FormatAndFileEffect) {
  const ExtensionCase& c = GetParam();
  const TBGRABitmap image = SmallOpaqueImage();
  const Bytes png = writers::EncodePng(image, false);
  for (const bool preexisting : {false, true}) {
    SCOPED_TRACE(preexisting ? "over an existing file" : "no file before");
    // Clears what the first pass wrote, so that the second starts from the same empty directory.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    if (!c.parentDir.empty()) fs::create_directory(c.parentDir);
    // Taken after the parent directory is made, so that "out" counts as already there and only
    // "out/board.png" is new.
    std::vector<std::string> before = Entries();
    if (preexisting) {
      // An empty name cannot hold an older file, so this case has only the first pass.
      if (c.name.empty()) continue;
      WriteText(c.name, kSentinel);
      before = Entries();
    }

    const Outcome outcome = Save(image, c.name);
    EXPECT_EQ(outcome.className, c.className);
    EXPECT_EQ(outcome.message, c.message);

    if (c.className.empty()) {
      std::vector<std::string> expected = before;
      // Over an existing file the listing must not change at all. Without one, exactly the
      // requested name is added, spelled as given: "board\png" is a single file name to a POSIX
      // file system.
      if (!preexisting) expected.push_back(c.name);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Entries(), expected);
      EXPECT_EQ(ReadFileBytes(c.name), png) << "the file holds exactly the plain PNG";
    } else {
      EXPECT_EQ(Entries(), before) << "a refused format creates nothing";
      if (preexisting) {
        EXPECT_EQ(ReadText(c.name), kSentinel);
      }
    }
  }
}

// Two kinds of refusal are kept apart: an extension that is not recognised, and a recognised one
// with no writer available, where .ora and .oxo have messages of their own. Dots in a directory
// name do not count, so "maps.png/board" is unknown, while ".ora" is all extension.
INSTANTIATE_TEST_SUITE_P(
    SaveImageFile, ExtensionTable,
    ::testing::Values(
        ExtensionCase{"Board.PNG", "", "", ""},
        ExtensionCase{"board.Png", "", "", ""},
        ExtensionCase{"board.apng", "", "", ""},
        ExtensionCase{"archive.tar.png", "", "", ""},
        ExtensionCase{"png", "", "", ""},  // no dot: the whole name is the extension
        ExtensionCase{"out/board.png", "out", "", ""},
        ExtensionCase{"board\\png", "", "", ""},  // the backslash separates: component "png"
        ExtensionCase{"diagram", "", "Exception", kUnknown},
        ExtensionCase{"maps.old/board", "maps.old", "Exception", kUnknown},
        ExtensionCase{"maps.png/board", "maps.png", "Exception", kUnknown},
        ExtensionCase{"maps\\board", "", "Exception", kUnknown},
        ExtensionCase{"board.", "", "Exception", kUnknown},
        ExtensionCase{"board.xyz", "", "Exception", kUnknown},
        ExtensionCase{"board.png.bak", "", "Exception", kUnknown},
        ExtensionCase{"", "", "Exception", kUnknown},
        ExtensionCase{"board.gif", "", "Exception", kNoWriter},
        ExtensionCase{"board.SVG", "", "Exception", kNoWriter},
        ExtensionCase{"board.psd", "", "Exception", kNoWriter},
        ExtensionCase{".ora", "", "Exception", kOpenRaster},
        ExtensionCase{"Board.OXO", "", "Exception", kPhoxo}));

TEST(ExtensionOf, LastComponentLastDotAsciiLowerCase) {
  struct Case {
    std::string name, extension;
  };
  const Case cases[] = {
      {"a/b.c/D.PnG", ".png"}, {"a\\b.c\\JPG", ".jpg"}, {"x.tar.GZ", ".gz"}, {"dir.d/", "."},
      {"name.", "."},          {".hidden", ".hidden"},  {"\xC3\x89.P\xC3\x89", ".p\xC3\x89"},
  };
  // The result starts with a dot even when the name has none: the last component of "a\b.c\JPG" is
  // "JPG", giving ".jpg". An empty last component, as in "dir.d/", gives ".". Bytes outside ASCII
  // keep their value.
  for (const Case& c : cases) EXPECT_EQ(writers::ExtensionOf(c.name), c.extension) << c.name;
}

using SaveFiles = InTempDir;

TEST_F(SaveFiles, ExistingLongerFileIsTruncatedAndReplaced) {
  // Far longer than the PNG of a 3 x 2 picture, so a save that failed to truncate would leave a
  // tail of x and break the comparison.
  WriteText("image.png", std::string(100000, 'x'));
  const TBGRABitmap image = SmallOpaqueImage();
  ASSERT_EQ(Save(image, "image.png").className, "");
  EXPECT_EQ(ReadFileBytes("image.png"), writers::EncodePng(image, false));
}

TEST_F(SaveFiles, XpmPixelLimitIsCheckedBeforeAnythingIsTouched) {
  struct Case {
    std::int32_t width, height;
    bool tooBig;
  };
  // The limit is on the product, not on either side: 182 x 182 = 33124 and 32769 x 1 are refused,
  // while 181 x 181 = 32761 and both shapes of exactly 32768 pass.
  const Case cases[] = {{182, 182, true}, {32769, 1, true}, {181, 181, false}, {128, 256, false}, {1, 32768, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // Planted anew in each round, because an accepted save replaces it.
    WriteText("board.xpm", kSentinel);
    const Outcome outcome = Save(NewFilledImage(c.width, c.height, kOpaqueWhite), "board.xpm");
    if (c.tooBig) {
      EXPECT_EQ(outcome.className, "Exception");
      EXPECT_EQ(outcome.message, kXpmTooBig);
      EXPECT_EQ(ReadText("board.xpm"), kSentinel);
    } else {
      EXPECT_EQ(outcome.className, "") << outcome.message;
      const std::string text = ReadText("board.xpm");
      EXPECT_EQ(text.rfind("/* XPM */\n", 0), 0u) << "the older file is replaced by the picture";
    }
  }
}

TEST_F(SaveFiles, UncreatableFileFailsWithTheName) {
  fs::create_directory("taken.png");  // a directory of that name
  // Two names lack their parent directory and one is itself a directory. The final listing shows
  // that no missing parent was created on the way.
  for (const std::string name : {"missing/board.png", "taken.png", "missing/deeper/x.apng"}) {
    const Outcome outcome = Save(SmallOpaqueImage(), name);
    EXPECT_EQ(outcome.className, "EFCreateError") << name;
    EXPECT_EQ(outcome.message, "Unable to create file \"" + name + "\"");
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"taken.png"});
}

TEST_F(SaveFiles, FullDeviceFailsWithWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Opening the device through the link succeeds and only writing fails, which separates
  // EWriteError from EFCreateError. The link's own name supplies the .png extension.
  fs::create_symlink("/dev/full", "x.png");
  const Outcome outcome = Save(SmallOpaqueImage(), "x.png");
  EXPECT_EQ(outcome.className, "EWriteError");
  EXPECT_EQ(outcome.message, "Stream write error");
}

// SaveDrawnImageFile: drawn once, told of only under a PNG name, the file
// and every failure as SaveImageFile's of the same picture (a refused
// format, an uncreatable name, a full device), an older file replaced
// whole, and a failure of the drawing passed on as it is, with no file
// made.
TEST_F(SaveFiles, ADrawnPictureIsSavedAsSaveImageFileSavesIt) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", "full.png");
  fs::create_directory("taken.png");
  TBGRABitmap picture = NewFilledImage(90, 60, TBGRAPixel{10, 20, 30, 255});
  // One odd pixel per row, moving 7 columns each time and wrapping at 90: row 12 has it at 84, row
  // 13 at 1. Since 7 and 90 share no factor, no two of the 60 rows are alike, so lost or swapped
  // rows change the file.
  for (std::int32_t y = 0; y < 60; ++y) picture.SetPixel((y * 7) % 90, y, TBGRAPixel{200, 100, 50, 255});
  const auto saved = [](const std::function<void()>& save) -> Outcome {
    try {
      save();
    } catch (const Exception& e) {
      return {e.ClassName(), e.Message()};
    }
    return {};
  };
  for (const std::string name : {"board.png", "board.APNG", "board.bmp", "board.jpg", "board.gif", "board.xyz",
                                 "missing/board.png", "taken.png", "full.png"}) {
    SCOPED_TRACE(name);
    // Decided by the name alone: the uncreatable names and the full device count as PNG too, since
    // the drawing is told of rows before those failures are reported.
    const bool png = name != "board.bmp" && name != "board.jpg" && name != "board.gif" && name != "board.xyz";
    const bool written = name.rfind("board.", 0) == 0 && name != "board.gif" && name != "board.xyz";
    // SaveImageFile runs first under the same name and supplies the expected outcome and bytes.
    const Outcome want = saved([&] { SaveImageFile(picture, name); });
    const Bytes wantBytes = written ? ReadFileBytes(name) : Bytes{};
    // An older, longer file of the name is replaced whole.
    if (written) WriteText(name, std::string(100000, 'x'));
    int draws = 0;
    const Outcome got = saved([&] {
      SaveDrawnImageFile(name, [&](const RowsFinal& rowsFinal) {
        ++draws;
        EXPECT_EQ(static_cast<bool>(rowsFinal), png) << "told of rows under a name that is no PNG's";
        TBGRABitmap drawn = picture.Clone();
        if (rowsFinal) {
          // Running totals of finished rows, ending at the full height of 60. The clone is already
          // complete, so none of the announced rows changes afterwards.
          for (const std::int32_t rows : {20, 40, 60}) rowsFinal(drawn, rows);
        }
        return drawn;
      });
    });
    // Holds for refused formats and uncreatable names as well: the picture is drawn once even when
    // no file can result.
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(got.className, want.className);
    EXPECT_EQ(got.message, want.message);
    if (written) {
      EXPECT_EQ(ReadFileBytes(name), wantBytes);
      fs::remove(name);
    }
  }
  const Outcome failed = saved([] {
    SaveDrawnImageFile("drawn.png", [](const RowsFinal& rowsFinal) -> TBGRABitmap {
      TBGRABitmap half = NewFilledImage(10, 10, kOpaqueWhite);
      // Half of the 10 rows are announced before the throw, so the failure arrives when encoding
      // may already have begun; still no file may appear.
      rowsFinal(half, 5);
      throw EOutOfMemory("Out of memory");
    });
  });
  EXPECT_EQ(failed.className, "EOutOfMemory");
  EXPECT_EQ(failed.message, "Out of memory");
  EXPECT_FALSE(fs::exists("drawn.png"));
}

TEST_F(SaveFiles, SeamWritesExactBytesAndEmptyContent) {
  // Zero bytes and line-end bytes would be lost or altered by string handling or text-mode output.
  const Bytes bytes{0x00, 0xFF, 0x0A, 0x0D, 0x1A, 0x00};
  WriteText("data.bin", kSentinel);
  WriteWholeFile("data.bin", bytes);
  EXPECT_EQ(ReadFileBytes("data.bin"), bytes);
  // Empty content must still truncate: the six bytes written before have to go.
  WriteWholeFile("data.bin", {});
  EXPECT_EQ(fs::file_size("data.bin"), 0u);
}

TEST_F(SaveFiles, NewFileIsReadWriteForAllLessTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    const mode_t previous = umask(mask);
    // A separate name for each mask, because an existing file would keep the mode it was created
    // with.
    const std::string name = "mode" + std::to_string(mask) + ".png";
    const Outcome outcome = Save(SmallOpaqueImage(), name);
    // The umask is process-wide, so it is put back before any assertion can leave the test.
    umask(previous);
    ASSERT_EQ(outcome.className, "");
    struct stat info {};
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    // For example, mask 022 gives 0666 & ~022 = 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << name;
  }
}

TEST_F(SaveFiles, TranslucentImageSwitchesOnAlphaAnalysis) {
  TBGRABitmap image = NewFilledImage(2, 2, kOpaqueWhite);
  image.SetPixel(1, 0, TBGRAPixel{1, 2, 3, 128});
  ASSERT_EQ(Save(image, "alpha.png").className, "");
  const testing::PngPicture picture = testing::DecodePng(ReadFileBytes("alpha.png"));
  EXPECT_EQ(picture.colourType, 6);
  // The pixel is given as blue, green, red, alpha but PNG stores red first, so {1, 2, 3, 128} at
  // (1, 0) is read back as 3, 2, 1, 128 in second place. Colour type 6 is truecolour with alpha.
  EXPECT_EQ(picture.samples, (Bytes{255, 255, 255, 255, 3, 2, 1, 128, 255, 255, 255, 255, 255, 255, 255, 255}));
}

}  // namespace
}  // namespace fenvista
