// Text codecs and character classes shared by the converter's passes.
#include "converter/ByteScan.h"
#include "converter/ParserInternal.h"

#include "platform/Encoding.h"
#include "platform/Url.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace converter {

namespace enc = platform::enc;

// Names the encodings in which bytes below 0x80 already are the same ASCII characters. Together
// with isAllASCII it lets decodeStrict and encodeWithReferences return a plain copy. Leaving an
// encoding out only costs a converter call; adding one that reads ASCII bytes differently, such as
// UTF-16, would produce wrong text.
bool asciiIsIdentity(platform::StringEncoding encoding) {
    switch (encoding) {
    case enc::ASCII:
    case enc::UTF8:
    case enc::ISOLatin1:
    case enc::ISOLatin2:
    case enc::WindowsCP1250:
    case enc::WindowsCP1251:
    case enc::WindowsCP1252:
    case enc::WindowsCP1253:
    case enc::WindowsCP1254:
    case enc::MacOSRoman: return true;
    default: return false;
    }
}

bool isAllASCII(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    // Tests eight bytes at once: the mask keeps the top bit of every byte, so byte order does not
    // matter, and memcpy allows an unaligned p.
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ULL) return false;
        p += 8;
        n -= 8;
    }
    while (n--) {
        if (static_cast<unsigned char>(*p++) >= 0x80) return false;
    }
    return true;
}

bool validUTF8Scalar(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* e = p + text.size();
    while (p < e) {
        p += scan::asciiPrefix(p, static_cast<std::size_t>(e - p));
        if (p >= e) break;
        // One multi-byte sequence: no overlong forms, no surrogates, nothing above U+10FFFF.
        unsigned char c = *p;
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(e - p) < n || p[1] < lo || p[1] > hi) return false;
        for (std::size_t k = 2; k < n; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += n;
    }
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// 32 bytes at a time with AVX2: every byte is classified by three 16-entry tables (the high
// nibble of the byte before it, that byte's low nibble, and its own high nibble); a bit set in
// all three names an error in that pair of bytes (a missing or surplus continuation, an
// overlong form, a surrogate, a value above U+10FFFF). The third and fourth bytes of longer
// sequences are checked against the lead two and three bytes back. A block of ASCII is passed
// over once nothing before it is left unfinished; the tail is checked in a block padded with
// zero bytes, which also catches a sequence cut off at the end.
constexpr std::uint8_t kTooShort = 1 << 0;   // a lead byte followed by ASCII or another lead
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII followed by a continuation byte
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90..BF, F5..FF 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0 or C1 and a continuation byte
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;      // a continuation byte after a continuation byte
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("avx2"))) inline __m256i nibbleLookup(__m256i nibbles, const std::uint8_t (&table)[16]) {
    __m256i t = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
    return _mm256_shuffle_epi8(t, nibbles);
}

// The block shifted on by n bytes, the first n taken from the end of the block before it.
template <int n>
__attribute__((target("avx2"))) inline __m256i previous(__m256i input, __m256i before) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(before, input, 0x21), 16 - n);
}

