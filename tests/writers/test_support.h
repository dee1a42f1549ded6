// Shared by the writer tests: a diagram-like test picture and decoding of
// written files by readers that are not part of fenvista.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "raster/raster.h"

namespace fenvista::writers_test {

// size × size, opaque: white ground, a black frame, an 8 × 8 board whose
// dark squares are hatched with thin black diagonals, a grey ramp (many
// colours, as an anti-aliased diagram has), and a red "F" on a blue panel
// with a green dot in the lower right, so that channel swaps, mirror images
// and upside-down rows all show. Pixel (0, 0) is orange.
TBGRABitmap DiagramLikeImage(std::int32_t size);

struct Decoded {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string mode;  // "RGB", "RGBA" or "L"
  std::vector<std::uint8_t> pixels;
  int Channels() const { return mode == "RGBA" ? 4 : mode == "RGB" ? 3 : 1; }
};

// Decodes file with reader ("pil", "xpmtoppm", "pcxtoppm", "pngtopnm", "dwebp", "avifdec"; see
// read_image.py). nullopt with a reason in *skip when the reader is not
// installed; a reader that refuses the file fails the calling test.
std::optional<Decoded> ReadWith(const std::string& reader, const std::filesystem::path& file, std::string* skip);

// A fresh empty directory, removed with its contents on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file);

}  // namespace fenvista::writers_test
