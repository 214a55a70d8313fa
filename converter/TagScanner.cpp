// Tag recognition and cursor movement: finding the next tag, testing the tag name under the
// cursor, locating an attribute's value, trimming a collected address. Every routine reads
// forward only, through the byte cursor, and leaves the cursor where it stopped.
#include "converter/ByteScan.h"
#include "converter/ParserInternal.h"
#include "converter/ScanHelpers.h"

#include <algorithm>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <cstring>

namespace converter {

// ---- Bulk movement ------------------------------------------------------------------------

std::size_t ScanHelpers::findByte(const CorvMarkdownParser::Buffer& b, std::size_t from, unsigned char c) {
    std::size_t n = b.size();
    while (from < n) {
        std::string_view r = b.run(from);
        if (const void* at = std::memchr(r.data(), c, r.size())) return from + (static_cast<const char*>(at) - r.data());
        from += r.size();
    }
    return std::string_view::npos;
}

void ScanHelpers::readThrough(CorvMarkdownParser& p, std::size_t j) {
    const auto& b = *p.buf_;
    if (static_cast<std::int64_t>(p.counter) < p.endHead) {
        while (p.counter <= j && p.getNextByte()) {
        }
        return;
    }
    unsigned char last = b.at(j);
    if (!p.isScriptOrComment) {
        // The bracket state after these reads is set by the last "<" or ">" among them.
        for (std::size_t k = j + 1; k-- > p.counter;) {
            unsigned char c = b.at(k);
            if (c == '<' || c == '>') {
                p.insideBrackets = (c == '<');
                break;
            }
        }
    }
    p.aBuffer = last;
    p.counter = j + 1;
}

bool ScanHelpers::advanceTo(CorvMarkdownParser& p, unsigned char c) {
    // Within the stretch of buffer that holds the cursor: one scan, then the state that the
    // last byte read ("<" or ">" itself) leaves.
    if (!p.options_.plainForms && p.counter - p.spanBegin_ < p.spanEnd_ - p.spanBegin_ && (c == '<' || c == '>') &&
        static_cast<std::int64_t>(p.counter) >= p.endHead) {
        std::size_t from = static_cast<std::size_t>(p.counter - p.spanBegin_);
        std::size_t len = static_cast<std::size_t>(p.spanEnd_ - p.spanBegin_);
        if (const void* at = std::memchr(p.span_ + from, c, len - from)) {
            std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char*>(at) - p.span_);
            p.aBuffer = c;
            p.counter = p.spanBegin_ + k + 1;
            if (!p.isScriptOrComment) p.insideBrackets = (c == '<');
            return true;
        }
    }
    const auto& b = *p.buf_;
    if (p.counter >= b.size()) return false;
    std::size_t j = findByte(b, p.counter, c);
    if (j == std::string_view::npos) {
        readThrough(p, b.size() - 1);
        return false;
    }
    readThrough(p, j);
    return true;
}

// From the dash after "<!": reads up to the first ">" whose preceding byte is "-".
bool ScanHelpers::advanceToCommentEnd(CorvMarkdownParser& p) {
    const auto& b = *p.buf_;
    std::size_t from = p.counter;
    while (true) {
        if (from >= b.size()) {
            if (p.counter < b.size()) readThrough(p, b.size() - 1);
            return false;
        }
        std::size_t j = findByte(b, from, '>');
        if (j == std::string_view::npos) {
            readThrough(p, b.size() - 1);
            return false;
        }
        if (b.at(j - 1) == '-') {
            readThrough(p, j);
            return true;
        }
        from = j + 1;
    }
}

