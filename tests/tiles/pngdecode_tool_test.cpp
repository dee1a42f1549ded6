// fenvista-pngdecode, run as a program, and its SHA-256.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "png_builder.h"
#include "tools/pngdecode/sha256.h"

namespace {

namespace fs = std::filesystem;
using pngtest::Bytes;

// Checks the hash code against fixed digests, then runs the decoder program through a shell and
// compares its exit status and standard output. Hex hashes a string in one call and also supplies
// the hash expected in the program's output, so the tool test depends on the digest test holding.
// RunTool passes bytes through a temporary file that exists just for that run.
std::string Hex(const std::string& text) {
  return fenvista::Sha256Hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Lengths around the padding boundaries.
  EXPECT_EQ(Hex(std::string(55, 'x')), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072");
  // 55 bytes, the 0x80 marker and the 8-byte length fill one 64-byte block exactly; at 56 the
  // length spills into a second. 119 is 64 + 55, the same limit one block later.
  EXPECT_EQ(Hex(std::string(56, 'x')), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e");
  EXPECT_EQ(Hex(std::string(64, 'x')), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c");
  EXPECT_EQ(Hex(std::string(119, 'x')), "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c");
  // Fed in uneven pieces, the digest is the one of the whole.
  fenvista::Sha256 pieces;
  const std::string text(200, 'q');
  // Pieces start at 0, 1, 4, 11, 26, 57 and 120. The one from 57 crosses the block edge at 64, and
  // the last is cut from 127 to 80 bytes.
  for (std::size_t at = 0, step = 1; at < text.size(); at += step, step = step * 2 + 1)
    pieces.Update({reinterpret_cast<const std::uint8_t*>(text.data()) + at, std::min(step, text.size() - at)});
  std::string joined;
  for (std::uint8_t b : pieces.Finish()) {
    static constexpr char kHex[] = "0123456789abcdef";
    joined += kHex[b >> 4];
    joined += kHex[b & 15];
  }
  EXPECT_EQ(joined, Hex(text));
}

struct ToolRun {
  // The program's exit code, or -1 if it could not be started or did not exit normally.
  int status;
  std::string out;
};

ToolRun RunTool(const Bytes& file) {
  const fs::path path = fs::temp_directory_path() / ("fenvista-pngdecode-test-" + std::to_string(::getpid()) + ".png");
  {
    // The inner block closes the stream, so the bytes are on file before the program opens it.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  const std::string command = std::string(FENVISTA_BINARY_DIR) + "/fenvista-pngdecode '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ToolRun run{-1, ""};
  if (pipe != nullptr) {
    std::array<char, 256> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    // The output is read to its end first; pclose then waits for the program, so the file can be
    // removed afterwards.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::remove(path);
  return run;
}

TEST(PngDecodeTool, PrintsSizeAndRasterHashOrTheFailure) {
  // 2 × 1 RGBA: pixel (1, 2, 3, 4) and a transparent one that must hash as zeros.
  const Bytes png = pngtest::Png({pngtest::Ihdr(2, 1, 8, 6),
                                  pngtest::Chunk("IDAT", pngtest::Zlib({0, 1, 2, 3, 4, 9, 9, 9, 0})),
                                  pngtest::Chunk("IEND")});
  // The raster is hashed in blue, green, red, alpha order, so (1, 2, 3, 4) becomes 3, 2, 1, 4.
  const std::string raster = {3, 2, 1, 4, 0, 0, 0, 0};
  const ToolRun ok = RunTool(png);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "2x1 " + Hex(raster) + "\n");

  const ToolRun missing = RunTool(pngtest::Png({pngtest::Ihdr(2, 1, 8, 6), pngtest::Chunk("IEND")}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "PNGImageException: Missing image data\n");

  const ToolRun unknown = RunTool({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "Exception: The image format is unknown.\n");
}

}  // namespace
