// The links of one page, found exactly as the Markdown conversion finds them.
#pragma once

#include "converter/Options.h"
#include "platform/Encoding.h"
#include "platform/Url.h"

#include <string>
#include <string_view>
#include <vector>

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
// are flagged. `options` are those the pages are converted with (the walk reads an image's text
// only when images are written, as the Markdown pass does, so both meet the same links).
std::vector<PageLink> extractPageLinks(std::string_view body, platform::StringEncoding encoding,
                                       const platform::Url& pageUrl, bool checkNofollow,
                                       const converter::Options& options);

// Whether an anchor's start tag (from "<" to ">") carries rel="nofollow".
bool tagHasNofollow(std::string_view tag);
// Whether the page's head holds <meta name="robots" content="...nofollow...">.
bool headHasNofollow(std::string_view body);

}  // namespace engine
