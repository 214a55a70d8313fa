// URLs on uriparser: strict parsing of absolute URLs and references, RFC 3986 reference
// resolution, percent-encoding, and path-string helpers with the platform's semantics.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Url {
public:
    // Strict parse of a URL reference (absolute or relative). Nothing when the text holds a
    // character that may not stand in a URL (space, non-ASCII, control, bad "%"), or is malformed.
    static std::optional<Url> parse(std::string_view text);
    // As parse, but the result must carry a scheme.
    static std::optional<Url> parseAbsolute(std::string_view text);
    // Resolves a reference against a base URL (RFC 3986 section 5, strict). Nothing when the
    // reference does not parse or the base has no scheme.
    static std::optional<Url> resolve(std::string_view reference, const Url& base);
    // A file URL for an absolute local path (percent-encoded as needed).
    static Url fileUrlForPath(std::string_view path);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }      // lower-cased, "" when relative
    const std::string& host() const { return host_; }          // as written, "" when none
    const std::string& port() const { return port_; }          // "" when none
    const std::string& path() const { return path_; }          // as written (still percent-encoded)
    const std::string& query() const { return query_; }        // without "?", "" when none
    const std::string& fragment() const { return fragment_; }  // without "#", "" when none
    bool hasQuery() const { return hasQuery_; }
    bool hasFragment() const { return hasFragment_; }
    bool isAbsolute() const { return !scheme().empty(); }
    bool isFileUrl() const { return scheme() == "file"; }
    // The local path of a file URL, percent-decoded; nothing for other URLs.
    std::optional<std::string> filePath() const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    Url() = default;
    static std::optional<Url> fromParsed(const void* uri, std::string text);
    std::string text_, scheme_, host_, port_, path_, query_, fragment_;
    bool hasQuery_ = false, hasFragment_ = false;
};

// A reference resolved against a base by joining their texts, and where the parts lie in it.
struct PlainJoin {
    std::string text;
    std::size_t pathBegin = 0, pathEnd = 0;  // the path; a "?" at pathEnd starts the query
    std::size_t queryEnd = 0;                // where the query (or, without one, the path) ends; a "#" here starts the fragment
    bool ownAuthority = false;               // the reference is an absolute address, and the result is that text
};

// The RFC 3986 (section 5.2) resolution of `reference` against `base`, the text of an absolute
// URL, when both are plain, exactly as the general parse, merge and serialisation would write
// it; nothing otherwise (the caller then takes the general path). Plain: a base with an
// authority whose host is no IP literal ("[...]") and a path without dot segments; a reference
// that is a path (":" only in a path from the root), a query or a fragment of unreserved
// characters, sub-delimiters, "@", "/" and %XX escapes (":" and "?" too in query and fragment),
// or an absolute "http://" or "https://" address of such parts with a host name or address, an
// optional port and a path without dot segments. Dot segments of a relative path are removed.
// The base's parts are kept per thread: a page joins all its links to one base.
std::optional<PlainJoin> joinPlainReference(std::string_view reference, std::string_view base);

// Where the parts of a plain base (as joinPlainReference takes it) end, so that a caller joining
// many references to one base can write the result as a prefix of the base followed by the
// reference: a path from the root follows base[0, authorityEnd), a query base[0, pathEnd), a
// fragment base[0, fragment), and a relative path without dot segments base[0, directoryEnd)
// (npos when the base's path is empty, where the join puts a "/" of its own, or begins with
// "//"). Nothing when the base is not plain.
struct PlainBaseCuts {
    std::size_t schemeEnd = 0;  // the ":" after the scheme
    std::size_t authorityEnd = 0, pathEnd = 0, fragment = 0;
    std::size_t directoryEnd = std::string_view::npos;
};
std::optional<PlainBaseCuts> plainBaseCuts(std::string_view base);

// RFC 3986 section 5.2.4 on a path as written: escapes stay as they are ("%2E" is no dot).
std::string removeDotSegments(std::string_view path);

// Which bytes percent-encoding leaves as they are. The unreserved characters (letters, digits,
// "-", ".", "_", "~") always stay, and so do the ASCII characters of `keep` (NUL never).
// `keepEscapes`: a "%" that starts a valid %XX triplet stays, so text that is partly encoded
// already is not encoded twice. `keepFirstHash`: the first "#" stays (it starts the fragment),
// any later one is encoded. Built once, at compile time where possible.
class PercentEncodeSet {
public:
    constexpr explicit PercentEncodeSet(std::string_view keep, bool keepEscapes = false, bool keepFirstHash = false)
        : keepEscapes_(keepEscapes), keepFirstHash_(keepFirstHash) {
        for (int c = 'a'; c <= 'z'; ++c) kept_[static_cast<std::size_t>(c)] = true;
        for (int c = 'A'; c <= 'Z'; ++c) kept_[static_cast<std::size_t>(c)] = true;
        for (int c = '0'; c <= '9'; ++c) kept_[static_cast<std::size_t>(c)] = true;
        for (char c : std::string_view("-._~")) kept_[static_cast<unsigned char>(c)] = true;
        for (char c : keep) {
            auto u = static_cast<unsigned char>(c);
            if (u != 0 && u < 0x80) kept_[u] = true;
        }
    }
    constexpr bool keeps(unsigned char c) const { return kept_[c]; }
    constexpr bool keepsEscapes() const { return keepEscapes_; }
    constexpr bool keepsFirstHash() const { return keepFirstHash_; }

private:
    std::array<bool, 256> kept_{};
    bool keepEscapes_, keepFirstHash_;
};

// Percent-encodes UTF-8 text: every byte the set does not keep becomes %XX with upper-case hex.
std::string percentEncode(std::string_view text, const PercentEncodeSet& set);
// As above with only the unreserved characters and the ASCII characters of `keep` kept.
std::string percentEncode(std::string_view text, std::string_view keep);
// Decodes %XX triplets; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

// Path strings, as the platform treats them.
namespace path {
std::string lastPathComponent(std::string_view p);       // ignores a trailing "/"; "/" for "/"
std::string pathExtension(std::string_view p);            // "" when none
std::string deletingPathExtension(std::string_view p);
std::string appendingPathExtension(std::string_view p, std::string_view ext);
std::string appendingPathComponent(std::string_view p, std::string_view component);
std::string deletingLastPathComponent(std::string_view p);
}  // namespace path

}  // namespace platform
