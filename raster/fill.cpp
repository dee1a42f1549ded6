// Filled shapes: the exact-area coverage of a polygon path and its blend.
//
// Each edge adds, to every pixel it passes through, the signed area that
// lies between the edge and the pixel's right side within that pixel's row
// (positive going down, negative going up), and the rest of its height
// to the pixel after it. A running sum along the row then gives, for
// each pixel, the area of it inside the polygons: the edge pieces add up
// to the exact integral, not a sample of it. The sums run in one fixed
// order over the path's own bounding box, whatever part of it is drawn.
#include <algorithm>
#include <cmath>
#include <limits>

#include "raster/blend_internal.h"
#include "raster/raster.h"

namespace fenvista {
namespace {

// Adds the line from (x0, y0) to (x1, y1), in the mask's own coordinates,
// to the accumulation rows acc (stride columns per row, height rows).
void AccumulateLine(std::vector<float>& acc, std::int32_t stride, std::int32_t height, double x0, double y0,
                    double x1, double y1) {
  if (y0 == y1) return;
  double dir = 1.0;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    dir = -1.0;
  }
  const double dxdy = (x1 - x0) / (y1 - y0);
  double x = x0;
  const auto firstRow = static_cast<std::int32_t>(std::max(0.0, std::floor(y0)));
  const auto lastRow = static_cast<std::int32_t>(std::min<double>(height, std::ceil(y1)));
  if (y0 < 0.0) x = x0 - y0 * dxdy;
  for (std::int32_t row = firstRow; row < lastRow; ++row) {
    float* line = acc.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride);
    const double top = std::max<double>(row, y0);
    const double bottom = std::min<double>(row + 1.0, y1);
    const double dy = bottom - top;
    const double xnext = x + dxdy * dy;
    const double d = dy * dir;
    const double left = std::min(x, xnext);
    const double right = std::max(x, xnext);
    const double leftFloor = std::floor(left);
    const auto i0 = static_cast<std::int32_t>(leftFloor);
    const auto i1 = static_cast<std::int32_t>(std::ceil(right));
    if (i1 <= i0 + 1) {
      // Within one pixel: its share right of the edge's mean position.
      const double mid = 0.5 * (x + xnext) - leftFloor;
      line[i0] += static_cast<float>(d - d * mid);
      line[i0 + 1] += static_cast<float>(d * mid);
    } else {
      // Across pixels i0 .. i1 - 1: the area grows with the square of the
      // run in the first pixel, linearly in between, and completes in the
      // last.
      const double s = 1.0 / (right - left);
      const double f0 = left - leftFloor;
      const double a0 = 0.5 * s * (1.0 - f0) * (1.0 - f0);
      const double f1 = right - i1 + 1.0;
      const double am = 0.5 * s * f1 * f1;
      line[i0] += static_cast<float>(d * a0);
      if (i1 == i0 + 2) {
        line[i0 + 1] += static_cast<float>(d * (1.0 - a0 - am));
      } else {
        const double a1 = s * (1.5 - f0);
        line[i0 + 1] += static_cast<float>(d * (a1 - a0));
        for (std::int32_t i = i0 + 2; i < i1 - 1; ++i) line[i] += static_cast<float>(d * s);
        const double a2 = a1 + (i1 - i0 - 3) * s;
        line[i1 - 1] += static_cast<float>(d * (1.0 - a2 - am));
      }
      line[i1] += static_cast<float>(d * am);
    }
    x = xnext;
  }
}

}  // namespace

