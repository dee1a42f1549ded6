// The SVG writer. Every distinct tile is defined once and placed with
// <use>: frame tiles, labels, the hatching of the dark square and figures
// as symbols. A figure fills the region its outline encloses white under
// its ink; on a dark square its silhouette, filled and stroked white and
// wide, first erases the hatching around it. (A <pattern> for the
// hatching would say the same, but cairosvg draws pattern tiles at 72/96
// of the resolution asked for, which blurs them.) The shapes under the
// pieces are one group, drawn once and shown again through the erased
// band as a mask. Path data is absolute at the start of each sub-path and
// relative after it, in the tenths of the vector form, so no rounding
// builds up.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "diagram/vector_art.h"
#include "diagram/vector_output.h"

namespace fenvista {
namespace {

using vector::Layer;
using vector::Outline;
using vector::Point;
using vector::Segment;
using vector::VectorArt;

// Tenths as decimal text: 125 -> "12.5", -5 -> "-0.5", 30 -> "3".
void AppendTenths(std::string& out, std::int32_t t) {
  if (t < 0) {
    out.push_back('-');
    t = -t;
  }
  out += std::to_string(t / 10);
  if (t % 10 != 0) {
    out.push_back('.');
    out.push_back(static_cast<char>('0' + t % 10));
  }
}

// Numbers of a path, a space between them unless the next one starts
// with its minus sign.
class PathData {
 public:
  void Command(char c) {
    out_.push_back(c);
    fresh_ = true;
  }
  void Number(std::int32_t t) {
    if (!fresh_ && t >= 0) out_.push_back(' ');
    AppendTenths(out_, t);
    fresh_ = false;
  }
  void Pair(Point p) {
    Number(p.x);
    Number(p.y);
  }
  std::string& Text() { return out_; }

