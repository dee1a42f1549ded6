// The PDF writer: the vector diagram drawn through cairo's PDF surface,
// one page of size × 72 / dpi pt. No text, so no fonts; the creation date
// is set empty so that the same request gives the same bytes.
#include <cairo-pdf.h>
#include <cairo.h>

#include <map>
#include <memory>
#include <string>

#include "base/failure.h"
#include "diagram/vector_art.h"
#include "diagram/vector_output.h"

namespace fenvista {
namespace {

using vector::Layer;
using vector::Outline;
using vector::VectorArt;

struct SurfaceCloser {
  void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct ContextCloser {
  void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};
struct PatternCloser {
  void operator()(cairo_pattern_t* p) const noexcept { cairo_pattern_destroy(p); }
};
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternCloser>;

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

double Px(std::int32_t tenths) { return tenths / 10.0; }

using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceCloser>;
using ContextPtr = std::unique_ptr<cairo_t, ContextCloser>;

void AddOutline(cairo_t* cr, const Outline& outline) {
  for (const vector::Segment& s : outline.segments) {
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

void FillOutline(cairo_t* cr, const Outline& outline, double grey) {
  AddOutline(cr, outline);
  cairo_set_fill_rule(cr, outline.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_set_source_rgb(cr, grey, grey, grey);
  cairo_fill(cr);
}

double Unit(std::uint8_t v) { return v / 255.0; }

void FillShape(cairo_t* cr, const Shape& shape) {
  // The polygons as the SVG writer writes them, in tenths.
  AddOutline(cr, vector::OutlineOf(shape.path));
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  const FillPaint& paint = shape.paint;
  if (paint.stops.empty()) {
    cairo_set_source_rgba(cr, Unit(paint.red), Unit(paint.green), Unit(paint.blue), vector::WrittenOpacity(paint.opacity));
    cairo_fill(cr);
    return;
  }
  const PatternPtr glow(cairo_pattern_create_radial(paint.centreX, paint.centreY, 0, paint.centreX, paint.centreY, paint.radius));
  for (const GradientStop& stop : paint.stops) {
    cairo_pattern_add_color_stop_rgba(glow.get(), stop.offset, Unit(stop.red), Unit(stop.green), Unit(stop.blue),
                                      vector::WrittenOpacity(stop.opacity * paint.opacity));
  }
  cairo_pattern_set_extend(glow.get(), CAIRO_EXTEND_PAD);
  cairo_set_source(cr, glow.get());
  cairo_fill(cr);
}

// Each distinct tile, figure and band is drawn once into a recording
// surface, which the page then paints wherever it stands: cairo writes
// each recording once, as a form XObject. The recordings are unbounded:
// cairo 1.16 fails an assertion replaying bounded ones onto pages of a
// few points.
class PdfPainter final : public vector::Painter {
 public:
  PdfPainter(cairo_t* cr, const VectorArt& art) : cr_(cr), art_(art) {}

  void Fill(const Shape& shape) override {
    FillShape(cr_, shape);
    if (shape.layer == ShapeLayer::kUnderPieces) {
      if (!under_) under_ = NewRecording();
      const ContextPtr rc(cairo_create(under_.get()));
      FillShape(rc.get(), shape);
    }
  }

  void Tile(std::string_view suffix, std::int32_t x, std::int32_t y) override {
    Paint(Recording(suffix, [&](cairo_t* rc) { Layers(rc, art_.TileNamed(suffix)); }), x, y);
  }

  void Figure(std::string_view light, std::string_view dark, std::int32_t x, std::int32_t y,
              const std::vector<const Shape*>& under) override {
    if (!dark.empty()) {
      cairo_surface_t* band = Recording(dark, [&](cairo_t* rc) { Band(rc, dark); });
      Paint(band, x, y);
      if (!under.empty()) {
        // The shapes under the pieces again, through the band as a mask.
        cairo_save(cr_);
        cairo_translate(cr_, x, y);
        cairo_set_source_surface(cr_, under_.get(), -x, -y);
        cairo_mask_surface(cr_, band, 0, 0);
        cairo_restore(cr_);
      }
    }
    Paint(Recording(light, [&](cairo_t* rc) {
            const vector::Tile& tile = art_.TileNamed(light);
            FillOutline(rc, tile.interior, 1.0);
            Layers(rc, tile);
          }),
          x, y);
  }

 private:
  static SurfacePtr NewRecording() {
    return SurfacePtr(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
  }

  // The recording of name, drawn by draw the first time it is asked for.
  template <typename Draw>
  cairo_surface_t* Recording(std::string_view name, const Draw& draw) {
    auto it = recordings_.find(name);
    if (it == recordings_.end()) {
      SurfacePtr surface = NewRecording();
      {
        const ContextPtr rc(cairo_create(surface.get()));
        draw(rc.get());
      }
      it = recordings_.emplace(std::string(name), std::move(surface)).first;
    }
    return it->second.get();
  }

  void Paint(cairo_surface_t* recording, std::int32_t x, std::int32_t y) {
    cairo_set_source_surface(cr_, recording, x, y);
    cairo_paint(cr_);
  }

  // The erased band of a dark-square tile, filled in white within the
  // cell.
  void Band(cairo_t* cr, std::string_view dark) const {
    cairo_rectangle(cr, 0, 0, kCanvasCell, kCanvasCell);
    cairo_clip(cr);
    for (const Layer& layer : art_.TileNamed(dark).layers) {
      if (layer.kind != Layer::kClear) continue;
      AddOutline(cr, art_.TileNamed(layer.tile).silhouette);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_set_line_width(cr, Px(2 * art_.Band()));
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_fill_preserve(cr);
      cairo_stroke(cr);
      if (!layer.outline.Empty()) FillOutline(cr, layer.outline, 1.0);
    }
  }

  void Layers(cairo_t* cr, const vector::Tile& tile) const {
    for (const Layer& layer : tile.layers) {
      if (layer.kind == Layer::kOver) {
        Layers(cr, art_.TileNamed(layer.tile));
      } else if (layer.kind == Layer::kInk) {
        FillOutline(cr, layer.outline, 0.0);
      }
    }
  }

  cairo_t* cr_;
  const VectorArt& art_;
  std::map<std::string, SurfacePtr, std::less<>> recordings_;
  SurfacePtr under_;  // the shapes under the pieces, over the whole canvas
};

}  // namespace

std::vector<std::uint8_t> EncodePdfDiagram(const DiagramArtwork& artwork, const DiagramDescription& d) {
  const double side = d.size * 72.0 / d.dpi;
  std::vector<std::uint8_t> out;
  {
    const SurfacePtr surface(cairo_pdf_surface_create_for_stream(Append, &out, side, side));
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, "");
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_MOD_DATE, "");
    ContextPtr cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), side / vector::kCanvas, side / vector::kCanvas);
    cairo_rectangle(cr.get(), 0, 0, vector::kCanvas, vector::kCanvas);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_fill(cr.get());
    PdfPainter painter(cr.get(), VectorArt::Builtin(d.style));
    vector::WalkDiagram(d, artwork, painter);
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
