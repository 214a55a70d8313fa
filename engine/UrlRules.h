// Address rules of a crawl: normalisation before deduplication and the crawl's scope.
#pragma once

#include "platform/Url.h"

#include <optional>
#include <string>
#include <string_view>

namespace engine {

struct NormalizeOptions {
    bool ignoreSlash = true;    // "/a/" and "/a" are one address
    bool trimQuery = false;     // the query is dropped
    bool ignoreSessid = false;  // the query parameter `sessidParam` is dropped
    std::string sessidParam = "sid";
};

// An address ready to request, and the key it is deduplicated by.
struct CrawlAddress {
    std::string url;     // what is requested
    std::string key;     // equal keys are the same address
    std::string scheme;  // "http", "https" or "file"
    std::string host;    // lower-cased, "" for files
    std::string port;    // "" when it is the scheme's default
    std::string path;    // percent-encoded, as requested (for files too)
    std::string target;  // path and query as requested (what robots.txt rules look at)
};

// Normalises an absolute http, https or file address: fragment removed, scheme and host
// lower-cased, default port dropped, dot segments removed, hex digits of percent-escapes
// upper-cased, an empty path made "/", then the query rules of `options`. Nothing for other
// schemes, for addresses without a host (http, https) and for over-long addresses.
std::optional<CrawlAddress> normalizeAddress(const platform::Url& absolute, const NormalizeOptions& options);

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view path);

// Resolves a link as written on a page against the page's base address. Links that are not
// valid references are percent-encoded (UTF-8) and tried once more; "#" and "" give nothing.
std::optional<platform::Url> resolveLink(std::string_view href, const platform::Url& base);

// The address resolveLink(href, base) gives, as text. Plain links (a path, a query or a
// fragment of unreserved characters, sub-delimiters, "@" and escapes) on a plain http or https
// page address (host, port and a path without dot segments, no query) are resolved here by the
// rules of RFC 3986 section 5.2 to the same text without the URI library; every other link goes
// through resolveLink.
std::optional<std::string> resolveLinkText(std::string_view href, const platform::Url& base);

// Percent-encodes a link that is not a valid URL reference: every byte except the unreserved
// characters, the sub-delimiters, ":", "/", "?", "@", the first "#" and a "%" that starts a
// %XX escape becomes %XX.
std::string encodeInvalidLink(std::string_view href);

// The crawl's site: which hosts are the starting site's.
class SiteScope {
public:
    SiteScope(const CrawlAddress& start, bool followSubdomains);
    // Same site as the starting address: same host (without a leading "www." when subdomains
    // are followed) and same explicit port; http and https count as one site.
    bool isSameSite(const CrawlAddress& address) const;

private:
    std::string comparableHost(const std::string& host) const;
    std::string host_;
    std::string port_;
    bool ignoreWww_;
};

}  // namespace engine
