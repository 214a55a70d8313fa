#include "converter/EncodingDetection.h"

#include "converter/ParserInternal.h"
#include "platform/Text.h"

#include <unicode/ucsdet.h>

#include <memory>

namespace converter {
namespace {

using platform::StringEncoding;
namespace enc = platform::enc;

// HTML white space: ASCII white space without the vertical tab.
constexpr std::string_view kHtmlSpace = " \t\n\r\f";
constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

using platform::equalsIgnoringAsciiCase;
using platform::startsWithIgnoringAsciiCase;

constexpr std::string_view trim(std::string_view s) { return platform::asciiTrimmed(s, kHtmlSpace); }

std::string_view unquote(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

// A charset named inside the page can only have been read because the bytes are ASCII-compatible,
// so a declared UTF-16 or UTF-32 is a mistake of the page; it is read as UTF-8.
StringEncoding declaredInPage(std::string_view name) {
    StringEncoding e = platform::encodingForCharsetName(trim(name));
    if (e == 0) return 0;
    if (!platform::isASCIICompatible(e)) return enc::UTF8;
    return e;
}

// The value after "charset=" inside a content attribute ("text/html; charset=koi8-r").
std::string_view charsetInContentAttribute(std::string_view content) {
    for (std::size_t i = 0; i + 7 <= content.size(); ++i) {
        if (!startsWithIgnoringAsciiCase(content.substr(i), "charset")) continue;
        std::size_t p = i + 7;
        while (p < content.size() && isSpace(content[p])) ++p;
        if (p >= content.size() || content[p] != '=') continue;
        ++p;
        while (p < content.size() && isSpace(content[p])) ++p;
        if (p >= content.size()) return {};
        if (content[p] == '"' || content[p] == '\'') {
            char quote = content[p];
            std::size_t end = content.find(quote, p + 1);
            if (end == std::string_view::npos) return {};
            return content.substr(p + 1, end - p - 1);
        }
        std::size_t end = p;
        while (end < content.size() && !isSpace(content[end]) && content[end] != ';') ++end;
        return content.substr(p, end - p);
    }
    return {};
}

struct Attribute {
    std::string_view name;
    std::string_view value;
};

// Reads one attribute of a tag from `p`; false at the tag's end (or the window's end).
bool nextAttribute(std::string_view s, std::size_t& p, Attribute& out) {
    while (p < s.size() && (isSpace(s[p]) || s[p] == '/')) ++p;
    if (p >= s.size() || s[p] == '>') return false;
    std::size_t nameStart = p;
    while (p < s.size() && !isSpace(s[p]) && s[p] != '=' && s[p] != '>' && (s[p] != '/' || p == nameStart)) ++p;
    out.name = s.substr(nameStart, p - nameStart);
    out.value = {};
    while (p < s.size() && isSpace(s[p])) ++p;
    if (p >= s.size() || s[p] != '=') return true;
    ++p;
    while (p < s.size() && isSpace(s[p])) ++p;
    if (p >= s.size()) return false;
    if (s[p] == '"' || s[p] == '\'') {
        char quote = s[p];
        std::size_t end = s.find(quote, p + 1);
        if (end == std::string_view::npos) return false;
        out.value = s.substr(p + 1, end - p - 1);
        p = end + 1;
    } else {
        std::size_t start = p;
        while (p < s.size() && !isSpace(s[p]) && s[p] != '>') ++p;
        out.value = s.substr(start, p - start);
    }
    return true;
}

// The charset of one <meta> tag whose attributes start at `p`, or 0.
StringEncoding charsetOfMetaTag(std::string_view s, std::size_t& p) {
    bool httpEquivContentType = false;
    std::string_view content;
    bool haveContent = false;
    Attribute a;
    while (nextAttribute(s, p, a)) {
        if (equalsIgnoringAsciiCase(a.name, "charset")) {
            if (StringEncoding e = declaredInPage(a.value)) return e;
        } else if (equalsIgnoringAsciiCase(a.name, "http-equiv")) {
            httpEquivContentType = equalsIgnoringAsciiCase(trim(a.value), "content-type");
        } else if (equalsIgnoringAsciiCase(a.name, "content")) {
            content = a.value;
            haveContent = true;
        }
    }
    if (httpEquivContentType && haveContent) return declaredInPage(charsetInContentAttribute(content));
    return 0;
}

struct DetectorDeleter {
    void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};

}  // namespace

StringEncoding charsetFromContentType(std::string_view header) {
    std::size_t semicolon = header.find(';');
    while (semicolon != std::string_view::npos) {
        std::size_t next = header.find(';', semicolon + 1);
        std::string_view param = trim(header.substr(semicolon + 1, next == std::string_view::npos ? std::string_view::npos : next - semicolon - 1));
        std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && equalsIgnoringAsciiCase(trim(param.substr(0, eq)), "charset")) {
            std::string_view value = unquote(trim(param.substr(eq + 1)));
            if (StringEncoding e = platform::encodingForCharsetName(trim(value))) return e;
        }
        semicolon = next;
    }
    return 0;
}

StringEncoding encodingFromByteOrderMark(std::string_view b) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return enc::UTF8;
    if (b.size() >= 4 && at(0) == 0x00 && at(1) == 0x00 && at(2) == 0xFE && at(3) == 0xFF) return enc::UTF32BigEndian;
    if (b.size() >= 4 && at(0) == 0xFF && at(1) == 0xFE && at(2) == 0x00 && at(3) == 0x00) return enc::UTF32LittleEndian;
    if (b.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) return enc::UTF16BigEndian;
    if (b.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) return enc::UTF16LittleEndian;
    return 0;
}

