/*
 * Derives the names under which pages and images are stored. A page address goes through
 * pageFileName, storedPageName and fitFileName, an image address through imageFileName and
 * fitFileName, and the result then goes to NameRegistry::nameFor. That order matters: the registry
 * compares finished names, so two addresses whose names become equal only after the extension was
 * swapped or the name was cut are still kept apart.
 */
#include "crawl/ArchiveNames.h"

#include "platform/Encoding.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Url.h"

#include <cstdint>
#include <cstdio>

namespace crawl {
namespace {

// Byte offset in UTF-8 text of the character that starts at UTF-16 position `units`. A position
// inside a surrogate pair moves on to the end of that character; bytes that are not valid UTF-8
// count one unit each.
std::size_t byteOffsetOfUtf16Position(std::string_view text, std::size_t units) {
    // The result never passes the end of the text, so it can be given to substr directly. In
    // "é/x", position 2 is byte 3, because "é" takes two bytes but one unit.
    std::size_t i = 0, counted = 0;
    while (i < text.size() && counted < units) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A character cut off by the end of the text is counted byte by byte, which keeps `i`
        // within bounds.
        if (i + len > text.size()) len = 1;
        i += len;
        counted += len == 4 ? 2 : 1;
    }
    return i;
}

// Goes on behind the inserted text, so a replacement that contains `from` is not replaced again.
// `from` must not be empty, or the loop would find a match for ever.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

// Unsigned arithmetic wraps modulo 2^64, so a name gives the same hash in every run. Other
// constants would give shortened names different hashes.
std::uint64_t fnv1a64(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Longest prefix of `s` of at most `limit` bytes that ends neither inside a UTF-8 character
// nor inside a "%XX" escape.
std::string_view safePrefix(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    // Looks for a "%" in the last two bytes kept. Cutting "ab%2Fcd" at 4 would leave "ab%2", so
    // the result is "ab"; a cut at 5 keeps the whole escape.
    for (std::size_t back = 1; back <= 2 && back <= end; ++back) {
        if (s[end - back] == '%') {
            end -= back;
            break;
        }
    }
    return s.substr(0, end);
}

}  // namespace

std::string baseFolder() {
    return platform::files::expandTilde(platform::localizedString("~/Library/Application Support/Tolvex", "Tolvex"));
}

std::string archiveFolderIn(const std::string& base) { return platform::path::appendingPathComponent(base, "archive"); }

std::string imagesFolderIn(const std::string& archiveFolder) {
    return platform::path::appendingPathComponent(archiveFolder, "images");
}

std::string standardArchiveFolder() { return archiveFolderIn(baseFolder()); }

std::string lastExtension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    // "a.b.c" gives "c". A name ending in "." gives "" as well, although withoutLastExtension
    // still takes that "." away.
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

std::string withoutLastExtension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

std::string pageFileName(std::string_view actualUrl) {
    std::string scheme, host;
    if (auto url = platform::Url::parse(actualUrl)) {
        scheme = url->scheme();
        host = url->host();
    }
    // The 4 stands for "://" and the "/" after the host. With "https" and a host of 11 units the
    // position is 5 + 11 + 4 = 20. An address that does not parse leaves both parts empty, and the
    // position is then 4.
    const std::size_t p = platform::utf16Length(scheme) + platform::utf16Length(host) + 4;
    std::string name;
    if (p < platform::utf16Length(actualUrl)) {
        name = std::string(actualUrl.substr(byteOffsetOfUtf16Position(actualUrl, p)));
    } else {
        name = std::string(actualUrl.substr(byteOffsetOfUtf16Position(actualUrl, 7)));
    }
    replaceAll(name, "/", "%2F");
    return name;
}

// Both "post.html" and "post.php" become "post.mdown"; the registry has to tell them apart. An
// empty page name would come out as ".mdown", so callers must check for it beforehand.
std::string storedPageName(std::string_view pageName, bool markdown, std::string_view markdownExtension) {
    if (!markdown) return std::string(pageName);
    return withoutLastExtension(pageName) + "." + std::string(markdownExtension);
}

std::string imageFileName(std::string_view actualUrl) { return platform::path::lastPathComponent(actualUrl); }

std::string fitFileName(std::string name) {
    if (name.empty()) return name;
    replaceAll(name, "/", "%2F");
    replaceAll(name, std::string_view("\0", 1), "%00");
    // Left as they are, these two would name the folder itself and its parent.
    if (name == ".") return "%2E";
    if (name == "..") return "%2E%2E";
    if (name.size() <= kMaxFileNameBytes) return name;

    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(name)));
    std::string ext = lastExtension(name);
    // An extension that would leave no room for a readable prefix is not worth keeping apart.
    if (ext.size() > 32) ext.clear();
    // The hash covers the whole escaped name, so long names that share a beginning still differ.
    // With "mdown" the tail takes 1 + 16 + 6 = 23 bytes and leaves 232 for the prefix; the longest
    // extension kept, 32 bytes, leaves 205.
    std::string tail = "-" + std::string(hash) + (ext.empty() ? "" : "." + ext);
    std::string_view stem = ext.empty() ? std::string_view(name) : std::string_view(name).substr(0, name.size() - ext.size() - 1);
    std::string fitted = std::string(safePrefix(stem, kMaxFileNameBytes - tail.size())) + tail;
    return fitted;
}

std::string numberedFileName(std::string_view name, int n) {
    std::string ext = lastExtension(name);
    std::string suffix = "-" + std::to_string(n);
    if (ext.empty()) return std::string(name) + suffix;
    return withoutLastExtension(name) + suffix + "." + ext;
}

std::string NameRegistry::nameFor(const std::string& address, const std::string& candidate) {
    auto key = std::make_pair(address, candidate);
    if (auto it = assigned_.find(key); it != assigned_.end()) return it->second;
    std::string name = candidate;
    // Numbers are always put on the candidate, not on the last try: after "post.mdown" and
    // "post-2.mdown" comes "post-3.mdown". A name this address already owns ends the search too.
    for (int n = 2;; ++n) {
        auto owner = owners_.find(name);
        if (owner == owners_.end() || owner->second == address) break;
        // Numbering can push a name over the limit again. The "-2" may then be cut off, but the
        // hash was taken with it, so the names still differ.
        name = fitFileName(numberedFileName(candidate, n));
    }
    owners_[name] = address;
    assigned_.emplace(std::move(key), name);
    return name;
}

void NameRegistry::reserve(const std::string& name) {
    reserved_.push_back(name);
    // No address is empty, so the folder's own names belong to none.
    owners_[name] = std::string();
}

void NameRegistry::clear() {
    assigned_.clear();
    owners_.clear();
    // The reserved names go back in at once, so no page of the next crawl can claim them.
    for (const auto& name : reserved_) owners_[name] = std::string();
}

}  // namespace crawl
