#include "platform/Url.h"

#include "platform/Text.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace platform {
namespace {

// An absent component and an empty one both come back as "", so code that must tell them apart
// tests the range's first pointer instead.
std::string rangeText(const UriTextRangeA& r) {
    if (!r.first || !r.afterLast) return {};
    return std::string(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

// Frees the parser's allocations on every return path once live is set. Pass it by reference: a
// copy would hold the same pointers and free them a second time.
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
    // The required count leaves out the terminating NUL, while the size given to uriToStringA
    // includes it: a 20-character URL needs 21 bytes, and the resize drops the last.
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

// What a byte may be in the plain references below: a path segment's own character (RFC 3986
// "pchar" less ":" and "%"), or one of the separators that some parts allow.
enum : unsigned char { kSegmentChar = 1, kSlash = 2, kColon = 4, kQuestion = 8 };
constexpr std::array<unsigned char, 256> kPlainChars = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = kSegmentChar;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = kSegmentChar;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = kSegmentChar;
    for (char c : std::string_view("-._~!$&'()*+,;=@")) t[static_cast<unsigned char>(c)] = kSegmentChar;
    t['/'] = kSlash;
    t[':'] = kColon;
    t['?'] = kQuestion;
    return t;
}();

// True when every byte of `part` is a segment character, one of the `allowed` separators, or
// a "%" with two hex digits.
bool isPlainPart(std::string_view part, unsigned char allowed) {
    allowed |= kSegmentChar;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (kPlainChars[static_cast<unsigned char>(part[i])] & allowed) continue;
        if (part[i] == '%' && i + 2 < part.size() && hexValue(part[i + 1]) >= 0 && hexValue(part[i + 2]) >= 0) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// True when some "/"-separated segment of `path` is "." or "..".
bool hasDotSegment(std::string_view path) {
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = std::min(path.find('/', start), path.size());
        const std::size_t n = end - start;
        if ((n == 1 && path[start] == '.') || (n == 2 && path[start] == '.' && path[start + 1] == '.')) return true;
        start = end + 1;
    }
    return false;
}

// Where a base's parts end, and whether plain references join to it: it has an authority
// whose host is no IP literal (the general serialisation writes "[::1]" back in a form of its
// own) and a path without dot segments.
struct BaseShape {
    bool plain = false;
    std::size_t authorityEnd = 0, pathEnd = 0, fragment = 0;
};

BaseShape shapeOfBase(std::string_view base) {
    BaseShape shape;
    const std::size_t colon = base.find(':');
    if (colon == std::string_view::npos || base.compare(colon + 1, 2, "//") != 0) return shape;
    const std::size_t authorityStart = colon + 3;
    auto firstOf = [&](std::size_t from, auto stop) {
        while (from < base.size() && !stop(base[from])) ++from;
        return from;
    };
    shape.authorityEnd = firstOf(authorityStart, [](char c) { return c == '/' || c == '?' || c == '#'; });
    shape.pathEnd = firstOf(shape.authorityEnd, [](char c) { return c == '?' || c == '#'; });
    shape.fragment = firstOf(shape.pathEnd, [](char c) { return c == '#'; });
    const std::string_view authority = base.substr(authorityStart, shape.authorityEnd - authorityStart);
    if (authority.find('[') != std::string_view::npos) return shape;
    shape.plain = !hasDotSegment(base.substr(shape.authorityEnd, shape.pathEnd - shape.authorityEnd));
    return shape;
}

// The shape of the base last asked for on this thread: a page resolves all its links against one.
const BaseShape& shapeOf(std::string_view base) {
    thread_local std::string text;
    thread_local BaseShape shape;
    if (text != base) {
        text = std::string(base);
        shape = shapeOfBase(base);
    }
    return shape;
}

// The length of "http://authority" or "https://authority" at the start of `text` when the host
// is of letters, digits, "-" and "." and the port, if any, of digits, and a "/" follows; else 0.
std::size_t plainAbsoluteAuthority(std::string_view text) {
    std::size_t hostStart = 0;
    if (text.starts_with("http://")) hostStart = 7;
    else if (text.starts_with("https://")) hostStart = 8;
    else return 0;
    const std::size_t pathStart = text.find('/', hostStart);
    if (pathStart == std::string_view::npos) return 0;
    const std::string_view authority = text.substr(hostStart, pathStart - hostStart);
    const std::string_view host = authority.substr(0, authority.find(':'));
    auto isHostByte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    };
    if (host.empty() || !std::all_of(host.begin(), host.end(), isHostByte)) return 0;
    if (host.size() < authority.size()) {
        const std::string_view port = authority.substr(host.size() + 1);
        if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    }
    return pathStart;
}

}  // namespace

