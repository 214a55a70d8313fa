// Character references: the quick decoding applied to every piece of text taken from a page,
// the full decoder for named and numeric references, and the final angle-bracket restoration.
// None of them ever turns a reference into "<" or ">" except the last one.
#include "converter/ParserInternal.h"

#include "platform/Encoding.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace converter {

namespace {

struct NamedReference {
    const char* name;
    char16_t unit;
};

// The character entity references of HTML 4.01 without "&lt;" and "&gt;", plus "&apos;",
// ordered by code unit.
constexpr std::array<NamedReference, 251> kNamedReferences = {{
    {"&quot;", 34}, {"&amp;", 38}, {"&apos;", 39},
    {"&nbsp;", 160}, {"&iexcl;", 161}, {"&cent;", 162}, {"&pound;", 163}, {"&curren;", 164},
    {"&yen;", 165}, {"&brvbar;", 166}, {"&sect;", 167}, {"&uml;", 168}, {"&copy;", 169},
    {"&ordf;", 170}, {"&laquo;", 171}, {"&not;", 172}, {"&shy;", 173}, {"&reg;", 174},
    {"&macr;", 175}, {"&deg;", 176}, {"&plusmn;", 177}, {"&sup2;", 178}, {"&sup3;", 179},
    {"&acute;", 180}, {"&micro;", 181}, {"&para;", 182}, {"&middot;", 183}, {"&cedil;", 184},
    {"&sup1;", 185}, {"&ordm;", 186}, {"&raquo;", 187}, {"&frac14;", 188}, {"&frac12;", 189},
    {"&frac34;", 190}, {"&iquest;", 191}, {"&Agrave;", 192}, {"&Aacute;", 193}, {"&Acirc;", 194},
    {"&Atilde;", 195}, {"&Auml;", 196}, {"&Aring;", 197}, {"&AElig;", 198}, {"&Ccedil;", 199},
    {"&Egrave;", 200}, {"&Eacute;", 201}, {"&Ecirc;", 202}, {"&Euml;", 203}, {"&Igrave;", 204},
    {"&Iacute;", 205}, {"&Icirc;", 206}, {"&Iuml;", 207}, {"&ETH;", 208}, {"&Ntilde;", 209},
    {"&Ograve;", 210}, {"&Oacute;", 211}, {"&Ocirc;", 212}, {"&Otilde;", 213}, {"&Ouml;", 214},
    {"&times;", 215}, {"&Oslash;", 216}, {"&Ugrave;", 217}, {"&Uacute;", 218}, {"&Ucirc;", 219},
    {"&Uuml;", 220}, {"&Yacute;", 221}, {"&THORN;", 222}, {"&szlig;", 223}, {"&agrave;", 224},
    {"&aacute;", 225}, {"&acirc;", 226}, {"&atilde;", 227}, {"&auml;", 228}, {"&aring;", 229},
    {"&aelig;", 230}, {"&ccedil;", 231}, {"&egrave;", 232}, {"&eacute;", 233}, {"&ecirc;", 234},
    {"&euml;", 235}, {"&igrave;", 236}, {"&iacute;", 237}, {"&icirc;", 238}, {"&iuml;", 239},
    {"&eth;", 240}, {"&ntilde;", 241}, {"&ograve;", 242}, {"&oacute;", 243}, {"&ocirc;", 244},
    {"&otilde;", 245}, {"&ouml;", 246}, {"&divide;", 247}, {"&oslash;", 248}, {"&ugrave;", 249},
    {"&uacute;", 250}, {"&ucirc;", 251}, {"&uuml;", 252}, {"&yacute;", 253}, {"&thorn;", 254},
    {"&yuml;", 255},
    {"&OElig;", 338}, {"&oelig;", 339}, {"&Scaron;", 352}, {"&scaron;", 353}, {"&Yuml;", 376},
    {"&fnof;", 402}, {"&circ;", 710}, {"&tilde;", 732},
    {"&Alpha;", 913}, {"&Beta;", 914}, {"&Gamma;", 915}, {"&Delta;", 916}, {"&Epsilon;", 917},
    {"&Zeta;", 918}, {"&Eta;", 919}, {"&Theta;", 920}, {"&Iota;", 921}, {"&Kappa;", 922},
    {"&Lambda;", 923}, {"&Mu;", 924}, {"&Nu;", 925}, {"&Xi;", 926}, {"&Omicron;", 927},
    {"&Pi;", 928}, {"&Rho;", 929}, {"&Sigma;", 931}, {"&Tau;", 932}, {"&Upsilon;", 933},
    {"&Phi;", 934}, {"&Chi;", 935}, {"&Psi;", 936}, {"&Omega;", 937},
    {"&alpha;", 945}, {"&beta;", 946}, {"&gamma;", 947}, {"&delta;", 948}, {"&epsilon;", 949},
    {"&zeta;", 950}, {"&eta;", 951}, {"&theta;", 952}, {"&iota;", 953}, {"&kappa;", 954},
    {"&lambda;", 955}, {"&mu;", 956}, {"&nu;", 957}, {"&xi;", 958}, {"&omicron;", 959},
    {"&pi;", 960}, {"&rho;", 961}, {"&sigmaf;", 962}, {"&sigma;", 963}, {"&tau;", 964},
    {"&upsilon;", 965}, {"&phi;", 966}, {"&chi;", 967}, {"&psi;", 968}, {"&omega;", 969},
    {"&thetasym;", 977}, {"&upsih;", 978}, {"&piv;", 982},
    {"&ensp;", 8194}, {"&emsp;", 8195}, {"&thinsp;", 8201}, {"&zwnj;", 8204}, {"&zwj;", 8205},
    {"&lrm;", 8206}, {"&rlm;", 8207}, {"&ndash;", 8211}, {"&mdash;", 8212}, {"&lsquo;", 8216},
    {"&rsquo;", 8217}, {"&sbquo;", 8218}, {"&ldquo;", 8220}, {"&rdquo;", 8221}, {"&bdquo;", 8222},
    {"&dagger;", 8224}, {"&Dagger;", 8225}, {"&bull;", 8226}, {"&hellip;", 8230}, {"&permil;", 8240},
    {"&prime;", 8242}, {"&Prime;", 8243}, {"&lsaquo;", 8249}, {"&rsaquo;", 8250}, {"&oline;", 8254},
    {"&frasl;", 8260}, {"&euro;", 8364}, {"&image;", 8465}, {"&weierp;", 8472}, {"&real;", 8476},
    {"&trade;", 8482}, {"&alefsym;", 8501}, {"&larr;", 8592}, {"&uarr;", 8593}, {"&rarr;", 8594},
    {"&darr;", 8595}, {"&harr;", 8596}, {"&crarr;", 8629}, {"&lArr;", 8656}, {"&uArr;", 8657},
    {"&rArr;", 8658}, {"&dArr;", 8659}, {"&hArr;", 8660}, {"&forall;", 8704}, {"&part;", 8706},
    {"&exist;", 8707}, {"&empty;", 8709}, {"&nabla;", 8711}, {"&isin;", 8712}, {"&notin;", 8713},
    {"&ni;", 8715}, {"&prod;", 8719}, {"&sum;", 8721}, {"&minus;", 8722}, {"&lowast;", 8727},
    {"&radic;", 8730}, {"&prop;", 8733}, {"&infin;", 8734}, {"&ang;", 8736}, {"&and;", 8743},
    {"&or;", 8744}, {"&cap;", 8745}, {"&cup;", 8746}, {"&int;", 8747}, {"&there4;", 8756},
    {"&sim;", 8764}, {"&cong;", 8773}, {"&asymp;", 8776}, {"&ne;", 8800}, {"&equiv;", 8801},
    {"&le;", 8804}, {"&ge;", 8805}, {"&sub;", 8834}, {"&sup;", 8835}, {"&nsub;", 8836},
    {"&sube;", 8838}, {"&supe;", 8839}, {"&oplus;", 8853}, {"&otimes;", 8855}, {"&perp;", 8869},
    {"&sdot;", 8901}, {"&lceil;", 8968}, {"&rceil;", 8969}, {"&lfloor;", 8970}, {"&rfloor;", 8971},
    {"&lang;", 9001}, {"&rang;", 9002}, {"&loz;", 9674}, {"&spades;", 9824}, {"&clubs;", 9827},
    {"&hearts;", 9829}, {"&diams;", 9830},
}};

const std::unordered_map<std::string_view, char16_t>& namedReferenceMap() {
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string_view, char16_t>();
        m->reserve(kNamedReferences.size() * 2);
        for (const auto& r : kNamedReferences) m->emplace(r.name, r.unit);
        return m;
    }();
    return *map;
}

