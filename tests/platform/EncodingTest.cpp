/*
 * Checks conversion between bytes in a named encoding and UTF-8 text, in both directions, and the
 * mapping between charset names and encoding values. Strict conversions give an empty optional on
 * bad input, while the lossy one substitutes a character and reports it through a flag. The name
 * lookup is tested twice: against a short hand-written list, and against an expectation worked out
 * from ICU's own alias tables. The tests share no state and can run in any order.
 */
#include "platform/Encoding.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <map>

using namespace platform;

TEST(Encoding, DecodesKnownEncodingsToUTF8) {
    EXPECT_EQ(decode("caf\xe9", enc::ISOLatin1), "café");
    EXPECT_EQ(decode("caf\xe9", enc::WindowsCP1252), "café");
    EXPECT_EQ(decode("\x80", enc::WindowsCP1252), "€");
    EXPECT_EQ(decode("\xb1", enc::ISOLatin2), "ą");
    EXPECT_EQ(decode("\x8e", enc::MacOSRoman), "é");
    EXPECT_EQ(decode("\x82\xa0", enc::ShiftJIS), "あ");
    EXPECT_EQ(decode("\xa4\xa2", enc::JapaneseEUC), "あ");
    // The explicit lengths keep the zero bytes, at which a plain C string would end. With
    // enc::Unicode the leading mark picks the byte order: FE FF reads 00 41 as U+0041, and FF FE
    // reads 41 00 as the same letter.
    EXPECT_EQ(decode(std::string("\xfe\xff\x00\x41", 4), enc::Unicode), "A");
    EXPECT_EQ(decode(std::string("\xff\xfe\x41\x00", 4), enc::Unicode), "A");
    EXPECT_EQ(decode(std::string("\x00\x41", 2), enc::UTF16BigEndian), "A");
    EXPECT_EQ(decode(std::string("\x41\x00", 2), enc::UTF16LittleEndian), "A");
    EXPECT_EQ(decode(std::string("\x41\x00\x00\x00", 4), enc::UTF32LittleEndian), "A");
    EXPECT_EQ(decode("\xef\xbb\xbfhi", enc::UTF8), "hi");  // a leading byte-order mark is not text
    EXPECT_EQ(decode("", enc::UTF8), "");
}

TEST(Encoding, StrictDecodingFails) {
    struct Case { std::string bytes; StringEncoding e; };
    // In order: a byte that UTF-8 never uses, a lead byte with no continuation, an encoded
    // surrogate (U+D800), an overlong slash, a byte above 7F in ASCII, half a UTF-16 unit, a Shift
    // JIS lead byte with no trail byte, and an encoding value that is refused even for plain "x".
    for (const Case& c : {Case{"a\xff", enc::UTF8}, Case{"\xc3", enc::UTF8}, Case{"\xed\xa0\x80", enc::UTF8},
                          Case{"\xc0\xaf", enc::UTF8}, Case{"caf\xe9", enc::ASCII}, Case{std::string("\x00", 1), enc::UTF16BigEndian},
                          Case{"\x82", enc::ShiftJIS}, Case{"x", 9999}}) {
        EXPECT_FALSE(decode(c.bytes, c.e).has_value()) << c.e;
    }
}

TEST(Encoding, LossyDecodingReplacesAndSaysSo) {
    bool replaced = false;
    // The literals are split because "\xffb" would be read as one hex escape. EF BF BD is U+FFFD,
    // the replacement character.
    EXPECT_EQ(decodeLossy("a\xff" "b", enc::UTF8, &replaced), "a\xEF\xBF\xBD" "b");
    EXPECT_TRUE(replaced);
    // The flag is still true from the call before, so this also shows that a clean decode resets
    // it to false.
    EXPECT_EQ(decodeLossy("ab", enc::UTF8, &replaced), "ab");
    EXPECT_FALSE(replaced);
}

TEST(Encoding, EncodesStrictly) {
    EXPECT_EQ(encode("café", enc::ISOLatin1), "caf\xe9");
    EXPECT_EQ(encode("€", enc::WindowsCP1252), "\x80");
    // The em dash is U+2014, beyond Latin-1's last code FF, so there is no byte for it and nothing
    // is substituted.
    EXPECT_FALSE(encode("—", enc::ISOLatin1).has_value());
    EXPECT_FALSE(encode("é", enc::ASCII).has_value());
    EXPECT_EQ(encode("A", enc::UTF16BigEndian), std::string("\x00\x41", 2));
    // The input must itself be valid UTF-8, even when the target is UTF-8 as well.
    EXPECT_FALSE(encode("\xff", enc::UTF8).has_value());
}