std::optional<PlainBaseCuts> plainBaseCuts(std::string_view base) {
    const BaseShape shape = shapeOfBase(base);
    if (!shape.plain) return std::nullopt;
    PlainBaseCuts cuts;
    cuts.schemeEnd = base.find(':');
    cuts.authorityEnd = shape.authorityEnd;
    cuts.pathEnd = shape.pathEnd;
    cuts.fragment = shape.fragment;
    // The path starts with its "/", so the last one is in it. A path that begins with an empty
    // segment ("//") gets no cut: the URI library writes some relative joins to it with a "/."
    // in front, and only the full resolution gives its exact text.
    const std::string_view path = base.substr(shape.authorityEnd, shape.pathEnd - shape.authorityEnd);
    if (!path.empty() && !path.starts_with("//")) cuts.directoryEnd = base.substr(0, shape.pathEnd).rfind('/') + 1;
    return cuts;
}

// Most links of a page are a path from the root ("/wiki/Page"), a fragment ("#top"), a
// relative path ("img/a.png") or an address of its own site, of plain characters. Against a
// plain base their resolution (RFC 3986 section 5.2.2) is a concatenation of the base's parts
// and the reference's, with dot segments of a relative path removed.
std::optional<PlainJoin> joinPlainReference(std::string_view reference, std::string_view base) {
    if (reference.empty()) return std::nullopt;
    const std::size_t hash = reference.find('#');
    const std::size_t question = reference.substr(0, hash).find('?');
    const std::string_view path = reference.substr(0, std::min(question, hash));
    std::optional<std::string_view> query, fragment;
    if (question != std::string_view::npos) query = reference.substr(question + 1, hash == std::string_view::npos ? std::string_view::npos : hash - question - 1);
    if (hash != std::string_view::npos) fragment = reference.substr(hash + 1);
    if ((query && !isPlainPart(*query, kSlash | kColon | kQuestion)) ||
        (fragment && !isPlainPart(*fragment, kSlash | kColon | kQuestion))) {
        return std::nullopt;
    }
    const BaseShape& shape = shapeOf(base);
    if (!shape.plain) return std::nullopt;

    PlainJoin r;
    if (const std::size_t authorityEnd = plainAbsoluteAuthority(path)) {
        // An absolute address resolves to itself.
        const std::string_view ownPath = path.substr(authorityEnd);
        if (!isPlainPart(ownPath, kSlash | kColon) || hasDotSegment(ownPath)) return std::nullopt;
        r.text = std::string(reference);
        r.ownAuthority = true;
        r.pathBegin = authorityEnd;
        r.pathEnd = path.size();
        r.queryEnd = std::min(hash, reference.size());
        return r;
    }
    const bool fromRoot = !path.empty() && path.front() == '/';
    if (path.starts_with("//")) return std::nullopt;
    if (!isPlainPart(path, fromRoot ? kSlash | kColon : kSlash)) return std::nullopt;

    const std::size_t authorityEnd = shape.authorityEnd, basePathEnd = shape.pathEnd, baseFragment = shape.fragment;
    const std::string_view basePath = base.substr(authorityEnd, basePathEnd - authorityEnd);
    std::string& out = r.text;
    out.reserve(base.size() + reference.size() + 2);
    r.pathBegin = authorityEnd;
    if (path.empty()) {
        // The base's path, and its query unless the reference has one.
        out.append(base.substr(0, query ? basePathEnd : baseFragment));
        r.pathEnd = basePathEnd;
        r.queryEnd = out.size();
    } else {
        out.append(base.substr(0, authorityEnd));
        // The base path has no dot segments and ends at a "/" where the reference is joined,
        // so the joined path has dot segments only where the reference has them.
        const bool dots = hasDotSegment(path);
        const std::size_t mergedStart = out.size();
        if (!fromRoot) {
            if (basePath.empty()) out += '/';
            else out.append(basePath.substr(0, basePath.rfind('/') + 1));
        }
        out.append(path);
        if (dots) {
            const std::string merged = removeDotSegments(std::string_view(out).substr(mergedStart));
            // A path that comes out as "//x" is written by the general serialisation as "/.//x",
            // so that it cannot read as an authority.
            if (merged.starts_with("//")) return std::nullopt;
            out.resize(mergedStart);
            out.append(merged);
        }
        r.pathEnd = out.size();
        r.queryEnd = out.size();
    }
    if (query) {
        out += '?';
        out.append(*query);
        r.queryEnd = out.size();
    }
    if (fragment) {
        out += '#';
        out.append(*fragment);
    }
    return r;
}

