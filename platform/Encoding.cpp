/*
 * Converts byte strings to and from UTF-8 under numbered encodings, and maps charset names to
 * those numbers and back. One static table ties each number to an ICU converter name and a
 * preferred output name. UTF-8, ASCII and ISO-8859-1 are handled by hand; the other encodings go
 * through an ICU converter opened for that one call, with UTF-16 as the step between. Strict
 * conversion returns nothing on bad input, while the lossy one tries strict first and substitutes
 * only when that fails. The name lookup keeps its canonical names and converter checks in
 * function-local statics, filled on first use.
 */
#include "platform/Encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

struct EncodingEntry {
    StringEncoding number;
    const char* icuName;     // name handed to ucnv_open
    const char* ianaName;    // preferred name for headers and meta tags
    // False only for the UTF-16 and UTF-32 rows, where even an ASCII character takes two or four
    // bytes.
    bool asciiCompatible;
};

// Numbers above 0x80000000 are the platform's encodings derived from its wider table
// (0x80000000 | the wider table's number).
constexpr StringEncoding derived(std::uint32_t n) { return 0x80000000ULL | n; }

// Row order matters: when two rows resolve to one ICU converter, a name lookup returns the earlier
// one. The cached names and the opening checks are indexed by row position, so they follow the
// table when rows are added.
const EncodingEntry kEncodings[] = {
    {enc::ASCII, "US-ASCII", "US-ASCII", true},
    {enc::JapaneseEUC, "EUC-JP", "EUC-JP", true},
    {enc::UTF8, "UTF-8", "UTF-8", true},
    {enc::ISOLatin1, "ISO-8859-1", "ISO-8859-1", true},
    {enc::ShiftJIS, "Shift_JIS", "Shift_JIS", true},
    {enc::ISOLatin2, "ISO-8859-2", "ISO-8859-2", true},
    {enc::Unicode, "UTF-16", "UTF-16", false},
    {enc::WindowsCP1251, "windows-1251", "windows-1251", true},
    {enc::WindowsCP1252, "windows-1252", "windows-1252", true},
    {enc::WindowsCP1253, "windows-1253", "windows-1253", true},
    {enc::WindowsCP1254, "windows-1254", "windows-1254", true},
    {enc::WindowsCP1250, "windows-1250", "windows-1250", true},
    {enc::ISO2022JP, "ISO-2022-JP", "ISO-2022-JP", true},
    {enc::MacOSRoman, "macintosh", "macintosh", true},
    {enc::UTF16BigEndian, "UTF-16BE", "UTF-16BE", false},
    {enc::UTF16LittleEndian, "UTF-16LE", "UTF-16LE", false},
    {enc::UTF32, "UTF-32", "UTF-32", false},
    {enc::UTF32BigEndian, "UTF-32BE", "UTF-32BE", false},
    {enc::UTF32LittleEndian, "UTF-32LE", "UTF-32LE", false},
    {derived(0x0203), "ISO-8859-3", "ISO-8859-3", true},
    {derived(0x0204), "ISO-8859-4", "ISO-8859-4", true},
    {derived(0x0205), "ISO-8859-5", "ISO-8859-5", true},
    {derived(0x0206), "ISO-8859-6", "ISO-8859-6", true},
    {derived(0x0207), "ISO-8859-7", "ISO-8859-7", true},
    {derived(0x0208), "ISO-8859-8", "ISO-8859-8", true},
    {derived(0x0209), "ISO-8859-9", "ISO-8859-9", true},
    {derived(0x020A), "ISO-8859-10", "ISO-8859-10", true},
    {derived(0x020B), "ISO-8859-11", "ISO-8859-11", true},
    {derived(0x020D), "ISO-8859-13", "ISO-8859-13", true},
    {derived(0x020E), "ISO-8859-14", "ISO-8859-14", true},
    {derived(0x020F), "ISO-8859-15", "ISO-8859-15", true},
    {derived(0x0210), "ISO-8859-16", "ISO-8859-16", true},
    {derived(0x0505), "windows-1255", "windows-1255", true},
    {derived(0x0506), "windows-1256", "windows-1256", true},
    {derived(0x0507), "windows-1257", "windows-1257", true},
    {derived(0x0508), "windows-1258", "windows-1258", true},
    {derived(0x041D), "windows-874", "windows-874", true},
    {derived(0x0413), "IBM866", "IBM866", true},
    {derived(0x0422), "windows-949", "windows-949", true},
    {derived(0x0630), "GB2312", "GB2312", true},
    {derived(0x0631), "GBK", "GBK", true},
    {derived(0x0632), "GB18030", "GB18030", true},
    {derived(0x0930), "EUC-CN", "EUC-CN", true},
    {derived(0x0940), "EUC-KR", "EUC-KR", true},
    {derived(0x0A02), "KOI8-R", "KOI8-R", true},
    {derived(0x0A03), "Big5", "Big5", true},
    {derived(0x0A06), "Big5-HKSCS", "Big5-HKSCS", true},
    {derived(0x0A08), "KOI8-U", "KOI8-U", true},
    {derived(0x0007), "x-mac-cyrillic", "x-mac-cyrillic", true},
};

