#include "diagram/annotated.h"

#include <utility>

#include "base/failure.h"
#include "diagram/diagram.h"
#include "diagram/vector_output.h"

namespace fenvista {

std::string_view StyleName(Style style) noexcept {
  return style == Style::kAdventurer ? "adventurer" : "montreal";
}

std::shared_ptr<const DiagramArtwork> DiagramArtwork::LoadBuiltin() {
  std::shared_ptr<DiagramArtwork> artwork(new DiagramArtwork());
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    artwork->sets_[static_cast<int>(style)] = LoadTileSet(std::string(StyleName(style)));
  }
  return artwork;
}

const TileSet& DiagramArtwork::Tiles(Style style) const noexcept { return sets_[static_cast<int>(style)]; }

DiagramRenderer::DiagramRenderer(std::shared_ptr<const DiagramArtwork> artwork) : artwork_(std::move(artwork)) {}

TBGRABitmap DiagramRenderer::Render(const DiagramDescription& d) {
  const bool plain = d.orientation == Orientation::kWhite && d.theme == Theme::kBook && !d.lastMove && !d.check &&
                     d.marks.empty() && d.arrows.empty();
  if (!plain) throw Exception("Annotations are not drawn yet");
  return NewScaledDiagram(artwork_->Tiles(d.style), d.coordinates, d.placement, d.size);
}

std::vector<std::uint8_t> EncodeDiagram(DiagramRenderer& renderer, const DiagramDescription& description,
                                        const std::string& fileName) {
  switch (VectorFormatOf(fileName)) {
    case VectorFormat::kSvg: return EncodeSvgDiagram(description);
    case VectorFormat::kPdf: return EncodePdfDiagram(description);
    case VectorFormat::kNone: break;
  }
  EncodeSettings settings;
  settings.fastDeflate = true;
  return EncodeImageFile(renderer.Render(description), fileName, settings);
}

}  // namespace fenvista
