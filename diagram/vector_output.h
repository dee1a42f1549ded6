// The vector diagram formats: SVG written by our own code, PDF through
// cairo's PDF surface, both drawn from the tile sets' vector forms.
// Internal to diagram/: EncodeDiagram chooses them by VectorFormatOf.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "diagram/annotated.h"

namespace fenvista {

// The diagram as an SVG document: a 2000 × 2000 view box shown at size ×
// size, drawing what the raster renderer draws from artwork.
std::vector<std::uint8_t> EncodeSvgDiagram(const DiagramArtwork& artwork, const DiagramDescription& description);

// The diagram as a one-page PDF, size × 72 / dpi pt square. Throws
// Exception when cairo fails.
std::vector<std::uint8_t> EncodePdfDiagram(const DiagramArtwork& artwork, const DiagramDescription& description);

}  // namespace fenvista