CoverageMask::CoverageMask(const Path& path) {
  double minX = std::numeric_limits<double>::infinity();
  double minY = minX;
  double maxX = -minX;
  double maxY = -minX;
  for (const PathContour& contour : path) {
    for (const PathPoint& p : contour) {
      minX = std::min(minX, p.x);
      minY = std::min(minY, p.y);
      maxX = std::max(maxX, p.x);
      maxY = std::max(maxY, p.y);
    }
  }
  if (!(minX < maxX) || !(minY < maxY)) return;
  left_ = static_cast<std::int32_t>(std::floor(minX));
  top_ = static_cast<std::int32_t>(std::floor(minY));
  width_ = static_cast<std::int32_t>(std::ceil(maxX)) - left_;
  height_ = static_cast<std::int32_t>(std::ceil(maxY)) - top_;
  // Two spare columns take what the last edge pieces hand to the right.
  const std::int32_t stride = width_ + 2;
  std::vector<float> acc(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height_), 0.0f);
  for (const PathContour& contour : path) {
    for (std::size_t k = 0; k < contour.size(); ++k) {
      const PathPoint& a = contour[k];
      const PathPoint& b = contour[(k + 1) % contour.size()];
      AccumulateLine(acc, stride, height_, a.x - left_, a.y - top_, b.x - left_, b.y - top_);
    }
  }
  coverage_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
  for (std::int32_t y = 0; y < height_; ++y) {
    const float* line = acc.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    float* out = coverage_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    float sum = 0.0f;
    for (std::int32_t x = 0; x < width_; ++x) {
      sum += line[x];
      out[x] = std::min(1.0f, std::fabs(sum));
    }
  }
}

float CoverageMask::At(std::int32_t x, std::int32_t y) const noexcept {
  x -= left_;
  y -= top_;
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0.0f;
  return coverage_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
}

TBGRAPixel PaintPixel(const FillPaint& paint, std::int32_t x, std::int32_t y, float coverage) noexcept {
  double red = paint.red, green = paint.green, blue = paint.blue, opacity = paint.opacity;
  if (!paint.stops.empty()) {
    const double dx = x + 0.5 - paint.centreX;
    const double dy = y + 0.5 - paint.centreY;
    const double t = paint.radius > 0.0 ? std::sqrt(dx * dx + dy * dy) / paint.radius : 1.0;
    const GradientStop* lo = &paint.stops.front();
    const GradientStop* hi = lo;
    for (const GradientStop& stop : paint.stops) {
      hi = &stop;
      if (stop.offset >= t) break;
      lo = &stop;
    }
    const double span = hi->offset - lo->offset;
    const double f = span > 0.0 ? std::clamp((t - lo->offset) / span, 0.0, 1.0) : (t <= lo->offset ? 0.0 : 1.0);
    red = lo->red + (hi->red - lo->red) * f;
    green = lo->green + (hi->green - lo->green) * f;
    blue = lo->blue + (hi->blue - lo->blue) * f;
    opacity *= lo->opacity + (hi->opacity - lo->opacity) * f;
  }
  const auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
  return TBGRAPixel{byte(blue), byte(green), byte(red), byte(255.0 * opacity * static_cast<double>(coverage))};
}

void FillMaskAt(TBGRABitmap& target, std::int32_t originX, std::int32_t originY, const CoverageMask& mask,
                const FillPaint& paint) {
  const std::int64_t left = std::max<std::int64_t>(mask.Left(), originX);
  const std::int64_t top = std::max<std::int64_t>(mask.Top(), originY);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{mask.Left()} + mask.Width(),
                                                    std::int64_t{originX} + target.Width());
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{mask.Top()} + mask.Height(),
                                                     std::int64_t{originY} + target.Height());
  if (right <= left || bottom <= top) return;
  const GammaTables& g = Gamma();
  const bool flat = paint.stops.empty();
  for (std::int64_t y = top; y < bottom; ++y) {
    TBGRAPixel* row = target.Row(static_cast<std::int32_t>(y - originY));
    for (std::int64_t x = left; x < right; ++x) {
      const float coverage = mask.At(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      if (coverage <= 0.0f) continue;
      if (flat && coverage >= 1.0f && paint.opacity >= 1.0) {
        row[x - originX] = TBGRAPixel{paint.blue, paint.green, paint.red, 255};
        continue;
      }
      blend_detail::BlendPixel(g, row[x - originX],
                               PaintPixel(paint, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), coverage));
    }
  }
}

}  // namespace fenvista
