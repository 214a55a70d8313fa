#include "crawl/OfflineLinks.h"

#include "crawl/ArchiveExport.h"
#include "crawl/ArchiveNames.h"
#include "platform/Files.h"
#include "platform/Log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_set>

namespace crawl {
namespace {

// A digest of every target's bytes and place: a page file whose targets are not where and what
// they were when it was archived is told apart without hashing the whole text.
constexpr std::uint64_t kTargetsHashSeed = 14695981039346656037ull;

// Adds one target to the digest `h`; false when it does not stand between "](" and ")" after
// the end `previousEnd` of the one before.
bool mixTarget(std::uint64_t& h, std::string_view markdown, const converter::WrittenTarget& t, std::size_t previousEnd) {
    const std::size_t end = std::size_t{t.offset} + t.length;
    if (t.offset < previousEnd + 2 || end >= markdown.size() || markdown[t.offset - 2] != ']' ||
        markdown[t.offset - 1] != '(' || markdown[end] != ')') {
        return false;
    }
    h = (h ^ std::hash<std::string_view>{}(markdown.substr(t.offset, t.length))) * 1099511628211ull + t.offset;
    return true;
}

std::optional<std::uint64_t> targetsHashOf(std::string_view markdown, const std::vector<converter::WrittenTarget>& targets) {
    std::uint64_t h = kTargetsHashSeed;
    std::size_t previousEnd = 0;
    for (const auto& t : targets) {
        if (!mixTarget(h, markdown, t, previousEnd)) return std::nullopt;
        previousEnd = std::size_t{t.offset} + t.length;
    }
    return h;
}

bool isAsciiAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The text before which a relative reference is resolved the same way for every page: the
// page's address up to the last "/" of its path. Empty when the address has no path.
std::string_view folderOf(std::string_view address) {
    std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return {};
    std::size_t pathStart = address.find('/', scheme + 3);
    if (pathStart == std::string_view::npos) return {};
    std::size_t end = address.find_first_of("?#", pathStart);
    std::size_t slash = address.substr(0, end).rfind('/');
    return address.substr(0, slash + 1);
}

// A reference with a scheme resolves to itself whatever the page.
bool hasScheme(std::string_view target) {
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == ':') return i > 0;
        if (!isAsciiAlnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

}  // namespace

std::string relativeFileReference(std::string_view fileName) {
    // Unreserved characters stay as they are; of the others only these, which a path segment
    // allows and Markdown reads as plain text.
    return platform::percentEncode(fileName, "!$'*+,;=@");
}

std::string anchorIdForFileName(std::string_view fileName) {
    std::string stem = withoutLastExtension(fileName);
    // "%2F" is the "/" of the address, "%20" a space: both part words like any other separator.
    if (auto decoded = platform::percentDecode(stem)) stem = std::move(*decoded);
    std::string id;
    bool gap = false;
    for (unsigned char c : stem) {
        if (isAsciiAlnum(c) || c == '-' || c == '_' || c == '.') {
            if (gap && !id.empty()) id += '-';
            gap = false;
            id += static_cast<char>(c);
        } else {
            gap = true;
        }
    }
    return id.empty() ? std::string("page") : id;
}

void OfflineLinks::reset(engine::NormalizeOptions options) {
    options_ = std::move(options);
    pages_.clear();
    pageNames_.clear();
    imageNames_.clear();
    addresses_.clear();
    addressIds_.clear();
    resolved_.clear();
}

std::size_t OfflineLinks::targetCount() const {
    std::size_t n = 0;
    for (const auto& [name, page] : pages_) n += page.targets.size();
    return n;
}

std::optional<std::string> OfflineLinks::keyOf(const platform::Url& url) const {
    auto normal = engine::normalizeAddress(url, options_);
    if (!normal) return std::nullopt;
    return normal->key;
}

std::uint32_t OfflineLinks::addressOf(std::string_view target, const platform::Url& page, std::string_view folder) {
    // Pages repeat their links (menus, "next" and "previous"), and the pages of one folder
    // resolve a relative link alike: each distinct one is resolved once. A reference of only a
    // query or a fragment depends on the page itself.
    std::string memo;
    const bool scheme = hasScheme(target);
    const bool shared = !target.empty() && target[0] != '#' && target[0] != '?' && (scheme || !folder.empty());
    if (shared) {
        memo.assign(scheme ? std::string_view() : folder).append(" ").append(target);
        if (auto it = resolved_.find(memo); it != resolved_.end()) return it->second;
    }
    std::uint32_t id = kAsWritten;
    auto url = platform::Url::resolve(target, page);
    // A target that is not a valid reference (a character the page's text decoded into it) is
    // read as the engine reads such links.
    if (!url) url = platform::Url::resolve(engine::encodeInvalidLink(target), page);
    if (url && addresses_.size() < kAsWritten) {
        auto [it, added] = addressIds_.emplace(url->absoluteString(), static_cast<std::uint32_t>(addresses_.size()));
        if (added) {
            addresses_.push_back(Address{url->absoluteString(), keyOf(*url).value_or(std::string()), url->fragment(),
                                         url->hasFragment()});
        }
        id = it->second;
    }
    if (shared) resolved_.emplace(std::move(memo), id);
    return id;
}

void OfflineLinks::recordPage(const std::string& name, const std::vector<std::string>& addresses,
                              std::string_view markdown, std::vector<converter::WrittenTarget> targets) {
    if (addresses.empty()) return;
    for (const auto& address : addresses) {
        auto url = platform::Url::parseAbsolute(address);
        if (!url) continue;
        if (auto key = keyOf(*url)) pageNames_[*key] = name;
    }
    Page page;
    page.size = markdown.size();
    auto pageUrl = platform::Url::parseAbsolute(addresses.front());
    // Only targets that stand where the link pass writes them, between "](" and ")", are relinked.
    std::size_t previousEnd = 0;
    std::erase_if(targets, [&](const converter::WrittenTarget& t) {
        std::uint64_t unused = 0;
        if (!mixTarget(unused, markdown, t, previousEnd)) return true;
        previousEnd = std::size_t{t.offset} + t.length;
        return false;
    });
    auto hash = targetsHashOf(markdown, targets);
    if (hash && pageUrl) {
        page.targetsHash = *hash;
        const std::string_view folder = folderOf(addresses.front());
        page.addresses.reserve(targets.size());
        for (const auto& t : targets) page.addresses.push_back(addressOf(markdown.substr(t.offset, t.length), *pageUrl, folder));
        page.targets = std::move(targets);
    }
    pages_[name] = std::move(page);
}

void OfflineLinks::recordImage(const std::string& name, const std::vector<std::string>& addresses) {
    for (const auto& address : addresses) {
        auto url = platform::Url::parseAbsolute(address);
        if (!url) continue;
        if (auto key = keyOf(*url)) imageNames_[*key] = name;
    }
}

OfflineLinks::Rendering::Rendering(const OfflineLinks& links, bool withImages,
                                   const std::unordered_map<std::string, std::string>* anchors)
    : links_(links), withImages_(withImages), anchors_(anchors), done_(links.addresses_.size()),
      known_(links.addresses_.size(), false) {}

const std::string& OfflineLinks::Rendering::reference(std::uint32_t id) {
    if (known_[id]) return done_[id];
    known_[id] = true;
    const Address& a = links_.addresses_[id];
    std::string& out = done_[id];
    if (!a.key.empty()) {
        if (auto p = links_.pageNames_.find(a.key); p != links_.pageNames_.end()) {
            if (!anchors_) {
                out = relativeFileReference(p->second) + (a.hasFragment ? "#" + a.fragment : std::string());
                return out;
            }
            // A fragment inside a page has no counterpart once the pages share one file.
            if (auto anchor = anchors_->find(p->second); anchor != anchors_->end()) {
                out = "#" + anchor->second;
                return out;
            }
        } else if (auto i = links_.imageNames_.find(a.key); i != links_.imageNames_.end() && withImages_) {
            out = "images/" + relativeFileReference(i->second);
            return out;
        }
    }
    // Anything not in this export: its address on the site.
    out = a.absolute;
    return out;
}

std::string OfflineLinks::relinkPage(const std::string& name, std::string_view markdown, Rendering& rendering) const {
    std::string out;
    appendRelinkedPage(out, name, markdown, rendering);
    return out;
}

void OfflineLinks::appendRelinkedPage(std::string& out, const std::string& name, std::string_view markdown,
                                      Rendering& rendering) const {
    auto found = pages_.find(name);
    const Page* page = found == pages_.end() ? nullptr : &found->second;
    if (!page || page->targets.empty() || markdown.size() != page->size) {
        if (page && !page->targets.empty()) {
            platform::Log("the page %@ changed after it was archived; its links are exported as they are", name);
        }
        out.append(markdown);
        return;
    }
    // One pass relinks and checks the targets; a page whose targets turn out to be changed is
    // taken back and appended as it is.
    const std::size_t start = out.size();
    out.reserve(start + markdown.size() + markdown.size() / 8);
    std::uint64_t h = kTargetsHashSeed;
    std::size_t pos = 0;
    bool intact = true;
    for (std::size_t i = 0; i < page->targets.size() && intact; ++i) {
        const auto& t = page->targets[i];
        intact = mixTarget(h, markdown, t, pos);
        if (!intact || page->addresses[i] == kAsWritten) continue;
        out.append(markdown.substr(pos, t.offset - pos));
        out.append(rendering.reference(page->addresses[i]));
        pos = t.offset + std::size_t{t.length};
    }
    if (!intact || h != page->targetsHash) {
        platform::Log("the page %@ changed after it was archived; its links are exported as they are", name);
        out.resize(start);
        out.append(markdown);
        return;
    }
    out.append(markdown.substr(pos));
}

bool OfflineLinks::copyArchiveRelinkedInto(const std::string& from, int toFolderFd, std::string* error) const {
    namespace files = platform::files;
    auto entries = files::listDirectory(from, error);
    if (!entries) return false;
    Rendering rendering(*this, true, nullptr);
    for (const auto& name : *entries) {
        const std::string source = platform::path::appendingPathComponent(from, name);
        struct stat st;
        if (::lstat(source.c_str(), &st) != 0) {
            if (error) *error = std::string(std::strerror(errno)) + ": " + source;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            // The images folder: copied as it is.
            files::FolderHandle sub(files::createFolderExclusivelyAt(toFolderFd, name, error));
            if (!sub || !files::copyTreeInto(source, sub.fd(), error)) return false;
        } else if (S_ISREG(st.st_mode)) {
            auto bytes = files::readFile(source, error);
            if (!bytes) return false;
            std::string relinked;
            if (pages_.count(name) != 0) appendRelinkedPage(relinked, name, *bytes, rendering);
            const std::string& out = pages_.count(name) != 0 ? relinked : *bytes;
            if (!files::writeAtomicallyAt(toFolderFd, name, out, error, {.replace = false, .sync = false})) return false;
        }
    }
    return true;
}

std::string OfflineLinks::consolidatedTextRelinked(const std::string& location,
                                                   const std::vector<std::string>& entries,
                                                   std::string_view extension, bool withImages) const {
    // Every page file gets its id first, so a link can point forward.
    std::unordered_map<std::string, std::string> anchors;
    std::unordered_set<std::string> taken;
    for (const auto& entry : entries) {
        if (lastExtension(entry) != extension) continue;
        std::string id = anchorIdForFileName(entry);
        std::string unique = id;
        for (int n = 2; !taken.insert(unique).second; ++n) unique = id + "-" + std::to_string(n);
        anchors.emplace(entry, unique);
    }
    Rendering rendering(*this, withImages, &anchors);
    std::string text;
    // Room for the pages as archived, their anchor lines and references a little longer than the
    // targets they replace, so the text is not moved as it grows.
    std::size_t expected = 0;
    for (const auto& entry : entries) {
        if (auto p = pages_.find(entry); p != pages_.end()) expected += p->second.size + p->second.size / 8 + 64;
    }
    text.reserve(expected);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (lastExtension(entries[i]) != extension) continue;
        text.append("<a id=\"").append(anchors[entries[i]]).append("\"></a>\n\n");
        std::string path = platform::path::appendingPathComponent(location, entries[i]);
        std::string error;
        if (auto page = platform::files::readUTF8File(path, &error)) {
            appendRelinkedPage(text, entries[i], *page, rendering);
        } else {
            platform::Log("unable to read the contents of: %@ because: %@", path,
                          error.empty() ? std::string("the file is not UTF-8 text") : error);
        }
        if (i + 1 < entries.size()) text += kPageSeparator;
    }
    return text;
}

}  // namespace crawl
