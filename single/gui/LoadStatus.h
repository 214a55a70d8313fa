// The status bar's texts for a single page: what is being loaded, and what came of it, from the
// same conversion result the command line reports. Pure functions, so tests call them directly.
#pragma once

#include "single/SourceConversion.h"

#include <string>
#include <string_view>

namespace single::gui {

// "Loading <address>…"
std::string loadingStatus(std::string_view address);

// What came of converting `source` (an address, or a description such as "the pasted HTML"):
// "Converted <source>", with the server's status when it answered with an error page, or
// "Could not convert <source>: <reason>". With `keptPrevious`, a failure adds that the Markdown
// view still shows the previous page.
std::string resultStatus(std::string_view source, const ConversionResult& result, bool keptPrevious);

}  // namespace single::gui
