#include "tests/writers/test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fenvista::writers_test {
namespace {

void FillRect(TBGRABitmap& image, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, TBGRAPixel colour) {
  for (std::int32_t y = std::max(y0, 0); y < std::min(y1, image.Height()); ++y) {
    for (std::int32_t x = std::max(x0, 0); x < std::min(x1, image.Width()); ++x) image.SetPixel(x, y, colour);
  }
}

constexpr TBGRAPixel Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return TBGRAPixel{b, g, r, 255}; }

}  // namespace

TBGRABitmap DiagramLikeImage(std::int32_t size) {
  TBGRABitmap image = NewFilledImage(size, size, kOpaqueWhite);
  const TBGRAPixel black = Rgb(0, 0, 0);
  // Frame: a stroke one twentieth of the side thick (at least 1 pixel).
  const std::int32_t margin = size / 10;
  const std::int32_t stroke = std::max(1, size / 40);
  FillRect(image, margin, margin, size - margin, margin + stroke, black);
  FillRect(image, margin, size - margin - stroke, size - margin, size - margin, black);
  FillRect(image, margin, margin, margin + stroke, size - margin, black);
  FillRect(image, size - margin - stroke, margin, size - margin, size - margin, black);
  // Board: hatched dark squares.
  const std::int32_t board = size - 2 * margin;
  for (std::int32_t y = margin; y < size - margin; ++y) {
    for (std::int32_t x = margin; x < size - margin; ++x) {
      const std::int32_t file = (x - margin) * 8 / std::max(board, 1);
      const std::int32_t rank = (y - margin) * 8 / std::max(board, 1);
      if ((file + rank) % 2 == 1 && (x + y) % 5 == 0) image.SetPixel(x, y, black);
    }
  }
  // Grey ramp along the bottom margin.
  for (std::int32_t y = size - margin + 1; y < size; ++y) {
    for (std::int32_t x = 0; x < size; ++x) {
      const auto grey = static_cast<std::uint8_t>(size > 1 ? x * 255 / (size - 1) : 0);
      image.SetPixel(x, y, Rgb(grey, grey, grey));
    }
  }
  // Red "F" on a blue panel in the upper left, a green dot lower right.
  const std::int32_t u = std::max(1, size / 20);
  FillRect(image, 2 * u, 2 * u, 8 * u, 10 * u, Rgb(20, 40, 230));
  FillRect(image, 3 * u, 3 * u, 4 * u, 9 * u, Rgb(230, 20, 30));
  FillRect(image, 4 * u, 3 * u, 7 * u, 4 * u, Rgb(230, 20, 30));
  FillRect(image, 4 * u, 5 * u, 6 * u, 6 * u, Rgb(230, 20, 30));
  FillRect(image, 14 * u, 14 * u, 16 * u, 16 * u, Rgb(30, 190, 60));
  image.SetPixel(0, 0, Rgb(250, 140, 10));
  return image;
}

std::optional<Decoded> ReadWith(const std::string& reader, const std::filesystem::path& file, std::string* skip) {
  const std::filesystem::path script = std::filesystem::path(FENVISTA_SOURCE_DIR) / "tests/writers/read_image.py";
  const char* python = "/usr/bin/python3";
  if (access(python, X_OK) != 0) {
    *skip = "no /usr/bin/python3 to run the reader";
    return std::nullopt;
  }
  const std::filesystem::path out = file.string() + ".decoded";
  const std::string command = std::string(python) + " '" + script.string() + "' " + reader + " '" + file.string() +
                              "' '" + out.string() + "'";
  const int status = std::system(command.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    *skip = "reader " + reader + " (or Pillow) is not installed";
    return std::nullopt;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reader << " refused " << file;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Decoded{};
  const std::vector<std::uint8_t> bytes = ReadFileBytes(out);
  Decoded decoded;
  const auto newline = std::find(bytes.begin(), bytes.end(), '\n');
  std::istringstream head(std::string(bytes.begin(), newline));
  head >> decoded.width >> decoded.height >> decoded.mode;
  if (newline != bytes.end()) decoded.pixels.assign(newline + 1, bytes.end());
  return decoded;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fenvista-writers-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fenvista::writers_test
