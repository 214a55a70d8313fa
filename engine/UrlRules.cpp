#include "engine/UrlRules.h"

#include "engine/Limits.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace engine {
namespace {

// A plain char may be negative for bytes above 0x7F, which isxdigit does not accept, hence the
// cast.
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

// Names are compared byte for byte, without decoding escapes. Empty parts go as well: dropping
// "sid" from "a=1&&sid=9&b" gives "a=1&b".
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

// Byte classes of the links and page addresses that resolveLinkText resolves itself.
enum : unsigned char { kPathByte = 1, kQueryByte = 2, kHostByte = 4 };

constexpr std::array<unsigned char, 256> makeByteClasses() {
    std::array<unsigned char, 256> c{};
    auto add = [&](std::string_view bytes, unsigned char cls) {
        for (char b : bytes) c[static_cast<unsigned char>(b)] |= cls;
    };
    for (int b = 'a'; b <= 'z'; ++b) c[static_cast<std::size_t>(b)] = kPathByte | kQueryByte | kHostByte;
    for (int b = 'A'; b <= 'Z'; ++b) c[static_cast<std::size_t>(b)] = kPathByte | kQueryByte | kHostByte;
    for (int b = '0'; b <= '9'; ++b) c[static_cast<std::size_t>(b)] = kPathByte | kQueryByte | kHostByte;
    add("-.", kPathByte | kQueryByte | kHostByte);
    // ":" is left out of paths: in a first segment it would make a scheme.
    add("_~!$&'()*+,;=@/", kPathByte | kQueryByte);
    add(":?", kQueryByte);
    return c;
}
constexpr std::array<unsigned char, 256> kByteClasses = makeByteClasses();

// Whether every byte of `text` is of class `cls`, a "%" counting only as the start of an escape.
bool allOfClass(std::string_view text, unsigned char cls) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (cls == kHostByte || i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if ((kByteClasses[c] & cls) == 0) {
            return false;
        }
    }
    return true;
}

// Whether a path holds a "." or ".." segment.
bool hasDotSegment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

// The length of "scheme://authority" of `text` when it starts with "http://" or "https://", an
// authority of host bytes and an optional port of digits, and a "/"; else 0.
std::size_t plainAuthorityPrefix(std::string_view text) {
    std::size_t hostStart = 0;
    if (text.substr(0, 7) == "http://") hostStart = 7;
    else if (text.substr(0, 8) == "https://") hostStart = 8;
    else return 0;
    const std::size_t pathStart = text.find('/', hostStart);
    if (pathStart == std::string_view::npos) return 0;
    std::string_view authority = text.substr(hostStart, pathStart - hostStart);
    std::string_view host = authority.substr(0, authority.find(':'));
    if (host.empty() || !allOfClass(host, kHostByte)) return 0;
    if (host.size() < authority.size()) {
        std::string_view port = authority.substr(host.size() + 1);
        if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return 0;
        }
    }
    return pathStart;
}

// The length of "scheme://authority" of a plain http or https page address, or 0 when the
// address is not plain: a plain authority (above), then a path of path bytes without dot
// segments, and no query or fragment.
std::size_t plainBasePrefix(const platform::Url& base) {
    const std::string& text = base.absoluteString();
    const std::size_t pathStart = plainAuthorityPrefix(text);
    if (pathStart == 0) return 0;
    std::string_view path = std::string_view(text).substr(pathStart);
    if (!allOfClass(path, kPathByte) || hasDotSegment(path)) return 0;
    return pathStart;
}

}  // namespace

// Dot segments and escape case are normalised here rather than with the URI library's syntax
// normalisation: that one also decodes escaped unreserved characters ("%7E" becomes "~", "%41"
// becomes "A", "%2E%2E" becomes a dot segment), which would make addresses duplicates that are
// distinct in the archive. For paths without such escapes the two give the same result.
std::string removeDotSegments(std::string_view in) {
    std::string input(in), output;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) input.erase(0, 3);
        else if (input.rfind("./", 0) == 0) input.erase(0, 2);
        else if (input.rfind("/./", 0) == 0) input.erase(0, 2);
        else if (input == "/.") input = "/";
        else if (input.rfind("/../", 0) == 0 || input == "/..") {
            // For "/a/b/../c" the output is "/a/b" when "/../c" is reached; the input becomes
            // "/c", the output is cut back to "/a", and the result is "/a/c". With nothing left to
            // cut, the ".." just disappears.
            input = input.size() == 3 ? "/" : input.substr(3);
            auto slash = output.rfind('/');
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") input.clear();
        else {
            // Searching from 1 keeps a leading slash with its segment and takes at least one byte,
            // so the loop ends.
            std::size_t next = input.find('/', 1);
            if (next == std::string::npos) next = input.size();
            output += input.substr(0, next);
            input.erase(0, next);
        }
    }
    return output;
}

