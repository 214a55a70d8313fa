// Internals shared by the converter's source files: the page buffer, byte classes and the
// text codecs. Not part of the public interface.
#pragma once

#include "converter/CorvMarkdownParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace converter {

// Limits, each stated once.
namespace limits {
// Address value collected from an anchor, frame or image tag.
constexpr std::size_t kAddressBytes = 998;
// Value of a page's base tag.
constexpr std::size_t kBaseBytes = 1000;
// Link text or image alt text.
constexpr std::size_t kLinkTextBytes = 1500;
// Pages above this many bytes are not text-extracted (they are unlikely to be text).
using converter::kLargestExtractedPage;
// Pages repeat their addresses (menus, footers): the link pass resolves this many distinct ones
// once each and the rest as they come, so the memory this takes does not grow with the page.
constexpr std::size_t kRememberedTargets = 2048;
}  // namespace limits

// Page-sized working buffers. On a large page each stage writes its output into a buffer sized
// for the whole page from the growth its first part has shown, and sized again at checkpoints
// while the estimate still moves, so no stage copies a long prefix late in the page; and a
// stage's buffer is handed to a later stage instead of being freed and faulted in anew.
namespace buffers {
// Output growth is estimated from this much input before a buffer is sized for a whole page.
constexpr std::size_t kGrowthSample = 64 * 1024;
// Inputs of at least this size are sized from their growth at checkpoints. A smaller one grows
// as it needs (a copy of a short prefix costs little), which keeps the few allocations that
// ordinary pages make as they are: sizing the real pages of one or two megabytes this way moved
// their buffers more often and made the allocator give memory back and fault it in again page
// after page.
constexpr std::size_t kPlannedBytes = 4 * 1024 * 1024;
// The first checkpoint for an input of `total` bytes (none for a small one).
constexpr std::size_t firstCheck(std::size_t total, std::size_t planned = kPlannedBytes) {
    return total >= planned ? kGrowthSample : ~std::size_t{0};
}
// How much of a smaller input is written (growing as it needs) before its output buffer is
// sized for the whole input from the growth seen in it: a thirty-second, at most the growth
// sample.
constexpr std::size_t sampleFor(std::size_t total) {
    return std::max<std::size_t>(1, std::min(kGrowthSample, total / 32));
}
// The tag substitutions size their output this way from a smaller input on, since the buffer
// they size is never smaller than the input and an eighth (which most pages stay within): such a
// page moves its first part once, and later only when it grows by more than that.
constexpr std::size_t kPlannedSubstitutionBytes = 256 * 1024;
// Buffers of this size and above ask the kernel for huge pages (where transparent huge pages
// are offered on request): each 2 MiB of a fresh buffer then costs one page fault instead of
// 512. The allocator gives buffers this large a mapping of their own, so the advice covers
// nothing but the buffer and ends with it.
constexpr std::size_t kHugePageBytes = 32u * 1024 * 1024;

// An empty string that can hold `capacity` bytes without growing.
std::string withCapacity(std::size_t capacity);
// Output written from the first `consumed` of `total` input bytes is in `out`; `more` bytes are
// to be appended now. When the capacity cannot hold them, or (at a checkpoint: `consumed` has
// reached `nextCheck`) cannot hold what the rest of the input will make at the growth seen so
// far, `out` moves into a buffer sized for the whole input. Advances `nextCheck`.
// A buffer it moves into holds at least `atLeast` bytes.
void growForRest(std::string& out, std::size_t more, std::size_t consumed, std::size_t total, std::size_t& nextCheck,
                 std::size_t atLeast);
inline void reserveForRest(std::string& out, std::size_t more, std::size_t consumed, std::size_t total,
                           std::size_t& nextCheck, std::size_t atLeast = 0) {
    if (consumed >= nextCheck || out.size() + more > out.capacity()) {
        growForRest(out, more, consumed, total, nextCheck, atLeast);
    }
}
}  // namespace buffers

// The page bytes with insertions. Insertions land in front of the cursor at growing positions,
// so the buffer is kept as an assembled prefix `out` (the bytes before the frontier, with every
// insertion in place) followed by the untouched original bytes from `offset` on. An insertion
// at or after the frontier moves it forward in one append: the whole link pass is linear.
// An insertion behind the frontier (which the link pass does not make) is done in place.
struct CorvMarkdownParser::Buffer {
    std::string storage;    // owns `orig` unless the bytes are borrowed from the caller
    std::string_view orig;
    std::size_t offset = 0;
    std::string out;
    // The next size of the original bytes consumed at which the growth of `out` is checked.
    std::size_t nextCheck = ~std::size_t{0};
    // Whether `out` of an input below the planned size has been sized for the whole input.
    bool sized = false;
    // The buffer the bytes were in before the last flatten, kept for a later stage's output.
    std::string spare;

