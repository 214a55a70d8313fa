// A quick test for the common shapes of link address, so that most links need no full URL
// parse: it accepts only text that is certainly a valid RFC 3986 reference (a subset of what
// the strict parser accepts) and says "don't know" for everything else.
#include "converter/ParserInternal.h"

namespace converter {

namespace {

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Character classes, one bit each, looked up by byte.
enum : std::uint8_t { kUnreservedOrSubDelim = 1, kPchar = 2, kQueryChar = 4, kPathChar = 8 };
struct CharClasses {
    std::uint8_t of[256] = {};
    constexpr CharClasses() {
        for (int c = 0; c < 256; ++c) {
            bool u = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            for (char x : std::string_view("-._~!$&'()*+,;=")) u = u || c == static_cast<unsigned char>(x);
            bool p = u || c == ':' || c == '@';
            bool q = p || c == '/' || c == '?';
            bool path = p || c == '/';
            of[c] = static_cast<std::uint8_t>((u ? kUnreservedOrSubDelim : 0) | (p ? kPchar : 0) | (q ? kQueryChar : 0) |
                                              (path ? kPathChar : 0));
        }
    }
};
constexpr CharClasses kClasses;
bool isUnreservedOrSubDelim(unsigned char c) { return kClasses.of[c] & kUnreservedOrSubDelim; }

struct Reader {
    std::string_view s;
    std::size_t i = 0;
    bool atEnd() const { return i >= s.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s[i]); }
    // Passes over the bytes of the class (none of which is "%", "?" or "#" but for the query
    // class's "?"), eight at a time while all eight are in it.
    void passRun(std::uint8_t cls) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const std::uint8_t* of = kClasses.of;
        while (i + 8 <= s.size()) {
            const unsigned char* q = p + i;
            if (!(of[q[0]] & of[q[1]] & of[q[2]] & of[q[3]] & of[q[4]] & of[q[5]] & of[q[6]] & of[q[7]] & cls)) break;
            i += 8;
        }
        while (i < s.size() && (of[p[i]] & cls)) ++i;
    }
    // One pchar (or "%XX"); with `query`, "/" and "?" too.
    bool pchar(bool query) {
        unsigned char c = peek();
        if (c == '%') {
            if (i + 2 >= s.size() || !isHex(static_cast<unsigned char>(s[i + 1])) ||
                !isHex(static_cast<unsigned char>(s[i + 2]))) {
                return false;
            }
            i += 3;
            return true;
        }
        if (kClasses.of[c] & (query ? kQueryChar : kPchar)) {
            ++i;
            return true;
        }
        return false;
    }
};

}  // namespace

AddressShape quickAddressShape(std::string_view s) {
    AddressShape shape;
    Reader r{s};
    // Scheme: letters, digits, "+", "-", "." after a first letter, then ":".
    std::size_t colon = 0;
    if (!s.empty() && isAlpha(static_cast<unsigned char>(s[0]))) {
        std::size_t k = 1;
        while (k < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[k]);
            if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) break;
            ++k;
        }
        if (k < s.size() && s[k] == ':') colon = k;
    }
    if (colon) {
        shape.absolute = true;
        r.i = colon + 1;
    }
    bool pathMayBeDotted = false;
    if (s.substr(r.i, 2) == "//") {
        shape.networkPath = !colon;
        // Authority: a registered name and an optional numeric port; anything rarer is left
        // to the full parser.
        r.i += 2;
        std::size_t hostStart = r.i;
        while (!r.atEnd()) {
            r.passRun(kUnreservedOrSubDelim);
            if (r.atEnd()) break;
            unsigned char c = r.peek();
            if (c == '/' || c == '?' || c == '#' || c == ':') break;
            if (c == '%' || isUnreservedOrSubDelim(c)) {
                if (!r.pchar(false)) return shape;
                continue;
            }
            return shape;
        }
        if (r.i == hostStart) return shape;
        if (!r.atEnd() && r.peek() == ':') {
            ++r.i;
            while (!r.atEnd() && isDigit(r.peek())) ++r.i;
            if (!r.atEnd() && r.peek() != '/' && r.peek() != '?' && r.peek() != '#') return shape;
        }
    } else if (!colon && (r.atEnd() || r.peek() != '/')) {
        // A relative path: its first segment may not hold a ":".
        for (std::size_t k = r.i; k < s.size() && s[k] != '/' && s[k] != '?' && s[k] != '#'; ++k) {
            if (s[k] == ':') return shape;
        }
    }
    // Path: its segments and "/" in runs, then a look at each "." for a segment "." or "..".
    const std::size_t pathStart = r.i;
    while (r.passRun(kPathChar), !r.atEnd() && r.peek() != '?' && r.peek() != '#') {
        if (!r.pchar(false)) return shape;
    }
    const std::string_view path = s.substr(pathStart, r.i - pathStart);
    for (std::size_t dot = path.find('.'); dot != std::string_view::npos && !pathMayBeDotted; dot = path.find('.', dot + 1)) {
        if (dot != 0 && path[dot - 1] != '/') continue;
        const std::size_t end = dot + 1 < path.size() && path[dot + 1] == '.' ? dot + 2 : dot + 1;
        pathMayBeDotted = end == path.size() || path[end] == '/';
    }
    if (!r.atEnd() && r.peek() == '?') {
        ++r.i;
        while (r.passRun(kQueryChar), !r.atEnd() && r.peek() != '#') {
            if (!r.pchar(true)) return shape;
        }
    }
    if (!r.atEnd() && r.peek() == '#') {
        ++r.i;
        while (r.passRun(kQueryChar), !r.atEnd()) {
            if (!r.pchar(true)) return shape;
        }
    }
    shape.certainlyValid = true;
    shape.dotSegments = pathMayBeDotted;
    return shape;
}

}  // namespace converter