 private:
  std::string out_;
  bool fresh_ = true;
};

std::string PathText(const Outline& path) {
  PathData d;
  Point current;
  Point start;
  char last = '\0';
  auto command = [&](char c) {
    if (c != last || c == 'M') d.Command(c);
    last = c;
  };
  for (const Segment& s : path.segments) {
    switch (s.op) {
      case 'M':
        command('M');
        d.Pair(s.p[0]);
        current = start = s.p[0];
        break;
      case 'L':
        command('l');
        d.Pair({s.p[0].x - current.x, s.p[0].y - current.y});
        current = s.p[0];
        break;
      case 'C':
        command('c');
        for (const Point& p : s.p) d.Pair({p.x - current.x, p.y - current.y});
        current = s.p[2];
        break;
      default:
        d.Command('z');
        last = 'z';
        current = start;
        break;
    }
  }
  return std::move(d.Text());
}

std::string Attribute(std::string_view name, std::int32_t tenths) {
  std::string out(" ");
  out.append(name);
  out.append("=\"");
  AppendTenths(out, tenths);
  out.push_back('"');
  return out;
}

std::string Colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
  return text;
}

// An opacity to four decimals, without trailing zeros: 0.25 -> "0.25".
std::string Opacity(double opacity) {
  char text[16];
  std::snprintf(text, sizeof text, "%.4f", opacity);
  std::string out(text);
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

class SvgPainter final : public vector::Painter {
 public:
  explicit SvgPainter(const VectorArt& art) : art_(art) {}

  void Fill(const Shape& shape) override {
    const std::string element = "<path d=\"" + PathText(vector::OutlineOf(shape.path)) + "\"" + Paint(shape.paint) + "/>\n";
    if (shape.layer == ShapeLayer::kOverPieces) {
      body_ += element;
      return;
    }
    // The shapes under the pieces, one group drawn here.
    if (under_.empty()) body_ += "<use xlink:href=\"#u\"/>\n";
    under_ += element;
  }

  void Tile(std::string_view suffix, std::int32_t x, std::int32_t y) override {
    DefineTile(suffix);
    Use(suffix, x, y);
  }

  void Figure(std::string_view light, std::string_view dark, std::int32_t x, std::int32_t y,
              const std::vector<const Shape*>& under) override {
    const std::string name(light);
    if (defined_.insert(name).second) {
      const vector::Tile& tile = art_.TileNamed(light);
      defs_ += "<symbol id=\"" + name + "\" overflow=\"visible\"><path d=\"" + PathText(tile.interior) +
               "\" fill=\"#fff\" fill-rule=\"evenodd\"/>";
      Layers(tile);
      defs_ += "</symbol>\n";
    }
    if (!dark.empty()) {
      const std::string band(dark);
      DefineBand(band);
      Use(band, x, y);
      if (!under.empty()) {
        if (defined_.insert("m" + band).second) {
          defs_ += "<mask id=\"m" + band + "\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"200\" height=\"200\">";
          defs_ += "<use xlink:href=\"#" + band + "\"/></mask>\n";
        }
        body_ += "<g mask=\"url(#m" + band + ")\" transform=\"translate(" + std::to_string(x) + " " + std::to_string(y) +
                 ")\"><use xlink:href=\"#u\"" + Attribute("x", -10 * x) + Attribute("y", -10 * y) + "/></g>\n";
      }
    }
    Use(name, x, y);
  }

  std::string Document(std::int32_t size, CanvasView view) const {
    const std::string origin = std::to_string(view.origin), side = std::to_string(view.Side());
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\"";
    out += " width=\"" + std::to_string(size) + "\" height=\"" + std::to_string(size) + "\" viewBox=\"" + origin + " " +
           origin + " " + side + " " + side + "\">\n";
    out += "<defs>\n" + defs_;
    if (!under_.empty()) out += "<g id=\"u\">\n" + under_ + "</g>\n";
    out += "</defs>\n";
    out += "<rect width=\"2000\" height=\"2000\" fill=\"#fff\"/>\n";  // all of the canvas, whatever is shown
    out += body_;
    out += "</svg>\n";
    return out;
  }

 private:
  // The fill attributes of a paint; a gradient is defined on the way.
  std::string Paint(const FillPaint& paint) {
    if (paint.stops.empty()) {
      std::string out = " fill=\"" + Colour(paint.red, paint.green, paint.blue) + "\"";
      const double opacity = vector::WrittenOpacity(paint.opacity, paint.storedMix);
      if (opacity < 1.0) out += " fill-opacity=\"" + Opacity(opacity) + "\"";
      return out;
    }
    std::string id("g");
    id += std::to_string(++gradients_);
    defs_ += "<radialGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\"" +
             Attribute("cx", static_cast<std::int32_t>(std::lround(paint.centreX * 10))) +
             Attribute("cy", static_cast<std::int32_t>(std::lround(paint.centreY * 10))) +
             Attribute("r", static_cast<std::int32_t>(std::lround(paint.radius * 10))) + ">";
    for (const GradientStop& stop : paint.stops) {
      defs_ += "<stop offset=\"" + Opacity(stop.offset) + "\" stop-color=\"" + Colour(stop.red, stop.green, stop.blue) +
               "\" stop-opacity=\"" + Opacity(vector::WrittenOpacity(stop.opacity * paint.opacity, paint.storedMix)) + "\"/>";
    }
    defs_ += "</radialGradient>\n";
    return " fill=\"url(#" + id + ")\"";
  }

  void DefineTile(std::string_view suffix) {
    const std::string name(suffix);
    if (!defined_.insert(name).second) return;
    const vector::Tile& tile = art_.TileNamed(suffix);
    for (const Layer& layer : tile.layers) {
      if (layer.kind == Layer::kOver) DefineTile(layer.tile);
    }
    defs_ += "<symbol id=\"" + name + "\" overflow=\"visible\">";
    Layers(tile);
    defs_ += "</symbol>\n";
  }

  // The erased band of a dark-square tile: its silhouette filled and
  // stroked white, and the erased stubs, within the cell.
  void DefineBand(const std::string& dark) {
    if (!defined_.insert(dark).second) return;
    if (defined_.insert("c").second) defs_ += "<clipPath id=\"c\"><rect width=\"200\" height=\"200\"/></clipPath>\n";
    defs_ += "<symbol id=\"" + dark + "\" overflow=\"visible\"><g clip-path=\"url(#c)\" fill=\"#fff\">";
    for (const Layer& layer : art_.TileNamed(dark).layers) {
      if (layer.kind != Layer::kClear) continue;
      defs_ += "<path d=\"" + PathText(art_.TileNamed(layer.tile).silhouette) + "\" fill-rule=\"evenodd\" stroke=\"#fff\"" +
               Attribute("stroke-width", 2 * art_.Band()) + " stroke-linejoin=\"round\"/>";
      if (!layer.outline.Empty()) defs_ += "<path d=\"" + PathText(layer.outline) + "\"/>";
    }
    defs_ += "</g></symbol>\n";
  }

  // A tile's ink and the earlier tiles it draws, into the definitions.
  void Layers(const vector::Tile& tile) {
    for (const Layer& layer : tile.layers) {
      if (layer.kind == Layer::kOver) {
        defs_ += "<use xlink:href=\"#" + layer.tile + "\"/>";
      } else if (layer.kind == Layer::kInk) {
        defs_ += "<path d=\"" + PathText(layer.outline) + "\"";
        if (layer.outline.evenOdd) defs_ += " fill-rule=\"evenodd\"";
        defs_ += "/>";
      }
    }
  }

  void Use(std::string_view id, std::int32_t x, std::int32_t y) {
    body_ += "<use xlink:href=\"#" + std::string(id) + "\"";
    if (x != 0) body_ += Attribute("x", x * 10);
    if (y != 0) body_ += Attribute("y", y * 10);
    body_ += "/>\n";
  }

  const VectorArt& art_;
  std::set<std::string, std::less<>> defined_;
  std::string defs_;
  std::string under_;
  std::string body_;
  int gradients_ = 0;
};

}  // namespace

VectorFormat VectorFormatOf(std::string_view fileName) noexcept {
  const std::size_t slash = fileName.find_last_of("/\\");
  const std::string_view component = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos) return VectorFormat::kNone;
  std::string extension(component.substr(dot));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".svg") return VectorFormat::kSvg;
  if (extension == ".pdf") return VectorFormat::kPdf;
  return VectorFormat::kNone;
}

std::vector<std::uint8_t> EncodeSvgDiagram(const DiagramArtwork& artwork, const DiagramDescription& d) {
  SvgPainter painter(VectorArt::Builtin(d.style));
  vector::WalkDiagram(d, artwork, painter);
  const std::string text = painter.Document(d.size, ViewOf(d));
  return {text.begin(), text.end()};
}

}  // namespace fenvista
