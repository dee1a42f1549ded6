// The request language of fenvista-render and fenvista-serve: a URL query
// string ("fen=...&size=200&arrows=Ge2e4") read into a DiagramDescription.
#pragma once

#include <string>
#include <string_view>

#include "base/failure.h"
#include "diagram/annotated.h"

namespace fenvista {

// A request that cannot be read: the message names the parameter and the
// value as typed.
FENVISTA_FAILURE_CLASS(ERequestError, Exception);

// Reads a query string. A text with no "=" at all is taken as the FEN.
// Throws ERequestError.
DiagramDescription ParseRequest(std::string_view query);

// Refuses what the output format cannot take (dpi on anything but PDF).
// Throws ERequestError.
void CheckRequestFormat(const DiagramDescription& description, std::string_view fileName);

// A canonical query string for description: equal descriptions give equal
// text, and ParseRequest of it gives description back.
std::string NormaliseRequest(const DiagramDescription& description);

}  // namespace fenvista