// The pointer leads into the static table, so it stays valid and is never freed; an unlisted
// number gives null.
const EncodingEntry* entryFor(StringEncoding e) {
    for (const auto& entry : kEncodings) {
        if (entry.number == e) return &entry;
    }
    return nullptr;
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr openConverter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr c(ucnv_open(name, &status));
    // Only real errors count here: ICU also reports warnings through the status, and U_FAILURE is
    // false for those.
    if (U_FAILURE(status)) return nullptr;
    return c;
}

constexpr std::size_t kEncodingCount = sizeof kEncodings / sizeof kEncodings[0];

// The ICU canonical name of every table entry, from ICU's alias table alone: no converter's
// data is loaded for it (loading all of them costs far more than the conversion of a small page).
const std::array<std::string, kEncodingCount>& aliasCanonicalNames() {
    // Built once, on the first call, under the language's guarantee for local statics, so
    // concurrent first callers wait for the finished array. A row whose name ICU does not know
    // keeps an empty string.
    static const auto names = [] {
        std::array<std::string, kEncodingCount> a;
        for (std::size_t i = 0; i < kEncodingCount; ++i) {
            UErrorCode status = U_ZERO_ERROR;
            const char* canon = ucnv_getAlias(kEncodings[i].icuName, 0, &status);
            if (U_SUCCESS(status) && canon) a[i] = canon;
        }
        return a;
    }();
    return names;
}

// The name the converter of `icuName` goes by once opened; nothing when it does not open.
std::optional<std::string> openedConverterName(const char* icuName) {
    auto c = openConverter(icuName);
    if (!c) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getName(c.get(), &status);
    if (U_FAILURE(status) || !name) return std::nullopt;
    // Copied because ICU's pointer belongs to the converter, which closes when this function
    // returns.
    return std::string(name);
}

// Whether entry `i`'s converter opens and goes by the canonical name its alias gives: a name
// ICU knows but has no converter data for (ISO-8859-16 here) names no encoding. Checked once
// per entry, when a lookup first lands on it.
bool entryOpens(std::size_t i) {
    static std::array<std::once_flag, kEncodingCount> once;
    static std::array<bool, kEncodingCount> opens{};
    // Each row has its own flag, so a lookup pays only for the converters it lands on, and
    // call_once makes the stored result visible to other threads. A converter that does not open
    // yields an empty optional, which compares unequal to any string, so the row counts as not
    // opening.
    std::call_once(once[i], [i] { opens[i] = openedConverterName(kEncodings[i].icuName) == aliasCanonicalNames()[i]; });
    return opens[i];
}

// Length of the well-formed UTF-8 sequence at p (end e), or 0 when it is not well-formed.
std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* e) {
    // Reads p[0] unchecked, so the caller must ensure p < e.
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    // The bounds test comes before the read, so a sequence cut off at the end of the input gives 0
    // instead of reading past it.
    auto cont = [&](std::size_t i) { return p + i < e && (p[i] & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only begin overlong forms of characters below
    // U+0080.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // Below 0x90 the sequence would be an overlong form of something under U+10000; in the
        // next test, F4 followed by 0x90 or more would exceed U+10FFFF.
        if (c == 0xF0 && p[1] < 0x90) return 0;
        if (c == 0xF4 && p[1] >= 0x90) return 0;
        return 4;
    }
    return 0;
}

// Index of the first byte that is not part of well-formed UTF-8, or size when all is.
std::size_t firstInvalidUTF8(std::string_view s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = b;
    const auto* e = b + s.size();
    while (p < e) {
        // Skip ASCII eight bytes at a time.
        while (e - p >= 8) {
            // Copied with memcpy because p may not be aligned for a 64-bit read. The mask tests
            // the top bit of all eight bytes, so byte order does not matter; on a hit p stays put
            // and the single-byte steps below find the exact position.
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ULL) break;
            p += 8;
        }
        // The eight-byte steps can end exactly at e, for example on 16 ASCII bytes, and *p must
        // not be read then.
        if (p >= e) break;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::size_t n = utf8SequenceLength(p, e);
        if (n == 0) return static_cast<std::size_t>(p - b);
        p += n;
    }
    return s.size();
}

