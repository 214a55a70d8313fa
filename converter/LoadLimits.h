// The fixed limits of loading one page for conversion, with the reason for each value. They are
// the single-page values of the request policy (platform/Http.h); the crawl engine passes its
// own (engine/Limits.h and its settings).
#pragma once

#include <chrono>
#include <cstddef>

namespace converter {

// A body beyond this is refused instead of being held in memory: no web page is this large,
// and the converter needs a few times the page size on top. Larger than the crawl's cap, since
// the user named this one page and waits for it alone.
inline constexpr std::size_t kMaxPageBytes = 256u * 1024 * 1024;
// Redirects followed before the request is given up (browsers stop near 20 too).
inline constexpr long kMaxRedirects = 20;
// The request's time-out: connecting, and any stretch without data, may last this long.
inline constexpr std::chrono::seconds kRequestTimeout{60};
// A whole request ends after this long however steadily its bytes come: a server that trickles
// a few bytes a second never trips the inactivity time-out, and would hold the load for ever.
inline constexpr std::chrono::seconds kMaxRequestDuration{300};

}  // namespace converter