void ScanHelpers::collectRun(CorvMarkdownParser& p, std::string& v, unsigned char terminator, std::size_t limit) {
    if (static_cast<std::int64_t>(p.counter) < p.endHead || p.options_.plainForms) return;
    // The byte under the cursor must be the one before `counter`, inside the stretch.
    if (p.counter <= p.spanBegin_ || p.counter > p.spanEnd_) return;
    const unsigned char* s = p.span_;
    const std::size_t at = static_cast<std::size_t>(p.counter - p.spanBegin_) - 1;
    const std::size_t len = static_cast<std::size_t>(p.spanEnd_ - p.spanBegin_);
    if (s[at] != p.aBuffer) return;
    std::size_t k = at;
    unsigned char lastBracket = 0;
    while (k + 1 < len && v.size() < limit) {
        // A run of bytes that are stored as they are and read no bracket but the one after it.
        std::size_t run = scan::valueRunLength(s + k, std::min(len - 1 - k, limit - v.size()), terminator);
        if (run) {
            v.append(reinterpret_cast<const char*>(s + k), run);
            k += run;
            if (s[k] == '<' || s[k] == '>') lastBracket = s[k];
            continue;
        }
        unsigned char x = s[k];
        if (x == terminator || x == '>') break;
        if (x >= 0x20) v.push_back(static_cast<char>(x));
        ++k;  // the advance: s[k] is now under the cursor
        if (s[k] == '<' || s[k] == '>') lastBracket = s[k];
    }
    if (k == at) return;
    p.aBuffer = s[k];
    p.counter = p.spanBegin_ + k + 1;
    if (lastBracket && !p.isScriptOrComment) p.insideBrackets = (lastBracket == '<');
}

bool ScanHelpers::passLinkTextTagRun(CorvMarkdownParser& p) {
    if (p.options_.plainForms || p.counter - p.spanBegin_ >= p.spanEnd_ - p.spanBegin_) return false;
    const std::size_t from = static_cast<std::size_t>(p.counter - p.spanBegin_);
    const std::size_t len = static_cast<std::size_t>(p.spanEnd_ - p.spanBegin_);
    const std::size_t run = scan::findLinkTextTagStop(p.span_ + from, len - from);
    if (run == 0) return false;
    p.aBuffer = p.span_[from + run - 1];
    p.counter += run;
    return true;
}

bool ScanHelpers::storeTextRun(CorvMarkdownParser& p, std::string& v, std::size_t limit) {
    if (static_cast<std::int64_t>(p.counter) < p.endHead) return false;
    if (p.counter - p.spanBegin_ >= p.spanEnd_ - p.spanBegin_ || v.size() >= limit) return false;
    static constexpr unsigned char kAngles[2] = {'<', '>'};
    std::size_t from = static_cast<std::size_t>(p.counter - p.spanBegin_);
    std::size_t len = static_cast<std::size_t>(p.spanEnd_ - p.spanBegin_);
    std::size_t run = scan::findFirstOf(p.span_ + from, std::min(len - from, limit - v.size()), kAngles);
    if (run == 0) return false;
    v.append(reinterpret_cast<const char*>(p.span_ + from), run);
    p.aBuffer = p.span_[from + run - 1];
    p.counter += run;
    return true;
}

