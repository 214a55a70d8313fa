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
// conversion and has no recorded span. A page file whose size or targets are no longer what they
// were when it was archived is exported as it is.
#pragma once

#include "converter/WrittenTargets.h"
#include "engine/UrlRules.h"
#include "platform/Url.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // and as requested); the first one is the page's own address, which its targets are
    // resolved against here, once, so that an export only looks them up.
    void recordPage(const std::string& name, const std::vector<std::string>& addresses, std::string_view markdown,
                    std::vector<converter::WrittenTarget> targets);
    // An image stored as `name` in the images folder.
    void recordImage(const std::string& name, const std::vector<std::string>& addresses);

    std::size_t pageCount() const { return pages_.size(); }
    std::size_t imageCount() const { return imageNames_.size(); }
    std::size_t targetCount() const;
    // Distinct addresses the recorded targets resolve to.
    std::size_t addressCount() const { return addresses_.size(); }

    // Copies the archive folder `from` into the folder open as `toFolderFd` as
    // files.copyTreeInto does, with every recorded page relinked for a folder of separate files.
    bool copyArchiveRelinkedInto(const std::string& from, int toFolderFd, std::string* error) const;

    // The consolidated text of the page files among `entries` as consolidatedText makes it,
    // each page file's text preceded by its anchor line and relinked. Image references are
    // made only when `withImages` (the images are exported beside the file).
    std::string consolidatedTextRelinked(const std::string& location, const std::vector<std::string>& entries,
                                         std::string_view extension, bool withImages) const;

    // How one export writes the recorded addresses: for separate files (`anchors` null) or for
    // the consolidated file (`anchors` maps the file names of the pages in it to their ids).
    // Each address is worked out once, the first time a page of the export needs it.
    class Rendering {
    public:
        Rendering(const OfflineLinks& links, bool withImages,
                  const std::unordered_map<std::string, std::string>* anchors);
        const std::string& reference(std::uint32_t address);

    private:
        const OfflineLinks& links_;
        bool withImages_;
        const std::unordered_map<std::string, std::string>* anchors_;
        std::vector<std::string> done_;
        std::vector<bool> known_;
    };

    // One page's Markdown relinked. The text as it is when the page is not recorded under
    // `name` or `markdown` is not what was recorded.
    std::string relinkPage(const std::string& name, std::string_view markdown, Rendering& rendering) const;
    // The same, appended to `out`.
    void appendRelinkedPage(std::string& out, const std::string& name, std::string_view markdown,
                            Rendering& rendering) const;

private:
    // Where a target leads, resolved against its page and normalised.
    struct Address {
        std::string absolute;  // the resolved address, fragment included
        std::string key;       // the crawl's duplicate-check key ("" when it has none)
        std::string fragment;
        bool hasFragment = false;
    };
    static constexpr std::uint32_t kAsWritten = UINT32_MAX;  // a target that does not resolve
    struct Page {
        std::size_t size = 0;            // of the Markdown as recorded
        std::uint64_t targetsHash = 0;   // of its targets' bytes
        std::vector<converter::WrittenTarget> targets;
        std::vector<std::uint32_t> addresses;  // index into addresses_ per target, or kAsWritten
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using StringMap = std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>>;

    std::optional<std::string> keyOf(const platform::Url& url) const;
    std::uint32_t addressOf(std::string_view target, const platform::Url& page, std::string_view folder);

    engine::NormalizeOptions options_;
    std::unordered_map<std::string, Page> pages_;              // stored name -> page
    std::unordered_map<std::string, std::string> pageNames_;   // address key -> stored name
    std::unordered_map<std::string, std::string> imageNames_;  // address key -> stored name
    std::vector<Address> addresses_;
    StringMap addressIds_;  // absolute address -> index in addresses_
    // Targets already resolved: by the page folder they were resolved in and the target as
    // written ("" and the target for targets with a scheme).
    StringMap resolved_;
};

}  // namespace crawl
