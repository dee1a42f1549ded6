// The vector diagram formats: SVG written by our own code, PDF through
// cairo's PDF surface, both drawn from the tile sets' vector forms.
// Internal to diagram/: EncodeDiagram chooses them by the extension.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "diagram/annotated.h"

namespace fenvista {

enum class VectorFormat : std::uint8_t { kNone, kSvg, kPdf };

// The vector format of fileName's extension (".svg", ".pdf", any case),
// a name without a dot being its own extension as for the raster formats.
VectorFormat VectorFormatOf(std::string_view fileName) noexcept;

// The diagram as an SVG document: a 2000 × 2000 view box shown at size ×
// size, drawing what the raster renderer draws from artwork.
std::vector<std::uint8_t> EncodeSvgDiagram(const DiagramArtwork& artwork, const DiagramDescription& description);

// The diagram as a one-page PDF, size × 72 / dpi pt square. Throws
// Exception when cairo fails.
std::vector<std::uint8_t> EncodePdfDiagram(const DiagramArtwork& artwork, const DiagramDescription& description);

}  // namespace fenvista
