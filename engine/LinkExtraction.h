// The links of one page, found exactly as the Markdown conversion finds them.
#pragma once

#include "converter/Options.h"
#include "platform/Encoding.h"
#include "platform/Url.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Link addresses resolved against a page's own address, remembered across the pages that one
// thread walks: the pages of one folder share most of their links (menus, indexes), and a
// relative address resolves alike against every page address of the same folder. Used by one
// thread; bounded by kRememberedResolutions.
class ResolutionMemo {
public:
    // The address `href` of a page at `pageUrl` resolves to, as resolveLink gives it.
    std::optional<std::string> resolve(std::string_view href, const platform::Url& pageUrl);

private:
    // Keyed by text, looked up by views of it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    template <typename T>
    using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;
    using Resolutions = TextMap<std::optional<std::string>>;
    // By the page address up to the last "/" of its path, then by link address. The folder of the
    // last page is kept at hand: a page's links are resolved one after another.
    TextMap<Resolutions> byFolder_;
    std::size_t count_ = 0;
    std::string lastPage_, lastFolder_;
    Resolutions* last_ = nullptr;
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
// The same walk over `parser`, freshly made from `body` (initWithData with the page's encoding
// and the options its pages are converted with). The parser's cursor and scanner state are put
// back as construction left them, so the page's conversion can follow on the same parser and
// comes out as from a parser of its own.
std::vector<PageLink> extractPageLinks(converter::CorvMarkdownParser& parser, std::string_view body,
                                       const platform::Url& pageUrl, bool checkNofollow,
                                       ResolutionMemo* memo = nullptr);

// Whether an anchor's start tag (from "<" to ">") carries rel="nofollow".
bool tagHasNofollow(std::string_view tag);
// Whether the page's head holds <meta name="robots" content="...nofollow...">.
bool headHasNofollow(std::string_view body);

}  // namespace engine