bool equalsIgnoringASCIICase(const char* a, std::string_view lowerPattern) {
    for (std::size_t i = 0; i < lowerPattern.size(); ++i) {
        if (asciiLower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(lowerPattern[i])) return false;
    }
    return true;
}

// Leading white space as the number reader skips it (Unicode white space and line breaks).
std::size_t skipWhitespace(std::string_view s, std::size_t i) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size()) {
        std::size_t n = whitespaceCharLength(b + i, b + s.size());
        if (!n) break;
        i += n;
    }
    return i;
}

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The whole of `digits` read as a hexadecimal number (leading white space and "0x" allowed).
std::optional<std::uint32_t> readHex(std::string_view digits) {
    std::size_t i = skipWhitespace(digits, 0);
    if (i + 2 < digits.size() && digits[i] == '0' && (digits[i + 1] == 'x' || digits[i + 1] == 'X') &&
        hexDigit(static_cast<unsigned char>(digits[i + 2])) >= 0) {
        i += 2;
    }
    if (i >= digits.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (; i < digits.size(); ++i) {
        int d = hexDigit(static_cast<unsigned char>(digits[i]));
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
}

// The whole of `digits` read as a signed decimal number (leading white space and a sign allowed).
std::optional<std::int32_t> readDecimal(std::string_view digits) {
    std::size_t i = skipWhitespace(digits, 0);
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) {
        negative = digits[i] == '-';
        ++i;
    }
    if (i >= digits.size()) return std::nullopt;
    std::int32_t v = 0;
    for (; i < digits.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(digits[i]);
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

// A code unit from a numeric reference that may stand in the text: not "<" or ">", and not a
// surrogate (which no UTF-8 text can hold; such references stay encoded).
bool usableNumericUnit(std::int64_t v) {
    return v >= 1 && v <= 65534 && v != '<' && v != '>' && !(v >= 0xD800 && v <= 0xDFFF);
}

// Decodes the reference `ref` ("&" through ";"); nothing when it stays as it is.
std::optional<char32_t> decodeReference(std::string_view ref) {
    std::size_t units = platform::utf16Length(ref);
    if (units < 4 || units > 10) return std::nullopt;
    if (ref[1] == '#') {
        if (ref[2] == 'x' || ref[2] == 'X') {
            auto v = readHex(ref.substr(3, ref.size() - 4));
            if (v && usableNumericUnit(*v)) return static_cast<char32_t>(*v);
            return std::nullopt;
        }
        auto v = readDecimal(ref.substr(2, ref.size() - 3));
        if (v && usableNumericUnit(*v)) return static_cast<char32_t>(*v);
        return std::nullopt;
    }
    const auto& map = namedReferenceMap();
    auto it = map.find(ref);
    if (it == map.end()) return std::nullopt;
    return static_cast<char32_t>(it->second);
}

}  // namespace

std::size_t namedReferenceCount() { return kNamedReferences.size(); }

// Rewrites `s` in place at every "&": `match(rest)` looks at the text from that "&" on and
// gives the replacement and the number of bytes it replaces (0: none, the "&" stays). The
// replacement is never longer than what it replaces, so the text only shrinks.
template <typename Match>
void replaceAtAmpersands(std::string& s, Match match, std::size_t from = 0) {
    char* d = s.data();
    const std::size_t n = s.size();
    std::size_t read = from, write = from;
    bool changed = false;
    while (read < n) {
        const void* hit = std::memchr(d + read, '&', n - read);
        std::size_t amp = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - d) : n;
        if (changed && amp > read) std::memmove(d + write, d + read, amp - read);
        write += amp - read;
        read = amp;
        if (read >= n) break;
        auto [replacement, consumed] = match(std::string_view(d + read, n - read));
        if (consumed) {
            std::memcpy(d + write, replacement.data(), replacement.size());
            write += replacement.size();
            read += consumed;
            changed = true;
        } else {
            if (changed) d[write] = d[read];
            ++write;
            ++read;
        }
    }
    if (changed) s.resize(write);
}

using Replacement = std::pair<std::string_view, std::size_t>;

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view lower) {
    return text.size() >= lower.size() && equalsIgnoringASCIICase(text.data(), lower);
}

