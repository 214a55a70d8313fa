// Exports that read offline: the links and images the conversion wrote into the archived pages
// are pointed at the exported files.
//
// While a crawl archives its pages, it records here the address of every stored page and image
// under the name it was stored as, and where each page's Markdown holds the targets of the links
// and images the conversion wrote (converter/WrittenTargets.h). At export each such target is
// resolved against its page's own address and normalised as the crawl normalises addresses for
// its duplicate check (the fragment aside); then:
//   - an archived page becomes a relative reference to its exported file (the fragment kept), or
//     in one consolidated file "#" and the anchor that starts that page's section;
//   - a stored image, when the images are exported, becomes "images/" and its stored name;
//   - anything else becomes the absolute address.
// Nothing else in the text changes: text that only looks like a link was not written by the
// conversion and has no recorded span. A page whose file no longer holds what was archived is
// exported as it is.
#pragma once

#include "converter/WrittenTargets.h"
#include "engine/UrlRules.h"
#include "platform/Url.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace crawl {

// How an exported file refers to another file beside it or below it: every byte that may not
// stand in a path segment is percent-encoded, and so are "%" (archive names hold "%2F"), ":" (a
// first segment must not look like a scheme), "&", "(" and ")" (which Markdown would read).
std::string relativeFileReference(std::string_view fileName);

// The anchor id of a page's section in the consolidated file, made from its file name: the name
// without its extension and percent-decoded, every run of characters other than ASCII letters,
// digits, "-", "_" and "." written as one "-" (none at the start or end). "page" when nothing is
// left. The consolidated export numbers ids that two names share.
std::string anchorIdForFileName(std::string_view fileName);

class OfflineLinks {
public:
    // Forgets everything; the addresses recorded from now on are normalised with `options`
    // (those of the crawl that is starting).
    void reset(engine::NormalizeOptions options);
    const engine::NormalizeOptions& normalizeOptions() const { return options_; }

    // A page stored as `name` in the archive folder, with the Markdown as written and the
    // targets the conversion wrote into it. `addresses` are the page's addresses (as fetched
    // and as requested); the first one is the page's own address.
    void recordPage(const std::string& name, const std::vector<std::string>& addresses, std::string_view markdown,
                    std::vector<converter::WrittenTarget> targets);
    // An image stored as `name` in the images folder.
    void recordImage(const std::string& name, const std::vector<std::string>& addresses);

    std::size_t pageCount() const { return pages_.size(); }
    std::size_t imageCount() const { return imageNames_.size(); }

    // Copies the archive folder `from` to `to` (which must not exist) as files.copyTree does,
    // with every recorded page relinked for a folder of separate files. A failure leaves
    // nothing at `to`.
    bool copyArchiveRelinked(const std::string& from, const std::string& to, std::string* error) const;

    // The consolidated text of the page files among `entries` as consolidatedText makes it,
    // each page file's text preceded by its anchor line and relinked. Image references are
    // made only when `withImages` (the images are exported beside the file).
    std::string consolidatedTextRelinked(const std::string& location, const std::vector<std::string>& entries,
                                         std::string_view extension, bool withImages) const;

    // One page's Markdown relinked for separate files (`anchors` empty) or for the consolidated
    // file (`anchors` maps the file names of the pages in it to their ids). The text as it is
    // when the page is not recorded under `name` or `markdown` is not what was recorded.
    std::string relinkPage(const std::string& name, std::string_view markdown, bool withImages,
                           const std::unordered_map<std::string, std::string>* anchors) const;

private:
    struct Page {
        std::string address;  // the page's own address
        std::size_t size = 0;
        std::size_t hash = 0;  // of the Markdown as recorded
        std::vector<converter::WrittenTarget> targets;
    };
    // What a target refers to once resolved and looked up.
    struct Resolved {
        enum class Kind { Page, Image, Elsewhere, Unusable } kind = Kind::Unusable;
        std::string value;  // the page's or image's stored name, or the absolute address
        std::string fragment;
        bool hasFragment = false;
    };

    std::optional<std::string> keyOf(const platform::Url& url) const;
    Resolved resolve(std::string_view target, const platform::Url& page) const;
    std::string render(const Resolved& r, std::string_view original, bool withImages,
                       const std::unordered_map<std::string, std::string>* anchors) const;

    engine::NormalizeOptions options_;
    std::unordered_map<std::string, Page> pages_;            // stored name -> page
    std::unordered_map<std::string, std::string> pageNames_;   // address key -> stored name
    std::unordered_map<std::string, std::string> imageNames_;  // address key -> stored name
};

}  // namespace crawl
