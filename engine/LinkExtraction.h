// The links of one page, found exactly as the Markdown conversion finds them.
#pragma once

#include "platform/Encoding.h"
#include "platform/Url.h"

#include <string>
#include <string_view>
#include <vector>

namespace converter {
class CorvMarkdownParser;
}

namespace engine {

struct PageLink {
    std::string url;        // absolute, resolved against the page's base address
    bool isImage = false;   // from an image tag
    bool nofollow = false;  // marked nofollow (only looked for when asked)
};

// Walks the page's anchors, frames and images in document order with the converter's link
// extraction, and resolves each target against the page's base address: its own `base` tag
// when that gives an absolute address, else `pageUrl`. With `checkNofollow`, links whose
// anchor says rel="nofollow", and every link of a page whose robots meta tag says nofollow,
// are flagged.
std::vector<PageLink> extractPageLinks(std::string_view body, platform::StringEncoding encoding,
                                       const platform::Url& pageUrl, bool checkNofollow);
// The same walk over `parser`, freshly made from `body` (initWithData with the page's encoding).
// The parser's cursor and scanner state are put back as construction left them, so the page's
// conversion can follow on the same parser and comes out as from a parser of its own.
std::vector<PageLink> extractPageLinks(converter::CorvMarkdownParser& parser, std::string_view body,
                                       const platform::Url& pageUrl, bool checkNofollow);

// Whether an anchor's start tag (from "<" to ">") carries rel="nofollow".
bool tagHasNofollow(std::string_view tag);
// Whether the page's head holds <meta name="robots" content="...nofollow...">.
bool headHasNofollow(std::string_view body);

}  // namespace engine