namespace {

// The reference that starts at the "&" of `at` (it reaches at most to the next "&"), decoded
// into `encoded`; nothing when it stays as it is.
Replacement decodedReferenceAt(std::string_view at, char (&encoded)[4]) {
    const std::size_t next = at.find('&', 1);
    const std::size_t semi = at.substr(0, next).find(';');
    if (semi == std::string_view::npos || semi + 1 > 40) return {{}, 0};
    auto cp = decodeReference(at.substr(0, semi + 1));
    if (!cp) return {{}, 0};
    std::string utf8;
    platform::appendUTF8(utf8, *cp);
    if (utf8.size() > semi + 1 || utf8.size() > sizeof encoded) return {{}, 0};
    std::memcpy(encoded, utf8.data(), utf8.size());
    return {std::string_view(encoded, utf8.size()), semi + 1};
}

// "&lt;", "&gt;" (letter case ignored), "&#60;", "&#62;" at the "&" of `at`.
Replacement angleReferenceAt(std::string_view at) {
    if (startsWithIgnoringASCIICase(at, "&lt;")) return {"<", 4};
    if (startsWithIgnoringASCIICase(at, "&gt;")) return {">", 4};
    if (at.starts_with("&#60;")) return {"<", 5};
    if (at.starts_with("&#62;")) return {">", 5};
    return {{}, 0};
}

}  // namespace

