#include "platform/Url.h"

#include "platform/Text.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform {
namespace {

std::string rangeText(const UriTextRangeA& r) {
    if (!r.first || !r.afterLast) return {};
    return std::string(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

struct UriHolder {
    UriUriA uri{};
    bool live = false;
    ~UriHolder() {
        if (live) uriFreeUriMembersA(&uri);
    }
};

bool parseInto(std::string_view text, UriHolder& h) {
    const char* errorPos = nullptr;
    // The explicit end makes the parse strict: the whole text must be a URI reference.
    if (uriParseSingleUriExA(&h.uri, text.data(), text.data() + text.size(), &errorPos) != URI_SUCCESS) {
        return false;
    }
    h.live = true;
    return true;
}

std::optional<std::string> toString(const UriUriA* uri) {
    int chars = 0;
    if (uriToStringCharsRequiredA(uri, &chars) != URI_SUCCESS) return std::nullopt;
    std::string out(static_cast<std::size_t>(chars) + 1, '\0');
    if (uriToStringA(out.data(), uri, chars + 1, nullptr) != URI_SUCCESS) return std::nullopt;
    out.resize(static_cast<std::size_t>(chars));
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Url> Url::fromParsed(const void* p, std::string text) {
    const auto* uri = static_cast<const UriUriA*>(p);
    Url u;
    u.text_ = std::move(text);
    u.scheme_ = rangeText(uri->scheme);
    u.scheme_ = asciiLowercased(u.scheme_);
    u.host_ = rangeText(uri->hostText);
    u.port_ = rangeText(uri->portText);
    bool hasAuthority = uri->hostText.first != nullptr;
    std::string path;
    for (const UriPathSegmentA* seg = uri->pathHead; seg; seg = seg->next) {
        if (seg != uri->pathHead || uri->absolutePath || hasAuthority) path += '/';
        path += rangeText(seg->text);
    }
    u.path_ = std::move(path);
    u.hasQuery_ = uri->query.first != nullptr;
    u.query_ = rangeText(uri->query);
    u.hasFragment_ = uri->fragment.first != nullptr;
    u.fragment_ = rangeText(uri->fragment);
    return u;
}

std::optional<Url> Url::parse(std::string_view text) {
    UriHolder h;
    if (!parseInto(text, h)) return std::nullopt;
    return fromParsed(&h.uri, std::string(text));
}

std::optional<Url> Url::parseAbsolute(std::string_view text) {
    auto u = parse(text);
    if (!u || u->scheme().empty()) return std::nullopt;
    return u;
}

std::optional<Url> Url::resolve(std::string_view reference, const Url& base) {
    if (base.scheme().empty()) return std::nullopt;
    // A page resolves all its links against the same base: its parse is kept per thread and
    // reused while the base stays the same.
    struct ParsedBase {
        std::string text;
        UriHolder holder;
    };
    thread_local ParsedBase cached;
    if (!cached.holder.live || cached.text != base.absoluteString()) {
        if (cached.holder.live) uriFreeUriMembersA(&cached.holder.uri);
        cached.holder.live = false;
        cached.text = base.absoluteString();
        if (!parseInto(cached.text, cached.holder)) return std::nullopt;
    }
    UriHolder r, out;
    if (!parseInto(reference, r)) return std::nullopt;
    if (uriAddBaseUriExA(&out.uri, &r.uri, &cached.holder.uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS) return std::nullopt;
    out.live = true;
    auto text = toString(&out.uri);
    if (!text) return std::nullopt;
    // Re-parse the text so every component points into our own copy.
    return parse(*text);
}

Url Url::fileUrlForPath(std::string_view path) {
    std::string text = "file://" + percentEncode(path, "/!$&'()*+,;=:@");
    auto u = parse(text);
    return u ? *u : Url();
}

std::optional<std::string> Url::filePath() const {
    if (scheme_ != "file") return std::nullopt;
    return percentDecode(path_);
}

std::string percentEncode(std::string_view text, const PercentEncodeSet& set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    bool hashSeen = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bool keep = set.keeps(c);
        if (!keep && c == '#' && set.keepsFirstHash() && !hashSeen) {
            keep = true;
            hashSeen = true;
        } else if (!keep && c == '%' && set.keepsEscapes()) {
            keep = i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0;
        }
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
    return percentEncode(text, PercentEncodeSet(keep));
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

namespace path {
namespace {
// The path without trailing slashes (but "/" stays "/").
std::string_view trimTrailingSlashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}
}  // namespace

std::string lastPathComponent(std::string_view p) {
    p = trimTrailingSlashes(p);
    if (p == "/") return "/";
    auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string pathExtension(std::string_view p) {
    std::string last = lastPathComponent(p);
    auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view p) {
    p = trimTrailingSlashes(p);
    std::string last = lastPathComponent(p);
    auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0 || last == "/") return std::string(p);
    return std::string(p.substr(0, p.size() - (last.size() - dot)));
}

std::string appendingPathExtension(std::string_view p, std::string_view ext) {
    std::string base(trimTrailingSlashes(p));
    if (base.empty() || base == "/") return base;
    return base + "." + std::string(ext);
}

std::string appendingPathComponent(std::string_view p, std::string_view component) {
    std::string base(trimTrailingSlashes(p));
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    if (base.empty()) return std::string(component);
    if (base != "/") base += '/';
    base.append(component);
    return base;
}

std::string deletingLastPathComponent(std::string_view p) {
    p = trimTrailingSlashes(p);
    if (p == "/") return "/";
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(p.substr(0, slash));
}
}  // namespace path

}  // namespace platform
