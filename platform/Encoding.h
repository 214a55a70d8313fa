// Text encodings named by the platform's string-encoding numbers, converted through ICU.
// Conversions are strict: input that is not valid in the encoding fails, it is never
// replaced (except through decodeLossy, which says so).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using StringEncoding = std::uint64_t;

namespace enc {
constexpr StringEncoding None = 0;
constexpr StringEncoding ASCII = 1;
constexpr StringEncoding NEXTSTEP = 2;
constexpr StringEncoding JapaneseEUC = 3;
constexpr StringEncoding UTF8 = 4;
constexpr StringEncoding ISOLatin1 = 5;
constexpr StringEncoding Symbol = 6;
constexpr StringEncoding NonLossyASCII = 7;
constexpr StringEncoding ShiftJIS = 8;
constexpr StringEncoding ISOLatin2 = 9;
constexpr StringEncoding Unicode = 10;  // UTF-16, byte-order mark honoured (default big-endian)
constexpr StringEncoding WindowsCP1251 = 11;
constexpr StringEncoding WindowsCP1252 = 12;
constexpr StringEncoding WindowsCP1253 = 13;
constexpr StringEncoding WindowsCP1254 = 14;
constexpr StringEncoding WindowsCP1250 = 15;
constexpr StringEncoding ISO2022JP = 21;
constexpr StringEncoding MacOSRoman = 30;
constexpr StringEncoding UTF16BigEndian = 0x90000100;
constexpr StringEncoding UTF16LittleEndian = 0x94000100;
constexpr StringEncoding UTF32 = 0x8c000100;
constexpr StringEncoding UTF32BigEndian = 0x98000100;
constexpr StringEncoding UTF32LittleEndian = 0x9c000100;
}  // namespace enc

// True for the encodings ICU can convert (number known to the table).
bool isKnownEncoding(StringEncoding encoding);

// True when ASCII bytes stand for themselves and never occur inside a multi-byte
// character (UTF-8, the ISO 8859 and Windows families, EUC, ...); false for UTF-16/32.
// Shift_JIS and ISO-2022-JP are treated as compatible, as a byte scanner sees them.
bool isASCIICompatible(StringEncoding encoding);

// Bytes in `encoding` to UTF-8 text. Nothing when the bytes are invalid in it or the
// encoding is unknown. UTF-8 input: a byte-order mark at the very start is dropped.
std::optional<std::string> decode(std::string_view bytes, StringEncoding encoding);

// As decode, but every invalid sequence becomes U+FFFD. `replaced` tells whether any was.
std::optional<std::string> decodeLossy(std::string_view bytes, StringEncoding encoding,
                                       bool* replaced = nullptr);

// UTF-8 text to bytes in `encoding`. Nothing when a character cannot be represented.
std::optional<std::string> encode(std::string_view utf8, StringEncoding encoding);

// True when `bytes` is well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);

// IANA charset name ("utf-8", "ISO-8859-1", "windows-1252", "Shift_JIS", ...; case and
// aliases as ICU knows them) to the number; 0 when unknown.
StringEncoding encodingForCharsetName(std::string_view name);
// Every encoding of the table whose converter opens, under the name the opened converter
// gives, in table order: what encodingForCharsetName's canonical names must agree with.
std::vector<std::pair<std::string, StringEncoding>> encodingsByConverterName();
// The preferred IANA name of a number; "" when unknown.
std::string charsetNameForEncoding(StringEncoding encoding);

// Appends the UTF-8 form of a code point (the caller passes a valid scalar value).
void appendUTF8(std::string& out, char32_t codePoint);

// Counts the UTF-16 code units of UTF-8 text (rules that count characters as the platform does).
std::size_t utf16Length(std::string_view utf8);

}  // namespace platform