std::optional<CrawlAddress> normalizeAddress(const platform::Url& url, const NormalizeOptions& options) {
    CrawlAddress a;
    a.scheme = url.scheme();
    if (a.scheme != "http" && a.scheme != "https" && a.scheme != "file") return std::nullopt;
    if (url.absoluteString().size() > kMaxUrlLength) return std::nullopt;
    a.host = platform::asciiLowercased(url.host());
    if (a.scheme != "file" && a.host.empty()) return std::nullopt;
    a.port = url.port();
    // With both defaults cleared, http on 80 and https on 443 have equal ports in SiteScope.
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
            // When the session parameter was the whole query, the "?" goes too: "/p?sid=5" becomes
            // "/p".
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
    // Only the key loses the slash; the requested address keeps it, as a server may answer "/a/"
    // and "/a" differently. The root "/" stays.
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
    if (href.size() >= 3 && href.substr(0, 2) == "./") href.remove_prefix(2);
    if (href.empty() || href == "#") return std::nullopt;
    if (href.size() > kMaxUrlLength) return std::nullopt;
    // The link is tried as written first, so valid ones are not rewritten.
    if (auto u = platform::Url::resolve(href, base)) return u;
    return platform::Url::resolve(encodeInvalidLink(href), base);
}

std::optional<std::string> resolveLinkText(std::string_view href, const platform::Url& base) {
    auto throughLibrary = [&]() -> std::optional<std::string> {
        auto resolved = resolveLink(href, base);
        if (!resolved) return std::nullopt;
        return resolved->absoluteString();
    };
    std::string_view ref = href;
    if (ref.size() >= 3 && ref.substr(0, 2) == "./") ref.remove_prefix(2);
    if (ref.empty() || ref == "#" || ref.size() > kMaxUrlLength) return std::nullopt;
    const std::size_t prefix = plainBasePrefix(base);
    if (prefix == 0) return throughLibrary();

    // The reference's parts: path, then "?" query, then "#" fragment. An absolute http or https
    // reference with a plain authority is taken whole when the rest is plain too: it resolves to
    // itself.
    const std::size_t hash = ref.find('#');
    const std::size_t question = ref.substr(0, hash).find('?');
    const std::size_t refPathStart = plainAuthorityPrefix(ref.substr(0, std::min(question, hash)));
    std::string_view refPath = ref.substr(refPathStart, std::min(question, hash) - refPathStart);
    const bool hasQuery = question != std::string_view::npos;
    const bool hasFragment = hash != std::string_view::npos;
    std::string_view query = hasQuery ? ref.substr(question + 1, (hasFragment ? hash : ref.size()) - question - 1)
                                      : std::string_view();
    std::string_view fragment = hasFragment ? ref.substr(hash + 1) : std::string_view();
    if (refPath.substr(0, 2) == "//" || !allOfClass(refPath, kPathByte) || !allOfClass(query, kQueryByte) ||
        !allOfClass(fragment, kQueryByte) || fragment.find('#') != std::string_view::npos) {
        return throughLibrary();
    }

    if (refPathStart > 0) {
        if (hasDotSegment(refPath)) return throughLibrary();
        return std::string(ref);
    }
    // RFC 3986 section 5.2.2: the base has an authority, a path and no query.
    const std::string& text = base.absoluteString();
    std::string_view basePath = std::string_view(text).substr(prefix);
    std::string out(std::string_view(text).substr(0, prefix));
    if (refPath.empty()) {
        out += basePath;
    } else {
        std::string merged;
        if (refPath.front() != '/') merged.assign(basePath.substr(0, basePath.rfind('/') + 1));
        merged += refPath;
        out += hasDotSegment(merged) ? removeDotSegments(merged) : merged;
    }
    if (hasQuery) out.append(1, '?').append(query);
    if (hasFragment) out.append(1, '#').append(fragment);
    return out;
}

SiteScope::SiteScope(const CrawlAddress& start, bool followSubdomains)
    : port_(start.port), ignoreWww_(followSubdomains) {
    // Set in the body because comparableHost reads ignoreWww_, which is declared after host_ and
    // would not yet be initialised in the initialiser list.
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