TEST(Encoding, CharsetNamesMapBothWays) {
    struct Case { const char* name; StringEncoding e; };
    // The lookup ignores case, accepts "UTF8" without its hyphen and strips surrounding quotes.
    // Unknown and empty names both give enc::None.
    for (const Case& c : {Case{"utf-8", enc::UTF8}, Case{"UTF8", enc::UTF8}, Case{"ISO-8859-1", enc::ISOLatin1},
                          Case{"latin1", enc::ISOLatin1}, Case{"\"iso-8859-2\"", enc::ISOLatin2},
                          Case{"windows-1252", enc::WindowsCP1252}, Case{"shift_jis", enc::ShiftJIS},
                          Case{"euc-jp", enc::JapaneseEUC}, Case{"us-ascii", enc::ASCII}, Case{"utf-16", enc::Unicode},
                          Case{"iso-2022-jp", enc::ISO2022JP}, Case{"gb18030", 0x80000632},
                          Case{"big5", 0x80000A03}, Case{"euc-kr", 0x80000940}, Case{"koi8-r", 0x80000A02},
                          Case{"iso-8859-15", 0x8000020F}, Case{"no-such-charset", enc::None}, Case{"", enc::None}}) {
        EXPECT_EQ(encodingForCharsetName(c.name), c.e) << c.name;
    }
    // The round trip starts from the encoding because several names share one encoding: "latin1"
    // and "ISO-8859-1" could not both come back unchanged.
    for (StringEncoding e : {enc::UTF8, enc::ISOLatin1, enc::ShiftJIS, enc::WindowsCP1251, StringEncoding{0x80000632}}) {
        EXPECT_EQ(encodingForCharsetName(charsetNameForEncoding(e)), e) << e;
    }
    EXPECT_TRUE(isASCIICompatible(enc::UTF8));
    EXPECT_FALSE(isASCIICompatible(enc::Unicode));
    EXPECT_FALSE(isASCIICompatible(enc::UTF32));
}

// Every alias ICU knows for the table's converters (and a few names outside it) gives the
// encoding of the first table entry whose opened converter carries the alias's canonical name,
// and nothing when no converter that opens carries it (ISO-8859-16 has no data here).
TEST(Encoding, CharsetNamesAgreeWithTheOpenedConverters) {
    std::map<std::string, StringEncoding> byName;
    for (const auto& [name, e] : encodingsByConverterName()) byName.emplace(name, e);  // the first one wins
    // Guards against a nearly empty table, with which the comparison below would prove little.
    ASSERT_GT(byName.size(), 40u);
    auto expected = [&](const std::string& name) -> StringEncoding {
        UErrorCode status = U_ZERO_ERROR;
        // Alias 0 is the converter's canonical name, the key used in byName. An unknown name gives
        // null here.
        const char* canon = ucnv_getAlias(name.c_str(), 0, &status);
        if (U_FAILURE(status) || !canon) return enc::None;
        auto it = byName.find(canon);
        return it == byName.end() ? enc::None : it->second;
    };
    std::vector<std::string> names = {"utf-7", "cesu-8", "scsu", "iso-8859-16", "latin10", "ibm-37", "no-such-charset"};
    for (const char* table : {"US-ASCII", "EUC-JP", "UTF-8", "ISO-8859-1", "Shift_JIS", "UTF-16", "windows-1252",
                              "ISO-2022-JP", "macintosh", "UTF-32LE", "ISO-8859-7", "ISO-8859-16", "windows-874",
                              "IBM866", "windows-949", "GB2312", "GBK", "GB18030", "EUC-CN", "EUC-KR", "KOI8-R", "Big5",
                              "Big5-HKSCS", "KOI8-U", "x-mac-cyrillic"}) {
        UErrorCode status = U_ZERO_ERROR;
        const std::uint16_t count = ucnv_countAliases(table, &status);
        for (std::uint16_t i = 0; i < count; ++i) {
            // ICU functions do nothing when handed a failed status, so it is reset for each alias;
            // otherwise one failure would drop the rest.
            status = U_ZERO_ERROR;
            if (const char* alias = ucnv_getAlias(table, i, &status); U_SUCCESS(status) && alias) names.emplace_back(alias);
        }
    }
    ASSERT_GT(names.size(), 200u);
    for (const auto& name : names) EXPECT_EQ(encodingForCharsetName(name), expected(name)) << name;
    EXPECT_EQ(encodingForCharsetName("EUC-CN"), StringEncoding{0x80000630}) << "GB2312 comes first in the table";
    EXPECT_EQ(encodingForCharsetName("latin10"), enc::None);
}

TEST(Encoding, CountsUTF16Units) {
    // One unit each for a, é and €, and a surrogate pair for the emoji: 1 + 1 + 1 + 2 = 5,
    // although the text is 10 bytes of UTF-8.
    EXPECT_EQ(utf16Length("aé€😀"), 5u);
}