// Escapes are left as they are: "%2E" is no dot, so a path is not changed where the general
// normalisation would decode it.
std::string removeDotSegments(std::string_view in) {
    std::string input(in), output;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) input.erase(0, 3);
        else if (input.rfind("./", 0) == 0) input.erase(0, 2);
        else if (input.rfind("/./", 0) == 0) input.erase(0, 2);
        else if (input == "/.") input = "/";
        else if (input.rfind("/../", 0) == 0 || input == "/..") {
            input = input.size() == 3 ? "/" : input.substr(3);
            auto slash = output.rfind('/');
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") input.clear();
        else {
            std::size_t next = input.find('/', 1);
            if (next == std::string::npos) next = input.size();
            output += input.substr(0, next);
            input.erase(0, next);
        }
    }
    return output;
}

// The untyped pointer keeps uriparser out of Url.h; it must point to a UriUriA whose source text
// is still alive. User info gets no field of its own and stays only in text_.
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
    if (auto plain = joinPlainReference(reference, base.absoluteString())) {
        if (plain->ownAuthority) return parse(plain->text);
        const std::string& t = plain->text;
        Url u;
        u.scheme_ = base.scheme_;
        u.host_ = base.host_;
        u.port_ = base.port_;
        u.path_ = t.substr(plain->pathBegin, plain->pathEnd - plain->pathBegin);
        if (plain->pathEnd < t.size() && t[plain->pathEnd] == '?') {
            u.hasQuery_ = true;
            u.query_ = t.substr(plain->pathEnd + 1, plain->queryEnd - plain->pathEnd - 1);
        }
        if (plain->queryEnd < t.size()) {
            u.hasFragment_ = true;
            u.fragment_ = t.substr(plain->queryEnd + 1);
        }
        u.text_ = std::move(plain->text);
        return u;
    }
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
    // "?", "#" and "%" are not in the kept list, so "/a#b" becomes "/a%23b" instead of starting a
    // fragment, and filePath can decode it back. The path must start with "/", or its first part
    // would be read as the host.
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
        // Where char is signed, bytes from 0x80 up would be negative and index outside both
        // tables.
        auto c = static_cast<unsigned char>(text[i]);
        bool keep = set.keeps(c);
        if (!keep && c == '#' && set.keepsFirstHash() && !hashSeen) {
            keep = true;
            hashSeen = true;
        } else if (!keep && c == '%' && set.keepsEscapes()) {
            // Decides only the "%"; the two digits are kept in their own turns as unreserved
            // characters. With escapes kept, "%41%zz" becomes "%41%25zz".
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
        // Two more characters must follow: "%41" passes with i = 0 and size 3, while "%4" fails.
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
    // A leading dot marks a hidden name, not an extension: ".profile" has none, while "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view p) {
    p = trimTrailingSlashes(p);
    std::string last = lastPathComponent(p);
    auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0 || last == "/") return std::string(p);
    // Cuts from the last dot of the final component, so dots in directory names don't count. For
    // "/a/b.tar.gz" the component has 8 characters and its dot is at 5, so 3 are dropped, leaving
    // "/a/b.tar".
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
    // An empty base gives a relative result: "" and "/b" make "b", whereas "/" and "b" make "/b".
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
    // The slash is the root itself here; cutting before it would turn "/a" into "" instead of "/".
    if (slash == 0) return "/";
    return std::string(p.substr(0, slash));
}
}  // namespace path

}  // namespace platform