StringEncoding charsetFromMetaPrescan(std::string_view body) {
    std::string_view s = body.substr(0, kCharsetPrescanBytes);
    std::size_t p = 0;
    while ((p = s.find('<', p)) != std::string_view::npos) {
        if (s.compare(p, 4, "<!--") == 0) {
            std::size_t end = s.find("-->", p + 4);
            if (end == std::string_view::npos) return 0;
            p = end + 3;
            continue;
        }
        if (startsWithIgnoringAsciiCase(s.substr(p), "<meta") && p + 5 < s.size() && (isSpace(s[p + 5]) || s[p + 5] == '/')) {
            p += 5;
            if (StringEncoding e = charsetOfMetaTag(s, p)) return e;
            continue;
        }
        // Any other tag: pass over its attributes, so a ">" inside a quoted value does not end it.
        ++p;
        if (p < s.size() && ((s[p] >= 'a' && s[p] <= 'z') || (s[p] >= 'A' && s[p] <= 'Z') || s[p] == '/')) {
            while (p < s.size() && !isSpace(s[p]) && s[p] != '>') ++p;
            Attribute a;
            while (nextAttribute(s, p, a)) {
            }
        }
    }
    return 0;
}

StringEncoding guessEncodingFromContent(std::string_view body) {
    // One detector per thread: opening one sets up every recogniser, which is not free.
    thread_local std::unique_ptr<UCharsetDetector, DetectorDeleter> detector;
    UErrorCode status = U_ZERO_ERROR;
    if (!detector) {
        detector.reset(ucsdet_open(&status));
        if (U_FAILURE(status)) {
            detector.reset();
            return 0;
        }
        ucsdet_enableInputFilter(detector.get(), true);  // looks at the text, not the markup
    }
    std::string_view sample = body.substr(0, kDetectorSampleBytes);
    status = U_ZERO_ERROR;
    ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
    if (U_FAILURE(status)) return 0;
    const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
    if (U_FAILURE(status) || !match) return 0;
    int32_t confidence = ucsdet_getConfidence(match, &status);
    if (U_FAILURE(status) || confidence < kDetectorMinConfidence) return 0;
    const char* name = ucsdet_getName(match, &status);
    if (U_FAILURE(status) || !name) return 0;
    return platform::encodingForCharsetName(name);
}

StringEncoding detectEncoding(std::string_view contentTypeHeader, std::string_view body, bool* checkedValidUTF8) {
    if (checkedValidUTF8) *checkedValidUTF8 = false;
    if (StringEncoding e = charsetFromContentType(contentTypeHeader)) return e;
    if (StringEncoding e = encodingFromByteOrderMark(body)) return e;
    if (StringEncoding e = charsetFromMetaPrescan(body)) {
        // A page saved again as UTF-8 often keeps its old declaration. Text in another encoding
        // practically never forms valid multi-byte UTF-8, so such bytes outweigh the page's word
        // (the server's header, above, is still taken as it stands).
        if (e != platform::enc::UTF8 && !isAllASCII(body) && validUTF8(body)) {
            if (checkedValidUTF8) *checkedValidUTF8 = true;
            return platform::enc::UTF8;
        }
        return e;
    }
    // Valid UTF-8 (pure ASCII included) is read as UTF-8 without asking the detector, which
    // is unsure on such pages anyway and costs far more than the check. The check is the
    // converter's vectorised one (the same rules as the platform's decoder): it reads the
    // whole page, which can be many megabytes.
    if (validUTF8(body)) {
        if (checkedValidUTF8) *checkedValidUTF8 = true;
        return platform::enc::UTF8;
    }
    if (StringEncoding e = guessEncodingFromContent(body)) return e;
    return platform::enc::UTF8;
}

StringEncoding detectEncoding(std::string_view contentTypeHeader, std::string_view body) {
    return detectEncoding(contentTypeHeader, body, nullptr);
}

}  // namespace converter