namespace {

// How a walk's tag tests treat a tag by the byte after its "<": rejected at that byte, rejected
// at the byte after it unless that byte is one of a few (see secondByteNeedsTests), or needing
// the real tests.
enum TagClass : std::uint8_t { kRejectedAtFirst = 0, kDecidedBySecond = 1, kNeedsTests = 2 };
struct TagClasses {
    TagClass of[3][256] = {};
    constexpr TagClasses() {
        for (auto& walk : of) {
            walk[static_cast<unsigned char>('!')] = kNeedsTests;  // a comment or declaration
            walk[static_cast<unsigned char>(' ')] = kNeedsTests;  // the name tests pass spaces
        }
        auto both = [](TagClass (&walk)[256], char lower, TagClass c) {
            walk[static_cast<unsigned char>(lower)] = c;
            walk[static_cast<unsigned char>(lower - 32)] = c;
        };
        both(of[0], 'b', kDecidedBySecond);  // "base"
        both(of[1], 'a', kNeedsTests);       // anchors and "area"
        both(of[1], 's', kDecidedBySecond);  // "script", then the frame and image tests
        both(of[1], 'f', kDecidedBySecond);  // "frame", then the image test
        both(of[1], 'i', kDecidedBySecond);  // "img"
        of[2][static_cast<unsigned char>('/')] = kDecidedBySecond;  // "/script"
    }
};
constexpr TagClasses kTagClasses;

// For a tag of class kDecidedBySecond: whether the second byte after the "<" keeps a test going
// (the failed test leaves that byte under the cursor, where the next test starts).
constexpr bool secondByteNeedsTests(ScanHelpers::Walk walk, unsigned char c1, unsigned char c2) {
    const unsigned char l1 = c1 | 0x20, l2 = c2 | 0x20;
    switch (walk) {
    case ScanHelpers::Walk::BaseTag:
        return l2 == 'a';
    case ScanHelpers::Walk::Links:
        if (l1 == 's') return l2 == 'c' || c2 == ' ' || l2 == 'f' || l2 == 'i';
        if (l1 == 'f') return l2 == 'r' || c2 == ' ' || l2 == 'i';
        return l2 == 'm';
    case ScanHelpers::Walk::Script:
        return l2 == 's';
    }
    return true;
}

// The byte a walk's rejected tests leave under the cursor for the tag whose "<" is at j.
inline std::size_t rejectedAt(ScanHelpers::Walk walk, const unsigned char* s, std::size_t j) {
    return kTagClasses.of[static_cast<int>(walk)][s[j + 1]] == kDecidedBySecond ? j + 2 : j + 1;
}

struct PlainTags {
    std::size_t last;  // the "<" of the last tag passed over, or npos
};
// Looks at every "<" in s[from, ...) in blocks of 64 bytes, while each "<" is at least three
// bytes before the end (n), and stops at the first whose tag needs the walk's real tests. Every
// "<" before that one starts a tag that the tests reject at its first or second byte.
// Whether a tag needs a walk's real tests, by the two bytes after its "<", one bit each.
struct NeedsTests {
    std::uint8_t bits[3][65536 / 8] = {};
    constexpr NeedsTests() {
        for (int w = 0; w < 3; ++w) {
            const auto walk = static_cast<ScanHelpers::Walk>(w);
            for (int c1 = 0; c1 < 256; ++c1) {
                const TagClass c = kTagClasses.of[w][c1];
                for (int c2 = 0; c2 < 256; ++c2) {
                    const bool needs = c == kNeedsTests ||
                                       (c == kDecidedBySecond && secondByteNeedsTests(walk, static_cast<unsigned char>(c1),
                                                                                     static_cast<unsigned char>(c2)));
                    if (needs) bits[w][(c1 * 256 + c2) >> 3] |= static_cast<std::uint8_t>(1u << (c2 & 7));
                }
            }
        }
    }
};
constexpr NeedsTests kNeedsTestsTable;

// Takes the "<" of the block at b (bit i of `m` for s[b + i]) in order; false at the first whose
// tag needs the walk's real tests, with `last` the one before it.
inline bool passBlock(std::uint64_t m, const std::uint8_t* needs, const unsigned char* s, std::size_t b, std::size_t& last) {
    for (; m; m &= m - 1) {
        const std::size_t j = b + static_cast<std::size_t>(__builtin_ctzll(m));
        const unsigned key = s[j + 1] * 256u + s[j + 2];
        if ((needs[key >> 3] >> (key & 7)) & 1) return false;
        last = j;
    }
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same walk with the "<" of a block found in two 32-byte steps.
__attribute__((target("avx2"))) PlainTags findPlainTagsAvx2(ScanHelpers::Walk walk, const unsigned char* s,
                                                           std::size_t from, std::size_t n) {
    const std::uint8_t* needs = kNeedsTestsTable.bits[static_cast<int>(walk)];
    const __m256i open = _mm256_set1_epi8('<');
    std::size_t last = std::string_view::npos;
    for (std::size_t b = from; b + 67 <= n; b += 64) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + b));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + b + 32));
        const auto l = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, open)));
        const auto h = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, open)));
        if (!passBlock(static_cast<std::uint64_t>(h) << 32 | l, needs, s, b, last)) break;
    }
    return {last};
}
#endif

PlainTags findPlainTags(ScanHelpers::Walk walk, const unsigned char* s, std::size_t from, std::size_t n,
                        bool avx2 = true) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (avx2 && scan::cpuHasAvx2()) return findPlainTagsAvx2(walk, s, from, n);
#endif
    const std::uint8_t* needs = kNeedsTestsTable.bits[static_cast<int>(walk)];
    std::size_t last = std::string_view::npos;
    for (std::size_t b = from; b + 67 <= n; b += 64) {
        if (!passBlock(scan::byteMask64(s + b, '<'), needs, s, b, last)) break;
    }
    return {last};
}

}  // namespace

