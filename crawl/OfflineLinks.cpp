#include "crawl/OfflineLinks.h"

#include "crawl/ArchiveExport.h"
#include "crawl/ArchiveNames.h"
#include "platform/Files.h"
#include "platform/Log.h"

#include <filesystem>
#include <functional>
#include <system_error>
#include <unordered_set>

namespace crawl {
namespace {

std::size_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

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
}

std::optional<std::string> OfflineLinks::keyOf(const platform::Url& url) const {
    auto normal = engine::normalizeAddress(url, options_);
    if (!normal) return std::nullopt;
    return normal->key;
}

void OfflineLinks::recordPage(const std::string& name, const std::vector<std::string>& addresses,
                              std::string_view markdown, std::vector<converter::WrittenTarget> targets) {
    if (addresses.empty()) return;
    for (const auto& address : addresses) {
        auto url = platform::Url::parseAbsolute(address);
        if (!url) continue;
        if (auto key = keyOf(*url)) pageNames_[*key] = name;
    }
    pages_[name] = Page{addresses.front(), markdown.size(), hashOf(markdown), std::move(targets)};
}

void OfflineLinks::recordImage(const std::string& name, const std::vector<std::string>& addresses) {
    for (const auto& address : addresses) {
        auto url = platform::Url::parseAbsolute(address);
        if (!url) continue;
        if (auto key = keyOf(*url)) imageNames_[*key] = name;
    }
}

OfflineLinks::Resolved OfflineLinks::resolve(std::string_view target, const platform::Url& page) const {
    Resolved r;
    auto url = platform::Url::resolve(target, page);
    // A target that is not a valid reference (a character the page's text decoded into it) is
    // read as the engine reads such links.
    if (!url) url = platform::Url::resolve(engine::encodeInvalidLink(target), page);
    if (!url) return r;
    r.hasFragment = url->hasFragment();
    r.fragment = url->fragment();
    if (auto key = keyOf(*url)) {
        if (auto p = pageNames_.find(*key); p != pageNames_.end()) {
            r.kind = Resolved::Kind::Page;
            r.value = p->second;
            return r;
        }
        if (auto i = imageNames_.find(*key); i != imageNames_.end()) {
            r.kind = Resolved::Kind::Image;
            r.value = i->second;
            return r;
        }
    }
    r.kind = Resolved::Kind::Elsewhere;
    r.value = url->absoluteString();
    return r;
}

std::string OfflineLinks::render(const Resolved& r, std::string_view original, bool withImages,
                                 const std::unordered_map<std::string, std::string>* anchors) const {
    switch (r.kind) {
    case Resolved::Kind::Page:
        if (anchors) {
            // A fragment inside a page has no counterpart once the pages share one file.
            if (auto a = anchors->find(r.value); a != anchors->end()) return "#" + a->second;
            break;
        }
        return relativeFileReference(r.value) + (r.hasFragment ? "#" + r.fragment : std::string());
    case Resolved::Kind::Image:
        if (withImages) return "images/" + relativeFileReference(r.value);
        break;
    case Resolved::Kind::Elsewhere: return r.value;
    case Resolved::Kind::Unusable: return std::string(original);
    }
    // A page or image that is not in this export: its address on the site.
    return std::string();
}

std::string OfflineLinks::relinkPage(const std::string& name, std::string_view markdown, bool withImages,
                                     const std::unordered_map<std::string, std::string>* anchors) const {
    auto found = pages_.find(name);
    if (found == pages_.end()) return std::string(markdown);
    const Page& page = found->second;
    if (page.targets.empty()) return std::string(markdown);
    if (markdown.size() != page.size || hashOf(markdown) != page.hash) {
        platform::Log("the page %@ changed after it was archived; its links are exported as they are", name);
        return std::string(markdown);
    }
    auto pageUrl = platform::Url::parseAbsolute(page.address);
    if (!pageUrl) return std::string(markdown);

    // Pages repeat their links (menus, "next" and "previous"), and the pages of one folder
    // resolve a relative link alike: each distinct one is resolved once per page folder.
    std::unordered_map<std::string, std::string> cache;
    const std::string_view folder = folderOf(page.address);
    std::string key;

    std::string out;
    out.reserve(markdown.size() + markdown.size() / 8);
    std::size_t pos = 0;
    for (const auto& t : page.targets) {
        if (t.offset < pos || t.offset + std::size_t{t.length} > markdown.size()) break;
        std::string_view target = markdown.substr(t.offset, t.length);
        out.append(markdown.substr(pos, t.offset - pos));
        pos = t.offset + std::size_t{t.length};

        const bool cacheable = !target.empty() && target[0] != '#' && target[0] != '?' &&
                               (hasScheme(target) || !folder.empty());
        if (cacheable) {
            key.assign(hasScheme(target) ? std::string_view() : folder).append(" ").append(target);
            if (auto c = cache.find(key); c != cache.end()) {
                out.append(c->second);
                continue;
            }
        }
        Resolved r = resolve(target, *pageUrl);
        std::string rendered = render(r, target, withImages, anchors);
        if (rendered.empty()) {
            auto absolute = platform::Url::resolve(target, *pageUrl);
            rendered = absolute ? absolute->absoluteString() : std::string(target);
        }
        out.append(rendered);
        if (cacheable) cache.emplace(key, std::move(rendered));
    }
    out.append(markdown.substr(pos));
    return out;
}

bool OfflineLinks::copyArchiveRelinked(const std::string& from, const std::string& to, std::string* error) const {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (platform::files::exists(to)) return fail("the destination exists: " + to);
    if (!platform::files::isDirectory(from)) return fail("not a folder: " + from);
    namespace fs = std::filesystem;
    std::error_code ec;
    // The folder gets the archive folder's permissions, as a copy of it would.
    if (!fs::create_directory(to, from, ec)) return fail(ec ? ec.message() : "could not create " + to);
    auto entries = platform::files::listDirectory(from, error);
    bool ok = entries.has_value();
    for (std::size_t i = 0; ok && i < entries->size(); ++i) {
        const std::string& name = (*entries)[i];
        const std::string source = platform::path::appendingPathComponent(from, name);
        const std::string target = platform::path::appendingPathComponent(to, name);
        if (pages_.count(name) != 0 && !platform::files::isDirectory(source)) {
            auto text = platform::files::readFile(source, error);
            ok = text && platform::files::writeFile(target, relinkPage(name, *text, true, nullptr), error);
        } else {
            fs::copy(source, target, fs::copy_options::recursive, ec);
            if (ec) ok = fail(ec.message());
        }
    }
    if (!ok) platform::files::removeTree(to);
    return ok;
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
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (lastExtension(entries[i]) != extension) continue;
        text.append("<a id=\"").append(anchors[entries[i]]).append("\"></a>\n\n");
        std::string path = platform::path::appendingPathComponent(location, entries[i]);
        std::string error;
        if (auto page = platform::files::readUTF8File(path, &error)) {
            text += relinkPage(entries[i], *page, withImages, &anchors);
        } else {
            platform::Log("unable to read the contents of: %@ because: %@", path,
                          error.empty() ? std::string("the file is not UTF-8 text") : error);
        }
        if (i + 1 < entries.size()) text += kPageSeparator;
    }
    return text;
}

}  // namespace crawl
