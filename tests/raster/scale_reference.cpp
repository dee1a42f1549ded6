#include "tests/raster/scale_reference.h"

#include <cmath>

namespace fenvista::testing {
namespace {

struct Axis {
  int first;
  int last;
  float head;
  float tail;
};

Axis AxisOf(int i, double f) {
  double s1 = i * f;
  double s2 = (i + 1.0) * f;
  Axis a;
  a.first = static_cast<int>(std::trunc(s1));
  if (std::trunc(s2) == std::trunc(s1) || s2 == a.first + 1.0) {
    a.last = a.first;
    a.head = 1.0f;
    a.tail = 0.0f;
  } else {
    a.last = static_cast<int>(std::trunc(s2));
    double frac1 = s1 - std::trunc(s1);
    double frac2 = s2 - std::trunc(s2);
    a.head = static_cast<float>(1.0 - frac1);
    a.tail = static_cast<float>(frac2);
  }
  return a;
}

TBGRAPixel Read(const TBGRABitmap& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.Width() || y >= image.Height()) return TBGRAPixel{0, 0, 0, 0};
  return image.GetPixel(x, y);
}

std::uint8_t Round(double v) {
  double r = std::nearbyint(v);
  if (r < 0) return 0;
  if (r > 255) return 255;
  return static_cast<std::uint8_t>(r);
}

}  // namespace

TBGRABitmap ReferenceReduce(const TBGRABitmap& source, std::int32_t nw, std::int32_t nh) {
  TBGRABitmap result = NewFilledImage(nw, nh, TBGRAPixel{0, 0, 0, 0});
  const int W = source.Width();
  const int H = source.Height();
  if (nw <= 0 || nh <= 0 || W == 0 || H == 0) return result;
  const double fy = static_cast<double>(H) / nh;
  const double fx = static_cast<double>(W) / nw;

  for (int yb = 0; yb < nh; ++yb) {
    const Axis ay = AxisOf(yb, fy);
    for (int xb = 0; xb < nw; ++xb) {
      const Axis ax = AxisOf(xb, fx);

      TBGRAPixel p[4] = {Read(source, ax.first, ay.first), Read(source, ax.last, ay.first),
                         Read(source, ax.first, ay.last), Read(source, ax.last, ay.last)};
      float w[4] = {ax.head * ay.head, ax.tail * ay.head, ax.head * ay.tail, ax.tail * ay.tail};
      float a[4];
      for (int k = 0; k < 4; ++k) a[k] = static_cast<float>(p[k].alpha) * w[k];

      float r = static_cast<float>(p[0].red) * a[0];
      float g = static_cast<float>(p[0].green) * a[0];
      float b = static_cast<float>(p[0].blue) * a[0];
      float al = static_cast<float>(p[0].alpha) * w[0];
      float t = w[0];
      for (int k = 1; k < 4; ++k) {
        r = r + static_cast<float>(p[k].red) * a[k];
        g = g + static_cast<float>(p[k].green) * a[k];
        b = b + static_cast<float>(p[k].blue) * a[k];
        al = al + static_cast<float>(p[k].alpha) * w[k];
        t = t + w[k];
      }
      double SR = r, SG = g, SB = b, SA = al;
      float T = t;

      auto strip = [&](int x, int y, float phi) {
        TBGRAPixel q = source.GetPixel(x, y);
        int alpha = q.alpha;
        float cr = static_cast<float>(q.red * alpha) * phi;
        float cg = static_cast<float>(q.green * alpha) * phi;
        float cb = static_cast<float>(q.blue * alpha) * phi;
        float ca = static_cast<float>(alpha) * phi;
        SR += cr;
        SG += cg;
        SB += cb;
        SA += ca;
        T += phi;
      };
      for (int x = ax.first + 1; x <= ax.last - 1; ++x) strip(x, ay.first, ay.head);
      if (ay.tail != 0 && ay.last < H)
        for (int x = ax.first + 1; x <= ax.last - 1; ++x) strip(x, ay.last, ay.tail);
      for (int y = ay.first + 1; y <= ay.last - 1; ++y) strip(ax.first, y, ax.head);
      if (ax.tail != 0 && ax.last < W)
        for (int y = ay.first + 1; y <= ay.last - 1; ++y) strip(ax.last, y, ax.tail);

      for (int y = ay.first + 1; y <= ay.last - 1; ++y) {
        for (int x = ax.first + 1; x <= ax.last - 1; ++x) {
          TBGRAPixel q = source.GetPixel(x, y);
          SR += q.red * q.alpha;
          SG += q.green * q.alpha;
          SB += q.blue * q.alpha;
          SA += q.alpha;
          T += 1;
        }
      }

      TBGRAPixel out{0, 0, 0, 0};
      if (SA != 0) {
        out.alpha = Round(SA / static_cast<double>(T));
        out.red = Round(SR / SA);
        out.green = Round(SG / SA);
        out.blue = Round(SB / SA);
      }
      result.SetPixel(xb, yb, out);
    }
  }
  return result;
}

}  // namespace fenvista::testing
