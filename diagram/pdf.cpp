// The PDF writer: the vector diagram drawn through cairo's PDF surface,
// one page of size × 72 / dpi pt. No text, so no fonts; the creation date
// is set empty so that the same request gives the same bytes.
#include <cairo-pdf.h>
#include <cairo.h>

#include <memory>

#include "base/failure.h"
#include "diagram/vector_art.h"
#include "diagram/vector_output.h"

namespace fenvista {
namespace {

using vector::Layer;
using vector::Path;
using vector::Point;
using vector::VectorArt;

struct SurfaceCloser {
  void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct ContextCloser {
  void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

double Px(std::int32_t tenths) { return tenths / 10.0; }

void AddPath(cairo_t* cr, const Path& path) {
  for (const vector::Segment& s : path.segments) {
    switch (s.op) {
      case 'M': cairo_move_to(cr, Px(s.p[0].x), Px(s.p[0].y)); break;
      case 'L': cairo_line_to(cr, Px(s.p[0].x), Px(s.p[0].y)); break;
      case 'C':
        cairo_curve_to(cr, Px(s.p[0].x), Px(s.p[0].y), Px(s.p[1].x), Px(s.p[1].y), Px(s.p[2].x), Px(s.p[2].y));
        break;
      default: cairo_close_path(cr); break;
    }
  }
}

void Fill(cairo_t* cr, const Path& path, double grey) {
  AddPath(cr, path);
  cairo_set_fill_rule(cr, path.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_set_source_rgb(cr, grey, grey, grey);
  cairo_fill(cr);
}

class PdfPainter final : public vector::Painter {
 public:
  PdfPainter(cairo_t* cr, const VectorArt& art) : cr_(cr), art_(art) {}

  void FrameTile(std::string_view suffix, std::int32_t x, std::int32_t y) override {
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    Layers(art_.TileNamed(suffix));
    cairo_restore(cr_);
  }

  void HatchedSquares(const std::vector<Point>& cells) override {
    for (const Point& c : cells) FrameTile("bs", c.x, c.y);
  }

  void Figure(std::string_view suffix, bool white, bool onDark, std::int32_t x, std::int32_t y) override {
    const vector::Tile& tile = art_.TileNamed(suffix);
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    if (onDark) {
      std::string dark(suffix);
      dark.back() = 'b';
      cairo_save(cr_);
      cairo_rectangle(cr_, 0, 0, vector::kCell, vector::kCell);
      cairo_clip(cr_);
      for (const Layer& layer : art_.TileNamed(dark).layers) {
        if (layer.kind != Layer::kClear) continue;
        AddPath(cr_, art_.TileNamed(layer.tile).silhouette);
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_line_width(cr_, Px(2 * art_.Band()));
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        cairo_fill_preserve(cr_);
        cairo_stroke(cr_);
        if (!layer.path.Empty()) Fill(cr_, layer.path, 1.0);
      }
      cairo_restore(cr_);
    }
    if (white) Fill(cr_, tile.silhouette, 1.0);
    Layers(tile);
    cairo_restore(cr_);
  }

 private:
  void Layers(const vector::Tile& tile) {
    for (const Layer& layer : tile.layers) {
      if (layer.kind == Layer::kOver) {
        Layers(art_.TileNamed(layer.tile));
      } else if (layer.kind == Layer::kInk) {
        Fill(cr_, layer.path, 0.0);
      }
    }
  }

  cairo_t* cr_;
  const VectorArt& art_;
};

}  // namespace

std::vector<std::uint8_t> EncodePdfDiagram(const DiagramDescription& d) {
  vector::CheckDrawable(d);
  const double side = d.size * 72.0 / d.dpi;
  std::vector<std::uint8_t> out;
  {
    std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(
        cairo_pdf_surface_create_for_stream(Append, &out, side, side));
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, "");
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_MOD_DATE, "");
    std::unique_ptr<cairo_t, ContextCloser> cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), side / vector::kCanvas, side / vector::kCanvas);
    cairo_rectangle(cr.get(), 0, 0, vector::kCanvas, vector::kCanvas);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_fill(cr.get());
    PdfPainter painter(cr.get(), VectorArt::Builtin(d.style));
    vector::WalkDiagram(d, painter);
    cairo_show_page(cr.get());
    const cairo_status_t drawn = cairo_status(cr.get());
    cr.reset();
    cairo_surface_finish(surface.get());
    const cairo_status_t status = drawn != CAIRO_STATUS_SUCCESS ? drawn : cairo_surface_status(surface.get());
    if (status != CAIRO_STATUS_SUCCESS) {
      throw Exception(std::string("PDF output failed: ") + cairo_status_to_string(status));
    }
  }
  return out;
}

}  // namespace fenvista