__attribute__((target("avx2"))) inline __m256i blockErrors(__m256i input, __m256i before) {
    static constexpr std::uint8_t kByte1High[16] = {
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
        kTwoConts, kTwoConts, kTwoConts, kTwoConts,
        kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
        kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
    static constexpr std::uint8_t kByte1Low[16] = {
        kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
        kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000};
    static constexpr std::uint8_t kByte2High[16] = {
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooShort, kTooShort, kTooShort, kTooShort};
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    __m256i prev1 = previous<1>(input, before);
    __m256i special = _mm256_and_si256(
        _mm256_and_si256(nibbleLookup(_mm256_and_si256(_mm256_srli_epi16(prev1, 4), low4), kByte1High),
                         nibbleLookup(_mm256_and_si256(prev1, low4), kByte1Low)),
        nibbleLookup(_mm256_and_si256(_mm256_srli_epi16(input, 4), low4), kByte2High));
    // A byte two after a lead of three or four bytes, or three after one of four, must be a
    // continuation byte (bit 7 set in `special` says the pair rule saw two continuations).
    __m256i third = _mm256_subs_epu8(previous<2>(input, before), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    __m256i fourth = _mm256_subs_epu8(previous<3>(input, before), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(must23, special);
}

// Non-zero where the block's last bytes begin a sequence that goes on past it.
__attribute__((target("avx2"))) inline __m256i unfinished(__m256i input) {
    const __m256i limits = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    return _mm256_subs_epu8(input, limits);
}

__attribute__((target("avx2"))) bool validUTF8Avx2(const unsigned char* p, std::size_t n) {
    __m256i error = _mm256_setzero_si256();
    __m256i before = _mm256_setzero_si256();
    __m256i pending = _mm256_setzero_si256();
    std::size_t i = 0;
    auto block = [&](__m256i input) __attribute__((target("avx2"))) {
        if (_mm256_movemask_epi8(input) == 0) {
            error = _mm256_or_si256(error, pending);
        } else {
            error = _mm256_or_si256(error, blockErrors(input, before));
            pending = unfinished(input);
        }
        before = input;
    };
    for (; i + 64 <= n; i += 64) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
            error = _mm256_or_si256(error, pending);
            pending = _mm256_setzero_si256();
            before = b;
            continue;
        }
        block(a);
        block(b);
        if (!_mm256_testz_si256(error, error)) return false;
    }
    for (; i + 32 <= n; i += 32) block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    alignas(32) unsigned char tail[32] = {};
    std::memcpy(tail, p + i, n - i);
    block(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
    return _mm256_testz_si256(error, error);
}

}  // namespace
#endif

bool validUTF8(std::string_view text) {
#if defined(__x86_64__) && defined(__GNUC__)
    // Short pieces (addresses, link texts) are quicker byte by byte than set up for vectors.
    if (text.size() >= 64 && scan::cpuHasAvx2()) {
        return validUTF8Avx2(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
#endif
    return validUTF8Scalar(text);
}

std::optional<std::string> decodeStrict(std::string_view bytes, platform::StringEncoding encoding) {
    if (encoding == enc::UTF8) {
        if (!validUTF8(bytes)) return std::nullopt;
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);  // a byte-order mark is not text
        return std::string(bytes);
    }
    // Short ASCII pieces (addresses, link texts) need no converter in the common encodings.
    if (asciiIsIdentity(encoding) && isAllASCII(bytes)) return std::string(bytes);
    return platform::decode(bytes, encoding);
}

// Hands the caller's buffer on without a copy when it is already valid UTF-8 with no byte-order
// mark; everything else takes the copying overload.
std::string decodeChain(std::string&& bytes, platform::StringEncoding encoding) {
    if (encoding == enc::UTF8 && validUTF8(bytes) && bytes.compare(0, 3, "\xEF\xBB\xBF") != 0) return std::move(bytes);
    return decodeChain(std::string_view(bytes), encoding);
}

namespace {

// True when the last character of `s` is whole and its first byte starts a character: for a
// piece of valid UTF-8 text from which only ASCII bytes were left out, that makes it valid.
bool endsAreWhole(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    if (n == 0) return true;
    if ((p[0] & 0xC0) == 0x80) return false;
    std::size_t i = n, k = 0;
    while (i > 0 && k < 4) {
        --i;
        ++k;
        if ((p[i] & 0xC0) != 0x80) break;
    }
    const unsigned char c = p[i];
    if (c < 0x80) return k == 1;
    return k == (c >= 0xF0 ? 4u : c >= 0xE0 ? 3u : 2u);
}

}  // namespace

std::string decodePiece(std::string&& bytes, platform::StringEncoding encoding, bool fromValidText, bool cutByLimit) {
    if (fromValidText && encoding == enc::UTF8 && endsAreWhole(bytes) && bytes.compare(0, 3, "\xEF\xBB\xBF") != 0) {
        return std::move(bytes);
    }
    if (cutByLimit) {
        // The limit may have cut the last character in two: the piece then decodes in the page's
        // encoding without the one to three bytes of that character, instead of falling through
        // to ISO 8859-1 as a whole.
        const auto e = encoding != enc::None ? encoding : enc::UTF8;
        if (!decodeStrict(bytes, e)) {
            for (std::size_t cut = 1; cut <= 3 && cut < bytes.size(); ++cut) {
                if (auto s = decodeStrict(std::string_view(bytes).substr(0, bytes.size() - cut), e)) return std::move(*s);
            }
        }
    }
    return decodeChain(std::move(bytes), encoding);
}

// Tries the given encoding, then UTF-8, then Latin-1. Latin-1 must come last because it has a
// character for every byte and so cannot reveal a wrong guess: a lone E9 fails as UTF-8 and then
// becomes "é".
std::string decodeChain(std::string_view bytes, platform::StringEncoding encoding) {
    if (encoding != enc::None) {
        if (auto s = decodeStrict(bytes, encoding)) return std::move(*s);
    }
    if (encoding != enc::UTF8) {
        if (auto s = decodeStrict(bytes, enc::UTF8)) return std::move(*s);
    }
    return platform::decode(bytes, enc::ISOLatin1).value_or(std::string());
}

namespace {

// Decodes one UTF-8 character at p; returns its length (1 for an invalid byte, read as U+FFFD).
std::size_t nextCodePoint(const unsigned char* p, const unsigned char* e, char32_t& cp) {
    unsigned char c = *p;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || static_cast<std::size_t>(e - p) < n) {
        cp = 0xFFFD;
        return 1;
    }
    // The mask strips the length bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. E2 82 AC
    // gives 2, then 0x82, then 0x20AC.
    cp = c & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        // Consuming just one byte lets the caller read the next one afresh, so a character
        // following a broken sequence is not lost.
        if ((p[i] & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    return n;
}

}  // namespace

std::optional<std::string> encodeWithReferences(std::string_view utf8, platform::StringEncoding encoding) {
    if (encoding == enc::UTF8) return std::string(utf8);
    if (asciiIsIdentity(encoding) && isAllASCII(utf8)) return std::string(utf8);
    if (auto whole = platform::encode(utf8, encoding)) return whole;
    // Must precede the loop, so that an unknown encoding yields nullopt instead of text assembled
    // from references.
    if (!platform::isKnownEncoding(encoding)) return std::nullopt;
    // Character by character: what the encoding cannot hold becomes "&#N;", which the final
    // entity decoding turns back into the character.
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* e = p + utf8.size();
    while (p < e) {
        char32_t cp;
        std::size_t n = nextCodePoint(p, e, cp);
        std::optional<std::string> piece;
        // A length of 1 tells an invalid byte from a real U+FFFD, which takes three bytes. The
        // invalid byte skips the encoder and is written as "&#65533;".
        if (cp != 0xFFFD || n > 1) piece = platform::encode(std::string_view(reinterpret_cast<const char*>(p), n), encoding);
        if (piece) {
            out += *piece;
        } else {
            out += "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
        }
        p += n;
    }
    return out;
}

// Returns the byte length of the whitespace character at p, or 0 if there is none or it is cut off
// by e. Reads *p unchecked, so p must be before e.
std::size_t whitespaceCharLength(const unsigned char* p, const unsigned char* e) {
    unsigned char c = *p;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0xC2) return 0;
    std::size_t avail = static_cast<std::size_t>(e - p);
    if (c == 0xC2) return (avail >= 2 && (p[1] == 0x85 || p[1] == 0xA0)) ? 2 : 0;
    if (avail < 3) return 0;
    if (c == 0xE1) return (p[1] == 0x9A && p[2] == 0x80) ? 3 : 0;  // U+1680
    if (c == 0xE2) {
        if (p[1] == 0x80) {
            unsigned char d = p[2];
            // U+2000-200A, U+2028, U+2029, U+202F
            return ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) ? 3 : 0;
        }
        return (p[1] == 0x81 && p[2] == 0x9F) ? 3 : 0;  // U+205F
    }
    if (c == 0xE3) return (p[1] == 0x80 && p[2] == 0x80) ? 3 : 0;  // U+3000
    return 0;
}

std::size_t whitespaceCharLengthBefore(const unsigned char* b, const unsigned char* e) {
    std::size_t avail = static_cast<std::size_t>(e - b);
    if (avail == 0) return 0;
    unsigned char c = e[-1];
    if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
    if (avail >= 2 && e[-2] == 0xC2) return (c == 0x85 || c == 0xA0) ? 2 : 0;
    // The result must be exactly 3: for 20 C3 A9 the forward test returns 1 for the space, which
    // is not the last character.
    if (avail >= 3 && whitespaceCharLength(e - 3, e) == 3) return 3;
    return 0;
}

// Accepts a subset of whitespaceCharLength's characters, leaving out space and tab. CR LF counts
// as two breaks of one byte each. Needs p before e.
std::size_t lineBreakCharLength(const unsigned char* p, const unsigned char* e) {
    unsigned char c = *p;
    if (c >= 0x0A && c <= 0x0D) return 1;
    std::size_t avail = static_cast<std::size_t>(e - p);
    if (c == 0xC2) return (avail >= 2 && p[1] == 0x85) ? 2 : 0;
    if (c == 0xE2) return (avail >= 3 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) ? 3 : 0;
    return 0;
}

// The result points into the bytes of s and must not outlive them. Text that is all whitespace is
// used up by the first loop, so the second does not run and the view is empty.
std::string_view trimUnicodeWhitespace(std::string_view s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const auto* e = b + s.size();
    while (b < e) {
        std::size_t n = whitespaceCharLength(b, e);
        if (!n) break;
        b += n;
    }
    while (e > b) {
        std::size_t n = whitespaceCharLengthBefore(b, e);
        if (!n) break;
        e -= n;
    }
    return std::string_view(reinterpret_cast<const char*>(b), static_cast<std::size_t>(e - b));
}

// The unreserved characters, the sub-delims, ":", "/", "?" and "@" stay, as do the first "#" and
// every valid %XX triplet.
constexpr platform::PercentEncodeSet kAddressSet("!$&'()*+,;=:/?@", /*keepEscapes=*/true, /*keepFirstHash=*/true);

// Keeping valid escapes means an address that is already encoded is not encoded twice: "%20" stays
// and does not become "%2520".
std::string percentEncodeAddress(std::string_view address) { return platform::percentEncode(address, kAddressSet); }

}  // namespace converter