std::size_t ScanHelpers::lastPlainTag(Walk walk, std::string_view s, std::size_t from, bool avx2) {
    return findPlainTags(walk, reinterpret_cast<const unsigned char*>(s.data()), from, s.size(), avx2).last;
}

void ScanHelpers::skipScriptTags(CorvMarkdownParser& p) {
    if (!p.isScriptOrComment || p.options_.plainForms || p.aBuffer == '<') return;
    if (p.counter < p.spanBegin_ || p.counter >= p.spanEnd_ || p.counter == 0) return;
    const unsigned char* s = p.span_;
    const std::size_t base = static_cast<std::size_t>(p.spanBegin_);
    const std::size_t n = static_cast<std::size_t>(p.spanEnd_ - p.spanBegin_);
    const std::size_t last = findPlainTags(Walk::Script, s, static_cast<std::size_t>(p.counter) - base, n).last;
    if (last == std::string_view::npos) return;
    // Inside a script the bracket state stays as it is; the cursor stops where the last
    // rejected test did.
    const std::size_t k = rejectedAt(Walk::Script, s, last);
    p.aBuffer = s[k];
    p.counter = base + k + 1;
    p.lastTagPassed = static_cast<std::int64_t>(base + last + 2);
}

void ScanHelpers::skipPlainTags(CorvMarkdownParser& p, Walk walk) {
    if (p.isScriptOrComment || p.options_.plainForms || static_cast<std::int64_t>(p.counter) < p.endHead) return;
    if (p.counter < p.spanBegin_ || p.counter >= p.spanEnd_ || p.counter == 0) return;
    const unsigned char* s = p.span_;
    const std::size_t base = static_cast<std::size_t>(p.spanBegin_);
    const std::size_t n = static_cast<std::size_t>(p.spanEnd_ - p.spanBegin_);
    std::size_t i = static_cast<std::size_t>(p.counter) - base;  // next byte to read
    unsigned char cur = p.aBuffer;
    bool inside = p.insideBrackets;
    static constexpr unsigned char kOpen[1] = {'<'};
    // Reads on through s[k], as getNextByte would: the last "<" or ">" read sets the state.
    auto readTo = [&](std::size_t k) {
        for (std::size_t r = std::max(i, k >= 2 ? k - 2 : 0); r <= k; ++r) {
            if (s[r] == '<') inside = true;
            if (s[r] == '>') inside = false;
        }
        cur = s[k];
        i = k + 1;
    };
    auto lower = [](unsigned char c) { return static_cast<unsigned char>(c | 0x20); };
    for (;;) {
        if (cur != '<') {
            // The plain tags ahead in bulk: the state after them is the one the last leaves.
            std::size_t last = findPlainTags(walk, s, i, n).last;
            if (last != std::string_view::npos) {
                readTo(rejectedAt(walk, s, last));
                p.lastTagPassed = static_cast<std::int64_t>(base + last + 2);
                if (walk == Walk::Links) p.lastWasImg = p.lastWasFrame = false;
            }
        }
        std::size_t j;  // the "<" of the next tag
        if (cur == '<') {
            j = i - 1;
        } else {
            j = i + scan::findFirstOf(s + i, n - i, kOpen);
            if (j >= n) break;
            // Everything before the "<" is read; it leaves the state to the "<" itself.
            i = j;
        }
        if (j + 3 >= n) {
            if (cur != '<') readTo(j);
            break;
        }
        unsigned char c1 = s[j + 1], c2 = s[j + 2];
        std::size_t stop;  // the byte the rejected tests leave under the cursor
        if (c1 == '!' || c1 == ' ') {
            stop = 0;
        } else if (walk == Walk::BaseTag) {
            stop = lower(c1) != 'b' ? j + 1 : lower(c2) == 'a' ? 0 : j + 2;
        } else {
            unsigned char l1 = lower(c1), l2 = lower(c2);
            if (l1 == 'a') {
                stop = 0;
            } else if (l1 == 's') {  // script test: "s" matches, the next byte decides
                stop = (l2 == 'c' || c2 == ' ' || l2 == 'f' || l2 == 'i') ? 0 : j + 2;
            } else if (l1 == 'f') {  // frame test: "f" matches
                stop = (l2 == 'r' || c2 == ' ' || l2 == 'i') ? 0 : j + 2;
            } else if (l1 == 'i') {  // image test: "i" matches
                stop = l2 == 'm' ? 0 : j + 2;
            } else {
                stop = j + 1;
            }
        }
        if (stop == 0) {
            if (cur != '<') readTo(j);
            break;
        }
        readTo(stop);
        p.lastTagPassed = static_cast<std::int64_t>(base + j + 2);
        if (walk == Walk::Links) p.lastWasImg = p.lastWasFrame = false;
    }
    p.aBuffer = cur;
    p.counter = base + i;
    if (inside != p.insideBrackets) p.insideBrackets = inside;
}

