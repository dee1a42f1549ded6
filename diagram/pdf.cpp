// The PDF writer: the vector diagram drawn through cairo's PDF surface,
// one page of size × 72 / dpi pt. No text, so no fonts; the creation date
// is set empty so that the same request gives the same bytes.
#include <cairo-pdf.h>
#include <cairo.h>

#include <memory>
#include <new>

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

// cairo's write callback. No exception may pass through cairo's C frames:
// running out of memory is reported to cairo as its own status instead.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) noexcept {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

double Px(std::int32_t tenths) { return tenths / 10.0; }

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

class PdfPainter final : public vector::Painter {
 public:
  PdfPainter(cairo_t* cr, const VectorArt& art) : cr_(cr), art_(art) {}

  void Fill(const Shape& shape) override {
    // The polygons as the SVG writer writes them, in tenths.
    AddOutline(cr_, vector::OutlineOf(shape.path));
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    const FillPaint& paint = shape.paint;
    if (paint.stops.empty()) {
      cairo_set_source_rgba(cr_, Unit(paint.red), Unit(paint.green), Unit(paint.blue), vector::WrittenOpacity(paint.opacity, paint.storedMix));
      cairo_fill(cr_);
      return;
    }
    const PatternPtr glow(
        cairo_pattern_create_radial(paint.centreX, paint.centreY, 0, paint.centreX, paint.centreY, paint.radius));
    for (const GradientStop& stop : paint.stops) {
      cairo_pattern_add_color_stop_rgba(glow.get(), stop.offset, Unit(stop.red), Unit(stop.green), Unit(stop.blue),
                                        vector::WrittenOpacity(stop.opacity * paint.opacity, paint.storedMix));
    }
    cairo_pattern_set_extend(glow.get(), CAIRO_EXTEND_PAD);
    cairo_set_source(cr_, glow.get());
    cairo_fill(cr_);
  }

  void Tile(std::string_view suffix, std::int32_t x, std::int32_t y) override {
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    Layers(art_.TileNamed(suffix));
    cairo_restore(cr_);
  }

  void Figure(std::string_view light, std::string_view dark, std::int32_t x, std::int32_t y,
              const std::vector<const Shape*>& under) override {
    const vector::Tile& tile = art_.TileNamed(light);
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    if (!dark.empty()) {
      cairo_save(cr_);
      cairo_rectangle(cr_, 0, 0, kCanvasCell, kCanvasCell);
      cairo_clip(cr_);
      cairo_set_source_rgb(cr_, 1, 1, 1);
      Band(dark);
      if (!under.empty()) {
        // The shapes under the pieces again, through the band as a mask.
        cairo_push_group(cr_);
        cairo_translate(cr_, -x, -y);
        for (const Shape* shape : under) Fill(*shape);
        const PatternPtr shapes(cairo_pop_group(cr_));
        cairo_push_group(cr_);
        Band(dark);
        const PatternPtr band(cairo_pop_group(cr_));
        cairo_set_source(cr_, shapes.get());
        cairo_mask(cr_, band.get());
      }
      cairo_restore(cr_);
    }
    FillOutline(cr_, tile.interior, 1.0);
    Layers(tile);
    cairo_restore(cr_);
  }

 private:
  // The erased band of a dark-square tile, filled in white.
  void Band(std::string_view dark) {
    for (const Layer& layer : art_.TileNamed(dark).layers) {
      if (layer.kind != Layer::kClear) continue;
      AddOutline(cr_, art_.TileNamed(layer.tile).silhouette);
      cairo_set_source_rgb(cr_, 1, 1, 1);
      cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_set_line_width(cr_, Px(2 * art_.Band()));
      cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
      cairo_fill_preserve(cr_);
      cairo_stroke(cr_);
      if (!layer.outline.Empty()) FillOutline(cr_, layer.outline, 1.0);
    }
  }

  void Layers(const vector::Tile& tile) {
    for (const Layer& layer : tile.layers) {
      if (layer.kind == Layer::kOver) {
        Layers(art_.TileNamed(layer.tile));
      } else if (layer.kind == Layer::kInk) {
        FillOutline(cr_, layer.outline, 0.0);
      }
    }
  }

  cairo_t* cr_;
  const VectorArt& art_;
};

}  // namespace

std::vector<std::uint8_t> EncodePdfDiagram(const DiagramArtwork& artwork, const DiagramDescription& d) {
  const double side = d.size * 72.0 / d.dpi;
  std::vector<std::uint8_t> out;
  {
    std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(
        cairo_pdf_surface_create_for_stream(Append, &out, side, side));
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, "");
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_MOD_DATE, "");
    std::unique_ptr<cairo_t, ContextCloser> cr(cairo_create(surface.get()));
    const CanvasView view = ViewOf(d);
    cairo_scale(cr.get(), side / view.Side(), side / view.Side());
    cairo_translate(cr.get(), -view.origin, -view.origin);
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