    std::size_t size() const { return out.size() + (orig.size() - offset); }
    unsigned char at(std::size_t i) const {
        return static_cast<unsigned char>(i < out.size() ? out[i] : orig[offset + (i - out.size())]);
    }
    // The longest contiguous run of bytes starting at logical index i (i <= size()).
    std::string_view run(std::size_t i) const {
        if (i < out.size()) return std::string_view(out).substr(i);
        return std::string_view(orig).substr(offset + (i - out.size()));
    }
    void insert(std::size_t point, std::string_view text);
    // Makes the logical bytes one contiguous run (in `orig`) and returns it.
    std::string_view flatten();
    void assign(std::string bytes) {
        storage = std::move(bytes);
        orig = storage;
        offset = 0;
        out.clear();
        sized = false;
        nextCheck = buffers::firstCheck(orig.size());
    }
    // The spare buffer with its old bytes, for a caller that writes over them (an empty string
    // when there is none).
    std::string takeSpare() {
        std::string s = std::move(spare);
        spare = std::string();
        return s;
    }
    // Lets go of every byte (borrowed ones are only forgotten).
    void release() {
        std::string().swap(storage);
        std::string().swap(out);
        std::string().swap(spare);
        orig = {};
        offset = 0;
    }
    // Reads bytes that the caller keeps alive until the buffer is next assigned.
    void borrow(std::string_view bytes) {
        std::string().swap(storage);
        orig = bytes;
        offset = 0;
        out.clear();
        sized = false;
        nextCheck = buffers::firstCheck(orig.size());
    }
};