// ---- Finding the next tag -----------------------------------------------------------------

// Stops on the first byte after a tag's "<", passing over "<!" declarations and comments;
// lastTagPassed becomes the index of that "<" plus 2.
bool CorvMarkdownParser::moveIntoNextTag() {
    for (;;) {
        if (aBuffer != '<' && !ScanHelpers::advanceTo(*this, '<')) return false;
        if (!getNextByte()) return false;
        if (aBuffer != '!') {
            lastTagPassed = static_cast<std::int64_t>(counter);
            return true;
        }
        if (!getNextByte()) return false;
        if (aBuffer != '-') {
            // A declaration: the byte after "<!" is passed over unexamined.
            if (!getNextByte()) return false;
            continue;
        }
        isScriptOrComment = true;
        if (!ScanHelpers::advanceToCommentEnd(*this)) return false;
        isScriptOrComment = false;
        if (!getNextByte()) return false;
    }
}

// ---- Tag-name tests -----------------------------------------------------------------------

// Passes spaces, then requires `first` and each letter of `rest` (letter test), ending on the
// last letter matched.
bool ScanHelpers::matchName(CorvMarkdownParser& p, char first, const char* rest) {
    while (p.aBuffer == ' ') {
        if (!p.getNextByte()) return false;
    }
    if (first == '/' ? p.aBuffer != '/' : !letterIs(p.aBuffer, first)) return false;
    for (const char* c = rest; *c; ++c) {
        if (!p.getNextByte()) return false;
        if (!letterIs(p.aBuffer, *c)) return false;
    }
    return true;
}

// `a` followed by tag whitespace, or the start of `area` (stopping on its last `a`).
bool CorvMarkdownParser::isThisAnATag() {
    if (!ScanHelpers::matchName(*this, 'a', "")) return false;
    if (!getNextByte()) return false;
    if (isTagWhitespace(aBuffer)) return true;
    if (!letterIs(aBuffer, 'r')) return false;
    if (!getNextByte() || !letterIs(aBuffer, 'e')) return false;
    if (!getNextByte()) return false;
    return letterIs(aBuffer, 'a');
}

bool CorvMarkdownParser::isThisABaseTag() {
    if (!ScanHelpers::matchName(*this, 'b', "ase") || !getNextByte()) return false;
    return isTagWhitespace(aBuffer);
}

bool CorvMarkdownParser::isThisAnImgTag() {
    if (!ScanHelpers::matchName(*this, 'i', "mg") || !getNextByte()) return false;
    return isTagWhitespace(aBuffer);
}

bool CorvMarkdownParser::isThisAScriptTag() {
    if (!ScanHelpers::matchName(*this, 's', "cript") || !getNextByte()) return false;
    return isTagWhitespace(aBuffer) || aBuffer == '>';
}

bool CorvMarkdownParser::isThisAFrameTag() {
    if (!ScanHelpers::matchName(*this, 'f', "rame") || !getNextByte()) return false;
    return isTagWhitespace(aBuffer) || aBuffer == '>';
}

// "/script", then one more byte, whatever it is.
bool CorvMarkdownParser::isThisEndScriptTag() {
    if (!ScanHelpers::matchName(*this, '/', "script")) return false;
    return getNextByte() != 0;
}

// ---- Attribute locators -------------------------------------------------------------------

