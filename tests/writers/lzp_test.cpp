// LazPaint output against the public format note: its worked example and
// encoding examples byte for byte, and round trips through a reader written
// from the note (lzp_decoder.cpp).
#include <gtest/gtest.h>

#include "raster/raster.h"
#include "raster/writers/writers.h"
#include "tests/writers/lzp_decoder.h"
#include "tests/writers/test_support.h"

namespace fenvista::writers_test {
namespace {

using writers::Bytes;

Bytes Hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes Repeat(std::size_t n, std::uint8_t v) { return Bytes(n, v); }
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(LzpWriter, WorkedExampleTwoByTwoIsThe91ByteFile) {
  TBGRABitmap image = NewFilledImage(2, 2, kOpaqueWhite);
  image.SetPixel(1, 0, TBGRAPixel{0, 0, 0, 255});
  image.SetPixel(0, 1, TBGRAPixel{0, 0, 0, 255});
  const Bytes expected = Hex(
      "4c617a5061696e74000000003000000002000000020000000100000030000000"
      "0000000002000000000000000000000002000000020000000000000008060000"
      "0084ff0000ffe00600000084ff0000ffe00600000084ff0000ffe0");
  ASSERT_EQ(expected.size(), 91u);
  EXPECT_EQ(writers::EncodeLzp(image), expected);

  std::string error;
  const std::optional<TBGRABitmap> back = DecodeLzpFile(expected, &error);
  ASSERT_TRUE(back.has_value()) << error;
  const Bytes pixels(reinterpret_cast<const std::uint8_t*>(back->Data()),
                     reinterpret_cast<const std::uint8_t*>(back->Data()) + 16);
  EXPECT_EQ(pixels, Hex("FFFFFFFF 000000FF 000000FF FFFFFFFF"));
}

TEST(LzpWriter, EmptyPictureHasThreeEmptyStreams) {
  const Bytes file = writers::EncodeLzp(TBGRABitmap());
  ASSERT_EQ(file.size(), 61u + 3 * 5);
  EXPECT_EQ(Bytes(file.begin() + 61, file.end()), Hex("01000000E0 01000000E0 01000000E0"));
}

struct StreamExample {
  const char* name;
  Bytes channel;
  Bytes instructions;
};

TEST(LzpWriter, StreamsFollowTheGreedyEncoding) {
  const StreamExample examples[] = {
      // The encoding examples of the format note.
      {"dump of 4", Hex("FF 00 00 FF"), Hex("84 FF 00 00 FF E0")},
      {"run, dump, run", Join({Repeat(70, 0xFF), Hex("00 00 12"), Repeat(3, 0xFF)}), Hex("40 06 FF 83 00 00 12 03 FF E0")},
      {"1000 zeros", Repeat(1000, 0x00), Hex("00 03 E8 00 E0")},
      {"single byte", Hex("42"), Hex("01 42 E0")},
      {"run over 65535", Repeat(70000, 0x07), Hex("00 FF FF 07 00 11 71 07 E0")},
      {"empty", {}, Hex("E0")},
      // Boundaries of the instruction ranges.
      {"run of 63", Repeat(63, 0x05), Hex("3F 05 E0")},
      {"run of 64", Repeat(64, 0x05), Hex("40 00 05 E0")},
      {"run of 319", Repeat(319, 0x05), Hex("40 FF 05 E0")},
      {"run of 320", Repeat(320, 0x05), Hex("00 01 40 05 E0")},
      {"pair stays literal", Hex("01 01 02"), Hex("83 01 01 02 E0")},
  };
  for (const StreamExample& example : examples) {
    EXPECT_EQ(writers::EncodeLzpStream(example.channel), example.instructions) << example.name;
  }
}

TEST(LzpWriter, LongLiteralStretchesSplitIntoCopiesOf319) {
  Bytes noise(700);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
  const Bytes stream = writers::EncodeLzpStream(noise);
  // 319 + 319 + 62 literals: 81 FF <319>, 81 FF <319>, BE <62>, E0.
  ASSERT_EQ(stream.size(), 2 + 319 + 2 + 319 + 1 + 62 + 1);
  EXPECT_EQ(stream[0], 0x81);
  EXPECT_EQ(stream[1], 0xFF);
  EXPECT_EQ(stream[321], 0x81);
  EXPECT_EQ(stream[642], 0x80 + 62);
  std::string error;
  EXPECT_EQ(DecodeLzpStream(stream, &error), std::optional<Bytes>(noise)) << error;
}

// The reader must itself follow the note, or the round trips prove nothing:
// its examples of the instructions the writer never uses.
TEST(LzpReader, DecodesTheNotesPackedExamples) {
  const std::pair<const char*, const char*> examples[] = {
      {"42 FF 01 02 03 04 55 01 02 03 04 E0",
       "01 01 01 01 02 02 02 02 03 03 03 03 04 04 04 04 01 01 02 02 03 03 04 04"},
      {"C3 20 AB E0", "20 22 25"},
      {"D0 00 99 99 99 99 99 99 99 90 E0", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
      {"E2 99 E0", "81 82"},
      {"61 72 FF E0", "00 00 FF FF FF"},
  };
  for (const auto& [instructions, bytes] : examples) {
    std::string error;
    EXPECT_EQ(DecodeLzpStream(Hex(instructions), &error), std::optional<Bytes>(Hex(bytes))) << instructions << error;
  }
  std::string error;
  EXPECT_FALSE(DecodeLzpStream(Hex("C1 E0"), &error).has_value());
  EXPECT_FALSE(DecodeLzpStream(Hex("80 05 E0"), &error).has_value());
  EXPECT_FALSE(DecodeLzpStream(Hex("84 01 02"), &error).has_value());
}

TEST(LzpWriter, LargePicturesRoundTripThroughTheNotesReader) {
  for (std::int32_t size : {181, 400, 700}) {
    const TBGRABitmap image = DiagramLikeImage(size);
    const Bytes file = writers::EncodeLzp(image);
    std::string error;
    const std::optional<TBGRABitmap> back = DecodeLzpFile(file, &error);
    ASSERT_TRUE(back.has_value()) << size << ": " << error;
    ASSERT_EQ(back->Width(), size);
    ASSERT_EQ(back->Height(), size);
    EXPECT_TRUE(std::equal(image.Data(), image.Data() + image.PixelCount(), back->Data())) << size;
  }
}

}  // namespace
}  // namespace fenvista::writers_test