// Byte classes.
inline bool isTagWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
// At most 0x20, or 0x80 and above.
inline bool isBlankByte(unsigned char c) { return c <= 0x20 || c >= 0x80; }
// Tab, line feed, vertical tab, form feed, carriage return, space.
inline bool isWhitespaceByte(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
inline bool letterIs(unsigned char c, char lower) { return (c | 0x20) == static_cast<unsigned char>(lower); }
inline unsigned char asciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Text codecs (UTF-8 strings on our side).
// Well-formed UTF-8 (as strict as the platform's decoder).
bool validUTF8(std::string_view text);
// The same test a character at a time (the form used without vector instructions).
bool validUTF8Scalar(std::string_view text);
// Strict decoding of bytes in `encoding`; nothing when they do not decode.
std::optional<std::string> decodeStrict(std::string_view bytes, platform::StringEncoding encoding);
// The decoding chain: `encoding` (when not 0), then UTF-8, then ISO 8859-1 (never fails).
std::string decodeChain(std::string_view bytes, platform::StringEncoding encoding);
std::string decodeChain(std::string&& bytes, platform::StringEncoding encoding);
// The decoding chain for a piece collected from the page (an address, a link text): when the
// page is known to be valid UTF-8 and the piece holds its bytes with only ASCII left out, only
// its two ends need a look. `cutByLimit`: the piece stopped at its length limit, which may have
// cut its last character in two; that character is then left out.
std::string decodePiece(std::string&& bytes, platform::StringEncoding encoding, bool fromValidText,
                        bool cutByLimit = false);
// Encodes UTF-8 text into `encoding`; a character the encoding cannot hold is written as a
// decimal numeric character reference ("&#8212;"). Nothing only for an unknown encoding.
std::optional<std::string> encodeWithReferences(std::string_view utf8, platform::StringEncoding encoding);
// True when the encoding is known to map every ASCII byte to itself and back.
bool asciiIsIdentity(platform::StringEncoding encoding);
bool isAllASCII(std::string_view s);

// Unicode white space as the line tidying and link-text trimming use it: tab, the line
// break characters (U+000A-000D, U+0085, U+2028, U+2029) and the space separators (Zs).
// Length in bytes of the white-space character starting at p (end e), or 0.
std::size_t whitespaceCharLength(const unsigned char* p, const unsigned char* e);
// Length of the white-space character that ends just before e (start b), or 0.
std::size_t whitespaceCharLengthBefore(const unsigned char* b, const unsigned char* e);
// Length of the line break character starting at p, or 0.
std::size_t lineBreakCharLength(const unsigned char* p, const unsigned char* e);
// Trims white space (as above) from both ends.
std::string_view trimUnicodeWhitespace(std::string_view s);

// Percent-encodes an address in UTF-8 for a second resolution attempt: every byte except the
// unreserved characters, the sub-delims, ":", "/", "?", "@", the first "#" and a "%" that
// starts a %XX triplet becomes %XX.
std::string percentEncodeAddress(std::string_view address);

// What a quick look at an address tells: whether it is certainly a valid URL reference (when
// not, only the full parser can say), whether it has a scheme, starts with "//", or has "." or
// ".." path segments.
struct AddressShape {
    bool certainlyValid = false;
    bool absolute = false;
    bool networkPath = false;
    bool dotSegments = false;
};
AddressShape quickAddressShape(std::string_view address);

// The link pass's quick form of linkTargetForAddress, set up once per page for the parser's
// base. Most targets are a prefix of the base followed by the address as written: the address
// itself (no base, or an absolute address), or, against a base with an authority and a plain
// path, the base up to its authority, path, query or last "/" before a path from the root, a
// query, a fragment or a relative path without dot segments. prefixFor gives that prefix when
// the quick look settles it, and nothing otherwise (the full resolution then decides). Off
// with the plain forms, which always resolve the long way.
class QuickLinkTargets {
public:
    QuickLinkTargets(const std::optional<platform::Url>& base, const Options& options);
    std::optional<std::string_view> prefixFor(std::string_view address) const;

private:
    bool off_ = false;
    bool hasBase_ = false;
    std::string base_;
    std::optional<platform::PlainBaseCuts> cuts_;
};

// The link pass's targets: the quick form first, then the first kRememberedTargets distinct
// addresses it does not settle are resolved once each (pages repeat their addresses), the rest
// as they come.
class LinkTargets {
public:
    explicit LinkTargets(const CorvMarkdownParser& parser);
    // What linkTargetForAddress(address) gives; valid until the next call (it may be `address`).
    const std::optional<std::string>& targetFor(const std::optional<std::string>& address);

private:
    const CorvMarkdownParser& parser_;
    QuickLinkTargets quick_;
    std::unordered_map<std::string, std::optional<std::string>> remembered_;
    std::optional<std::string> joined_{std::in_place}, uncached_;
};

// The text extraction, on a flat buffer (used by getTextContent; the slow path is the
// byte-at-a-time form, kept for comparison in tests).
struct ExtractionSettings {
    bool onlyParas = false;
    bool consolidateWhitespace = false;
    bool ignoreNav = false;
    bool ignoreHeader = false;
};

// Scans for an href or zref attribute the way moveToStartOfUrl does, from index `at` (the
// byte under the cursor) of `bytes`, without moving any cursor. True when it would succeed.
bool tagHasUrlAttribute(std::string_view bytes, std::size_t at);
// The same scan a byte at a time, the reference for the one above.
bool tagHasUrlAttributePlain(std::string_view bytes, std::size_t at);

// The tag substitutions of the pre-processing, in one pass over UTF-8 (or ASCII-compatible) text.
// With `vectorWidest` off the page is searched sixteen bytes at a time even where the
// processor has wider vectors (for the tests, which compare the two).
std::string applyTagSubstitutions(std::string_view text, bool vectorWidest = true);
// Trims every line, collapses blank lines, joins with line feeds; in place.
void tidyLines(std::string& text);
// The same with the 32-byte vector form switched on (where the processor has it) or off.
void tidyLines(std::string& text, bool avx2);
// Entries in the named character reference table.
std::size_t namedReferenceCount();

// The text extraction's masks of the 64 bytes at p (65 readable): bit i of `angles` for a "<"
// or ">", of `stops` where a tag's idle recognisers can move; from the 32-byte (AVX2, where
// the processor has it) or the 16-byte form.
struct ExtractionMasks {
    std::uint64_t angles, stops;
};
ExtractionMasks extractionMasks(const unsigned char* p, bool avx2);

// Test hook: the parser's buffer.
struct ParserAccess {
    static CorvMarkdownParser::Buffer& buffer(CorvMarkdownParser& p) { return *p.buf_; }
};

}  // namespace converter
