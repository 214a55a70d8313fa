#include "engine/UrlRules.h"

#include "engine/Limits.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace engine {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "%2f" and "%2F" name the same byte; the upper-case form is the normal one.
std::string upperCaseEscapes(std::string s) {
    for (std::size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] == '%' && isHex(s[i + 1]) && isHex(s[i + 2])) {
            s[i + 1] = platform::asciiUpper(s[i + 1]);
            s[i + 2] = platform::asciiUpper(s[i + 2]);
            i += 2;
        }
    }
    return s;
}

std::string dropQueryParameter(std::string_view query, std::string_view name) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view part = query.substr(pos, amp - pos);
        std::string_view partName = part.substr(0, part.find('='));
        if (!part.empty() && partName != name) {
            if (!out.empty()) out += '&';
            out += part;
        }
        pos = amp + 1;
    }
    return out;
}

// A link as written, with a leading "./" (before more) dropped as the page's own folder.
std::string_view linkReference(std::string_view href) {
    if (href.size() >= 3 && href.substr(0, 2) == "./") href.remove_prefix(2);
    return href;
}

}  // namespace

// Dot segments (platform::removeDotSegments) and escape case are normalised here rather than
// with the URI library's syntax normalisation: that one also decodes escaped unreserved characters ("%7E" becomes "~", "%41"
// becomes "A", "%2E%2E" becomes a dot segment), which would make addresses duplicates that are
// distinct in the archive. For paths without such escapes the two give the same result.
std::optional<CrawlAddress> normalizeAddress(const platform::Url& url, const NormalizeOptions& options) {
    CrawlAddress a;
    a.scheme = url.scheme();
    if (a.scheme != "http" && a.scheme != "https" && a.scheme != "file") return std::nullopt;
    if (url.absoluteString().size() > kMaxUrlLength) return std::nullopt;
    a.host = platform::asciiLowercased(url.host());
    if (a.scheme != "file" && a.host.empty()) return std::nullopt;
    a.port = url.port();
    if ((a.scheme == "http" && a.port == "80") || (a.scheme == "https" && a.port == "443")) a.port.clear();
    a.path = upperCaseEscapes(removeDotSegments(url.path()));
    if (a.path.empty()) a.path = "/";

    std::string query;
    bool hasQuery = url.hasQuery();
    if (hasQuery) {
        query = upperCaseEscapes(url.query());
        if (options.trimQuery) hasQuery = false;
        else if (options.ignoreSessid && !options.sessidParam.empty()) {
            query = dropQueryParameter(query, options.sessidParam);
            hasQuery = !query.empty();
        }
    }

    std::string authority;
    if (a.scheme == "file") {
        authority = a.host;
    } else {
        // IPv6 literals keep their brackets.
        bool ipv6 = a.host.find(':') != std::string::npos;
        authority = ipv6 ? "[" + a.host + "]" : a.host;
        if (!a.port.empty()) authority += ":" + a.port;
    }
    a.target = a.path + (hasQuery ? "?" + query : "");
    a.url = a.scheme + "://" + authority + a.target;
    std::string keyPath = a.path;
    if (options.ignoreSlash && keyPath.size() > 1 && keyPath.back() == '/') keyPath.pop_back();
    a.key = a.scheme + "://" + authority + keyPath + (hasQuery ? "?" + query : "");
    return a;
}

std::string encodeInvalidLink(std::string_view href) {
    // Unreserved characters, sub-delims, ":", "/", "?", "@", the first "#" and valid escapes stay.
    static constexpr platform::PercentEncodeSet kLinkSet("!$&'()*+,;=:/?@", /*keepEscapes=*/true,
                                                         /*keepFirstHash=*/true);
    return platform::percentEncode(href, kLinkSet);
}

std::optional<platform::Url> resolveLink(std::string_view href, const platform::Url& base) {
    href = linkReference(href);
    if (href.empty() || href == "#") return std::nullopt;
    if (href.size() > kMaxUrlLength) return std::nullopt;
    if (auto u = platform::Url::resolve(href, base)) return u;
    return platform::Url::resolve(encodeInvalidLink(href), base);
}

std::optional<std::string> resolveLinkText(std::string_view href, const platform::Url& base) {
    const std::string_view ref = linkReference(href);
    if (ref.empty() || ref == "#" || ref.size() > kMaxUrlLength) return std::nullopt;
    if (auto joined = platform::joinPlainReference(ref, base.absoluteString())) return std::move(joined->text);
    auto resolved = resolveLink(href, base);
    if (!resolved) return std::nullopt;
    return resolved->absoluteString();
}

SiteScope::SiteScope(const CrawlAddress& start, bool followSubdomains)
    : port_(start.port), ignoreWww_(followSubdomains) {
    host_ = comparableHost(start.host);
}

std::string SiteScope::comparableHost(const std::string& host) const {
    if (ignoreWww_ && host.rfind("www.", 0) == 0) return host.substr(4);
    return host;
}

bool SiteScope::isSameSite(const CrawlAddress& a) const {
    if (a.scheme != "http" && a.scheme != "https") return false;
    return a.port == port_ && comparableHost(a.host) == host_;
}

}  // namespace engine