// Removes one mark at most; a second one directly after it stays as text.
std::string_view withoutUTF8Bom(std::string_view s) {
    if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
        static_cast<unsigned char>(s[2]) == 0xBF) {
        s.remove_prefix(3);
    }
    return s;
}

// Goes from bytes to UTF-16 to UTF-8. With `lossy`, the converter keeps ICU's default callback,
// which substitutes malformed input; without it, the stop callback turns the first malformed
// sequence into an error and the result is nothing. A failure to open the converter, or a full
// buffer, gives nothing in both modes.
std::optional<std::string> icuToUTF8(std::string_view bytes, const char* name, bool lossy) {
    auto conv = openConverter(name);
    if (!conv) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (!lossy) {
        ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status)) return std::nullopt;
    }
    std::vector<UChar> u16(bytes.size() * 2 + 16);
    UChar* target = u16.data();
    const char* source = bytes.data();
    // Flushing tells ICU that no more input follows, so an incomplete character at the end is
    // treated as malformed instead of being held back for a later call.
    ucnv_toUnicode(conv.get(), &target, u16.data() + u16.size(), &source, bytes.data() + bytes.size(), nullptr,
                   /*flush=*/true, &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::int32_t len16 = static_cast<std::int32_t>(target - u16.data());
    std::string out;
    // Three bytes per UTF-16 unit are enough: a single unit needs at most three, and a surrogate
    // pair needs four for its two units. Ten units get 34 bytes here.
    out.resize(static_cast<std::size_t>(len16) * 3 + 4);
    std::int32_t len8 = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &len8, u16.data(), len16, &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(len8));
    // A UTF-16/32 byte-order mark is consumed by ICU; a leading U+FEFF that remains is text.
    return out;
}