// A reference reaches at most to the next "&", and decoded text is never examined again, so
// one left-to-right pass gives the same result as walking the ampersands from the right. A
// reference is at least four bytes and its character at most three, so this is done in place.
std::string CorvMarkdownParser::gtm_stringByUnescapingFromHTML(std::string s) {
    char encoded[4];
    replaceAtAmpersands(s, [&encoded](std::string_view at) { return decodedReferenceAt(at, encoded); });
    return s;
}


// The five quick replacements, applied in this order over the whole text, each seeing the
// result of the one before: "&quot;", "&amp;", "&apos;", "&nbsp;", "&pound;" (letter case
// ignored). Only the "&" that "&amp;" leaves can form a new reference, and only for the later
// three, so one pass that looks behind each "&amp;" for them gives the same text.
// Starts at `from`, the first "&". Returns whether the result holds "&#": no replacement
// writes a "#", so that is a "&" left as it was before "#", or a "&amp;" before "#".
bool quickReplacements(std::string& s, std::size_t from) {
    static constexpr std::pair<std::string_view, std::string_view> kLater[] = {
        {"apos;", "'"}, {"nbsp;", " "}, {"pound;", "\xC2\xA3"}};
    bool numeric = false;
    replaceAtAmpersands(s, [&numeric](std::string_view at) -> Replacement {
        std::string_view rest = at.substr(1);
        if (rest.starts_with('#')) numeric = true;
        if (startsWithIgnoringASCIICase(rest, "quot;")) return {"\"", 6};
        std::size_t skipped = 0;
        if (startsWithIgnoringASCIICase(rest, "amp;")) {
            rest = rest.substr(4);
            skipped = 4;
        }
        for (const auto& [name, value] : kLater) {
            if (startsWithIgnoringASCIICase(rest, name)) return {value, 1 + skipped + name.size()};
        }
        if (skipped) {
            if (rest.starts_with('#')) numeric = true;
            return {"&", 5};
        }
        return {{}, 0};
    }, from);
    return numeric;
}


std::string CorvMarkdownParser::unescapeEntities(std::string s) {
    const std::size_t first = s.find('&');
    if (first == std::string::npos) return s;
    if (quickReplacements(s, first)) return gtm_stringByUnescapingFromHTML(std::move(s));
    return s;
}

// "&lt;", "&gt;", "&#60;", "&#62;" (letter case ignored) to "<" and ">", then every other
// reference decoded, in one pass. The brackets left cannot form another of the four, and no
// other reference can hold a "<" or ">": so where the second step would meet one of those
// brackets before a reference's ";", the "&" it replaced ends that reference here, and neither
// form decodes it.
std::string CorvMarkdownParser::unescapeAngleBrackets(std::string s) {
    char encoded[4];
    replaceAtAmpersands(s, [&encoded](std::string_view at) {
        Replacement angle = angleReferenceAt(at);
        return angle.second ? angle : decodedReferenceAt(at, encoded);
    });
    return s;
}

}  // namespace converter
