// CellReduction: ScaleFine done one cell at a time must give the blocks of
// ScaleFine on the whole image, wherever it claims to apply.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "raster/raster.h"
#include "tests/raster/test_images.h"

namespace fenvista {
namespace {

// The cell (i, j) of a picture made of cell × cell cells.
TBGRABitmap CellOf(const TBGRABitmap& image, std::int32_t cell, std::int32_t i, std::int32_t j) {
  TBGRABitmap out;
  out.SetSize(cell, cell);
  for (std::int32_t y = 0; y < cell; ++y) {
    std::memcpy(out.Row(y), image.Row(j * cell + y) + i * cell, static_cast<std::size_t>(cell) * sizeof(TBGRAPixel));
  }
  return out;
}

// Every block of the cell-wise reduction to size against ScaleFine of the
// whole: the first differing pixel, or "".
std::string CheckSize(const TBGRABitmap& image, std::int32_t cell, std::int32_t cells, std::int32_t size) {
  const std::optional<CellReduction> reduction = CellReduction::For(cell, cells, size);
  if (!reduction) return "no cell-wise form";
  const std::int32_t m = reduction->BlockSize();
  if (m * cells != size) return "block size " + std::to_string(m);
  const TBGRABitmap whole = ScaleFine(image, size, size);
  TBGRABitmap block;
  for (std::int32_t j = 0; j < cells; ++j)
    for (std::int32_t i = 0; i < cells; ++i) {
      reduction->ReduceCell(CellOf(image, cell, i, j), block);
      if (block.Width() != m || block.Height() != m) return "block of " + std::to_string(block.Width());
      for (std::int32_t y = 0; y < m; ++y)
        for (std::int32_t x = 0; x < m; ++x)
          if (!(block.GetPixel(x, y) == whole.GetPixel(i * m + x, j * m + y))) {
            return "cell (" + std::to_string(i) + ", " + std::to_string(j) + "), pixel (" + std::to_string(x) + ", " +
                   std::to_string(y) + ")";
          }
    }
  return "";
}

// CheckSize at every size the cell-wise form exists for; returns how many
// there are.
int CheckAllSizes(const TBGRABitmap& image, std::int32_t cell, std::int32_t cells) {
  int applicable = 0;
  for (std::int32_t size = 1; size <= cell * cells; ++size) {
    if (!CellReduction::For(cell, cells, size)) continue;
    ++applicable;
    EXPECT_EQ(CheckSize(image, cell, cells, size), "") << "size " << size;
  }
  return applicable;
}

TEST(CellReduction, WholeFactorsAndTheSameSizeApply) {
  for (std::int32_t size : {10, 20, 40, 50, 80, 100, 200, 250, 400, 500, 1000, 2000}) {
    const auto r = CellReduction::For(200, 10, size);
    ASSERT_TRUE(r.has_value()) << size;
    EXPECT_EQ(r->BlockSize(), size / 10);
  }
}

TEST(CellReduction, RefusedWhereCellsWouldShareOrMapUnalike) {
  for (std::int32_t size : {1, 7, 333, 1999, 2001, 4000}) EXPECT_FALSE(CellReduction::For(200, 10, size)) << size;
  EXPECT_FALSE(CellReduction::For(0, 10, 10));
  EXPECT_FALSE(CellReduction::For(200, 0, 10));
  EXPECT_FALSE(CellReduction::For(200, 10, 0));
}

TEST(CellReduction, BlocksEqualTheWholeReductionOnTranslucentContent) {
  // Translucent and transparent pixels, so both the whole-factor sums and
  // the weighted strips see alpha other than 255.
  const TBGRABitmap image = testing::DiagramLike(240, 240);
  EXPECT_GT(CheckAllSizes(image, 24, 10), 4);
}

TEST(CellReduction, BlocksEqualTheWholeReductionOnRoundingSensitiveContent) {
  const TBGRABitmap image = testing::Quantised(300, 300, 7);
  EXPECT_GT(CheckAllSizes(image, 30, 10), 4);
}

TEST(CellReduction, BlocksEqualTheWholeReductionAtTheDiagramsScale) {
  // 200-pixel cells, ten across: whole factors and fractional ones (70,
  // 300, 1010, 1960 map every cell alike; 30 and 1999 do not, by the
  // rounding of their footprints).
  const TBGRABitmap image = testing::DiagramLike(2000, 2000);
  EXPECT_FALSE(CellReduction::For(200, 10, 30));
  for (std::int32_t size : {70, 300, 400, 1010, 1960}) {
    ASSERT_TRUE(CellReduction::For(200, 10, size)) << size;
    EXPECT_EQ(CheckSize(image, 200, 10, size), "") << size;
  }
}

}  // namespace
}  // namespace fenvista