// The strict reverse path: a character the target encoding cannot represent stops the conversion
// and gives nothing, where ICU's default would write a substitute.
std::optional<std::string> icuFromUTF8(std::string_view utf8, const char* name) {
    auto conv = openConverter(name);
    if (!conv) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // UTF-16 never needs more units than UTF-8 has bytes: one to three bytes become one unit, four
    // bytes become two.
    std::vector<UChar> u16(utf8.size() + 4);
    std::int32_t len16 = 0;
    u_strFromUTF8(u16.data(), static_cast<std::int32_t>(u16.size()), &len16, utf8.data(),
                  static_cast<std::int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<std::size_t>(len16) * 4 + 16, '\0');
    status = U_ZERO_ERROR;
    std::int32_t n = ucnv_fromUChars(conv.get(), out.data(), static_cast<std::int32_t>(out.size()), u16.data(),
                                     len16, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // The count ICU returns leaves out the terminating zero, so this trims the spare room to the
    // encoded bytes alone.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

// Does not check `cp`, so the caller must pass a valid code point. U+00E9 takes the two-byte
// branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Tells only that the table has a row; ICU may still lack the converter, in which case decode and
// encode return nothing for it.
bool isKnownEncoding(StringEncoding encoding) { return entryFor(encoding) != nullptr; }

bool isASCIICompatible(StringEncoding encoding) {
    const auto* e = entryFor(encoding);
    return e && e->asciiCompatible;
}

bool isValidUTF8(std::string_view bytes) { return firstInvalidUTF8(bytes) == bytes.size(); }

// Empty UTF-8, ASCII or ISO-8859-1 input gives an empty string, which callers must tell apart from
// the missing value that means failure.
std::optional<std::string> decode(std::string_view bytes, StringEncoding encoding) {
    switch (encoding) {
    case enc::UTF8: {
        bytes = withoutUTF8Bom(bytes);
        if (!isValidUTF8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    case enc::ASCII:
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        }
        return std::string(bytes);
    // Cannot fail: each byte value is its own code point. The reserve guesses that one byte in
    // eight grows to two; text with more of them just makes the string reallocate.
    case enc::ISOLatin1: {
        std::string out;
        out.reserve(bytes.size() + bytes.size() / 8);
        for (char c : bytes) appendUTF8(out, static_cast<unsigned char>(c));
        return out;
    }
    default: break;
    }
    const auto* e = entryFor(encoding);
    if (!e) return std::nullopt;
    return icuToUTF8(bytes, e->icuName, false);
}

// `replaced` may be null. It is set as soon as strict decoding fails, so it is also true when the
// encoding is unknown and nothing is returned.
std::optional<std::string> decodeLossy(std::string_view bytes, StringEncoding encoding, bool* replaced) {
    if (replaced) *replaced = false;
    if (auto strict = decode(bytes, encoding)) return strict;
    if (replaced) *replaced = true;
    if (encoding == enc::UTF8 || encoding == enc::ASCII) {
        // Removed again here because decode stripped the mark only from its own view.
        if (encoding == enc::UTF8) bytes = withoutUTF8Bom(bytes);
        std::string out;
        out.reserve(bytes.size());
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* e = p + bytes.size();
        while (p < e) {
            // Each byte that starts no well-formed sequence becomes one U+FFFD and the scan moves
            // on by one. For E2 82 41, E2 lacks its third byte and 82 cannot lead, so the result
            // is two replacement characters followed by "A".
            std::size_t n = encoding == enc::UTF8 ? utf8SequenceLength(p, e) : (*p < 0x80 ? 1 : 0);
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++p;
            } else {
                out.append(reinterpret_cast<const char*>(p), n);
                p += n;
            }
        }
        return out;
    }
    const auto* e = entryFor(encoding);
    if (!e) return std::nullopt;
    return icuToUTF8(bytes, e->icuName, true);
}

std::optional<std::string> encode(std::string_view utf8, StringEncoding encoding) {
    // Checked for every target, so the branches below can rely on complete, well-formed sequences.
    if (!isValidUTF8(utf8)) return std::nullopt;
    switch (encoding) {
    case enc::UTF8: return std::string(utf8);
    case enc::ASCII:
        for (char c : utf8) {
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        }
        return std::string(utf8);
    case enc::ISOLatin1: {
        std::string out;
        out.reserve(utf8.size());
        const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
        const auto* e = p + utf8.size();
        while (p < e) {
            if (*p < 0x80) {
                out += static_cast<char>(*p++);
            } else if ((*p == 0xC2 || *p == 0xC3) && p + 1 < e) {
                // Lead bytes C2 and C3 cover exactly U+0080 to U+00FF. C3 A9 gives (3 << 6) | 0x29
                // = 0xE9; any other lead byte is beyond ISO-8859-1 and fails the whole conversion.
                out += static_cast<char>(((*p & 0x1F) << 6) | (p[1] & 0x3F));
                p += 2;
            } else {
                return std::nullopt;
            }
        }
        return out;
    }
    default: break;
    }
    const auto* e = entryFor(encoding);
    if (!e) return std::nullopt;
    return icuFromUTF8(utf8, e->icuName);
}

StringEncoding encodingForCharsetName(std::string_view name) {
    // Trim blanks and quotes that headers and meta tags carry.
    while (!name.empty() && (name.front() == ' ' || name.front() == '"' || name.front() == '\'' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '"' || name.back() == '\'' || name.back() == '\t' || name.back() == ';')) name.remove_suffix(1);
    if (name.empty() || name.size() > 64) return enc::None;
    std::string n(name);
    for (char c : n) {
        // Refuses spaces, control characters and non-ASCII bytes left inside the name. A zero byte
        // would otherwise end the C string early and let a mere prefix match.
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) >= 0x7F) return enc::None;
    }
    UErrorCode status = U_ZERO_ERROR;
    const char* canon = ucnv_getAlias(n.c_str(), 0, &status);
    if (U_FAILURE(status) || !canon) return enc::None;
    // The first entry of the table with that canonical name, as the table's order decides
    // between two names of one converter (GB2312 before EUC-CN).
    const auto& names = aliasCanonicalNames();
    for (std::size_t i = 0; i < kEncodingCount; ++i) {
        // The name is compared first, so a converter is opened only for a matching row. If that
        // row does not open, the search goes on to later rows.
        if (names[i] == canon && entryOpens(i)) return kEncodings[i].number;
    }
    return enc::None;
}

// Opens the converter of every row on each call, unlike the name lookup, so it costs much more.
// Rows that do not open are left out, and two rows sharing a converter give two pairs with the
// same name, in table order.
std::vector<std::pair<std::string, StringEncoding>> encodingsByConverterName() {
    std::vector<std::pair<std::string, StringEncoding>> out;
    for (const auto& entry : kEncodings) {
        if (auto name = openedConverterName(entry.icuName)) out.emplace_back(std::move(*name), entry.number);
    }
    return out;
}

std::string charsetNameForEncoding(StringEncoding encoding) {
    const auto* e = entryFor(encoding);
    return e ? e->ianaName : "";
}

// Counts one unit per byte that is not a continuation byte, and a second for lead bytes from F0,
// whose characters need a surrogate pair. "a", U+00E9 and U+1F600 take seven bytes and give 1 + 1
// + 2 = 4. Validity is not checked, so the count is exact only for well-formed UTF-8.
std::size_t utf16Length(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++n;
        if (c >= 0xF0) ++n;
    }
    return n;
}

}  // namespace platform