bool ScanHelpers::passUrlSearchRun(CorvMarkdownParser& p, unsigned char& prev) {
    static constexpr unsigned char kStops[6] = {'h', 'H', 'z', 'Z', '>', '<'};
    if (p.options_.plainForms || p.counter <= p.spanBegin_ || p.counter > p.spanEnd_) return false;
    const std::size_t at = static_cast<std::size_t>(p.counter - p.spanBegin_) - 1;  // under the cursor
    const std::size_t len = static_cast<std::size_t>(p.spanEnd_ - p.spanBegin_);
    if (p.span_[at] != p.aBuffer) return false;
    // The run ends before the last byte of the stretch, so that reading the next byte succeeds.
    std::size_t run = scan::findFirstOf(p.span_ + at, len - at - 1, kStops);
    if (run == 0) return false;
    // No byte of the run is a bracket: only reading the byte after it can change the state.
    prev = p.span_[at + run - 1];
    p.counter = p.spanBegin_ + at + run;
    return p.getNextByte() != 0;
}

namespace {
struct LiveCursor {
    CorvMarkdownParser& p;
    unsigned char cur() const { return p.aBuffer; }
    bool adv() { return p.getNextByte() != 0; }
    // Passes over the byte under the cursor and those after it up to the next stop byte, as
    // adv() would, leaving the last byte passed in `prev`; false when it moved nowhere.
    bool passRun(unsigned char& prev) { return ScanHelpers::passUrlSearchRun(p, prev); }
};
struct PeekCursor {
    std::string_view b;
    std::size_t i;
    unsigned char cur() const { return static_cast<unsigned char>(b[i]); }
    bool adv() {
        if (i + 1 >= b.size()) return false;
        ++i;
        return true;
    }
    bool passRun(unsigned char&) { return false; }
};

template <class Cursor>
__attribute__((always_inline)) inline bool scanUrlValueStart(Cursor& c, bool& quotes, bool& singleQuotes);

// The href/zref search: the name must follow a blank byte; the previous byte is every byte
// passed over that is neither h nor z, so a failed attempt does not change it. Ends on the
// first byte of the value.
template <class Cursor>
bool scanUrlAttribute(Cursor& c, bool& zref, bool& quotes, bool& singleQuotes) {
    zref = quotes = singleQuotes = false;
    unsigned char prev = c.cur();
    for (;;) {
        unsigned char x = c.cur();
        if (x == '>') return false;
        if (letterIs(x, 'h') || letterIs(x, 'z')) {
            zref = letterIs(x, 'z');
            if (!c.adv()) return false;
            if (isBlankByte(prev) && letterIs(c.cur(), 'r')) {
                if (!c.adv()) return false;
                if (letterIs(c.cur(), 'e')) {
                    if (!c.adv()) return false;
                    if (letterIs(c.cur(), 'f')) break;
                }
            }
            continue;  // the byte that broke the match is examined afresh
        }
        if (c.passRun(prev)) continue;
        prev = x;
        if (!c.adv()) return false;
    }
    return scanUrlValueStart(c, quotes, singleQuotes);
}

// From the name's last letter: a byte that is not ">", then "\n", "\r", " " and "=" passed
// over along with at most one of each quote. Ends on the first byte of the value.
template <class Cursor>
__attribute__((always_inline)) inline bool scanUrlValueStart(Cursor& c, bool& quotes, bool& singleQuotes) {
    if (!c.adv() || c.cur() == '>') return false;
    for (;;) {
        unsigned char x = c.cur();
        if (x == '\n' || x == '\r' || x == ' ' || x == '=') {
            // passed over
        } else if (x == '"' && !quotes) {
            quotes = true;
        } else if (x == '\'' && !singleQuotes) {
            singleQuotes = true;
        } else {
            return true;
        }
        if (!c.adv()) return false;
    }
}

// Finds three letters anywhere before the tag's ">"; a broken partial match re-examines the
// byte that broke it. Ends on the last letter.
bool findLetters(CorvMarkdownParser& p, const char* name) {
    const auto first = static_cast<unsigned char>(name[0]);
    const unsigned char stops[4] = {first, static_cast<unsigned char>(first - 32), '>', '<'};
    for (;;) {
        unsigned char x = p.aBuffer;
        if (x == '>') return false;
        if (letterIs(x, name[0])) {
            if (!p.getNextByte()) return false;
            if (letterIs(p.aBuffer, name[1])) {
                if (!p.getNextByte()) return false;
                if (letterIs(p.aBuffer, name[2])) return true;
            }
            continue;
        }
        ScanHelpers::passTagRun(p, stops);  // the bytes up to the next one that can start a match
        if (!p.getNextByte()) return false;
    }
}
}  // namespace

bool tagHasUrlAttributePlain(std::string_view bytes, std::size_t at) {
    if (at >= bytes.size()) return false;
    PeekCursor c{bytes, at};
    bool zref, quotes, singleQuotes;
    return scanUrlAttribute(c, zref, quotes, singleQuotes);
}

// The search never passes the tag's first ">", and it can only stop on a name it has read
// whole, so the first "href" or "zref" (any case) before that ">" is where it stops if a blank
// byte comes right before it: that byte was looked at and became the previous byte. Any
// other first name goes to the byte-at-a-time scan, whose previous byte can reach back over
// letters of broken matches.
bool tagHasUrlAttribute(std::string_view bytes, std::size_t at) {
    const std::size_t n = bytes.size();
    if (at >= n) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    static constexpr unsigned char kStops[3] = {'f', 'F', '>'};
    std::size_t k = at;
    for (;;) {
        k += scan::findFirstOf(p + k, n - k, kStops);
        if (k >= n || p[k] == '>') return false;
        if (k >= at + 3 && letterIs(p[k - 1], 'e') && letterIs(p[k - 2], 'r') &&
            (letterIs(p[k - 3], 'h') || letterIs(p[k - 3], 'z')))
            break;
        ++k;
    }
    const std::size_t name = k - 3;
    if (name == at || !isBlankByte(p[name - 1])) return tagHasUrlAttributePlain(bytes, at);
    PeekCursor c{bytes, k};
    bool quotes = false, singleQuotes = false;
    return scanUrlValueStart(c, quotes, singleQuotes);
}

bool CorvMarkdownParser::moveToStartOfUrl() {
    LiveCursor c{*this};
    return scanUrlAttribute(c, zrefFound, insideQuotes, insideSingleQuotes);
}

// `src` anywhere in the tag, then the first "=", spaces; stops on the value (past a quote).
bool CorvMarkdownParser::moveToStartOfSrc() {
    insideQuotes = insideSingleQuotes = false;
    if (!findLetters(*this, "src")) return false;
    if (!getNextByte()) return false;
    while (aBuffer != '=') {
        if (aBuffer == '>' || !getNextByte()) return false;
    }
    if (!getNextByte()) return false;
    while (aBuffer == ' ') {
        if (!getNextByte()) return false;
    }
    if (aBuffer == '>') return false;
    if (aBuffer == '\'' || aBuffer == '"') {
        (aBuffer == '\'' ? insideSingleQuotes : insideQuotes) = true;
        return getNextByte() != 0;
    }
    return true;
}

// `alt` anywhere in the tag, then spaces and "=", then a quote (required); stops past it.
bool CorvMarkdownParser::digOutAlt() {
    insideQuotes = insideSingleQuotes = false;
    if (!findLetters(*this, "alt")) return false;
    if (!getNextByte()) return false;
    while (aBuffer == ' ' || aBuffer == '=') {
        if (!getNextByte()) return false;
    }
    if (aBuffer != '"' && aBuffer != '\'') return false;
    (aBuffer == '\'' ? insideSingleQuotes : insideQuotes) = true;
    return getNextByte() != 0;
}

// ---- Trimming -----------------------------------------------------------------------------

void CorvMarkdownParser::trimThisCharacter(char c, std::string& url) {
    while (!url.empty() && url.back() == c) url.pop_back();
    std::size_t lead = 0;
    while (lead < url.size() && url[lead] == c) ++lead;
    url.erase(0, lead);
}

void CorvMarkdownParser::trimWhitespaceFromUrl(std::string& url) {
    while (!url.empty() && isBlankByte(static_cast<unsigned char>(url.back()))) url.pop_back();
    std::size_t lead = 0;
    while (lead < url.size() && isBlankByte(static_cast<unsigned char>(url[lead]))) ++lead;
    url.erase(0, lead);
}

}  // namespace converter
