// Text extraction: one forward sweep over the rewritten page that keeps the bytes between
// tags, drops comments, scripts, styles and anchor content (except bracketed spans), writes
// list markers and a space for every ">", and can leave out navigation, header and footer
// elements. Tags are followed by a set of small pattern recognisers, one state each.
#include "converter/ByteScan.h"
#include "converter/ParserInternal.h"
#include "converter/Recognisers.h"
#include "platform/Encoding.h"
#include "platform/Log.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace converter {

namespace {

using namespace recognisers;
// The recognisers' automaton, made at build time (see Recognisers.h).
using RecogniserAutomaton = Tables;
constexpr std::uint32_t kAnchorEndRow = 1u << AnchorEnd;

// The masks of the two bulk scans for 64 bytes at p (of which 65 can be read): "<" or ">"
// (the end of a run of text), and the stops inside a tag, where the idle recognisers can
// leave their idle state: "<", ">", a "-" followed by "-", a "/" followed by "s", "S" or "/".
struct BlockMasks {
    std::uint64_t angles, stops;
};

#if defined(__x86_64__) && defined(__GNUC__)
// "<" (0x3C) and ">" (0x3E) are the two bytes that read 0x3E with bit 0x02 set; "s" and "S" the
// two that read "s" with bit 0x20 set: one comparison each instead of two.
__attribute__((target("avx2"), always_inline)) inline BlockMasks masksAvx2(const unsigned char* p, __m256i bit02, __m256i gt,
                                                                          __m256i dash, __m256i slash, __m256i bit20, __m256i s) {
    BlockMasks m{0, 0};
    for (int k = 0; k < 2; ++k) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k + 1));  // each byte's follower
        __m256i angle = _mm256_cmpeq_epi8(_mm256_or_si256(v, bit02), gt);
        __m256i dashes = _mm256_and_si256(_mm256_cmpeq_epi8(v, dash), _mm256_cmpeq_epi8(w, dash));
        __m256i after = _mm256_or_si256(_mm256_cmpeq_epi8(w, slash), _mm256_cmpeq_epi8(_mm256_or_si256(w, bit20), s));
        __m256i stop = _mm256_or_si256(angle, _mm256_or_si256(dashes, _mm256_and_si256(_mm256_cmpeq_epi8(v, slash), after)));
        m.angles |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(angle))) << (32 * k);
        m.stops |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(stop))) << (32 * k);
    }
    return m;
}
__attribute__((target("avx2"))) BlockMasks masksAvx2Block(const unsigned char* p) {
    return masksAvx2(p, _mm256_set1_epi8(0x02), _mm256_set1_epi8('>'), _mm256_set1_epi8('-'), _mm256_set1_epi8('/'),
                     _mm256_set1_epi8(0x20), _mm256_set1_epi8('s'));
}
// Index of the last bracket ("[", "(", "]" or ")") in p[0, n), or -1; 32 bytes a step from
// the end.
__attribute__((target("avx2"))) std::ptrdiff_t lastBracketAvx2(const unsigned char* p, std::size_t n) {
    static constexpr unsigned char kBrackets[4] = {'[', '(', ']', ')'};
    const __m256i open = _mm256_set1_epi8('['), paren = _mm256_set1_epi8('(');
    const __m256i close = _mm256_set1_epi8(']'), closeParen = _mm256_set1_epi8(')');
    std::size_t i = n;
    while (i >= 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 32));
        __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, open), _mm256_cmpeq_epi8(v, paren)),
                                      _mm256_or_si256(_mm256_cmpeq_epi8(v, close), _mm256_cmpeq_epi8(v, closeParen)));
        if (unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit))) {
            return static_cast<std::ptrdiff_t>(i - 32) + (31 - __builtin_clz(mask));
        }
        i -= 32;
    }
    return scan::findLastOf(p, i, kBrackets);
}
#endif

inline BlockMasks masksSse2(const unsigned char* p) {
    BlockMasks m{0, 0};
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), dash = _mm_set1_epi8('-');
    const __m128i slash = _mm_set1_epi8('/'), s = _mm_set1_epi8('s'), S = _mm_set1_epi8('S');
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
        __m128i angle = _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt));
        __m128i dashes = _mm_and_si128(_mm_cmpeq_epi8(v, dash), _mm_cmpeq_epi8(w, dash));
        __m128i after = _mm_or_si128(_mm_cmpeq_epi8(w, slash), _mm_or_si128(_mm_cmpeq_epi8(w, s), _mm_cmpeq_epi8(w, S)));
        __m128i stop = _mm_or_si128(angle, _mm_or_si128(dashes, _mm_and_si128(_mm_cmpeq_epi8(v, slash), after)));
        m.angles |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(angle))) << (16 * k);
        m.stops |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(stop))) << (16 * k);
    }
#else
    for (int k = 0; k < 64; ++k) {
        const std::uint64_t bit = std::uint64_t{1} << k;
        const unsigned char b = p[k], next = p[k + 1];
        if (b == '<' || b == '>') m.angles |= bit, m.stops |= bit;
        if (b == '-' && next == '-') m.stops |= bit;
        if (b == '/' && (next == '/' || next == 's' || next == 'S')) m.stops |= bit;
    }
#endif
    return m;
}

// The page as bit masks for the two bulk scans of the extraction, made for a window of
// blocks of 64 bytes at a time; the scans only move forward. A "-" or "/" that is the page's
// last byte counts as a stop (what would follow it is not known).
class PageBits {
public:
    PageBits(const unsigned char* d, std::size_t n, bool avx2) : d_(d), n_(n), avx2_(avx2) {}

    // Index of the next "<" or ">" at or after i, or n.
    std::size_t nextAngle(std::size_t i) { return next<&PageBits::angles_>(i); }
    // Index of the next stop at or after i, or n.
    std::size_t nextStop(std::size_t i) { return next<&PageBits::stops_>(i); }

private:
    static constexpr std::size_t kWindowBlocks = 32;

    // Each step looks at the rest of a block and the whole block after it, so a hit within
    // the next 65 to 128 bytes (most text runs and tags) is found without a branch on which
    // of the two blocks holds it. The window keeps the masks of one block beyond its end for
    // this (zero past the page's end).
    template <std::uint64_t (PageBits::*masks)[kWindowBlocks + 1]>
    __attribute__((always_inline)) std::size_t next(std::size_t i) {
        for (;;) {
            // A position before the window wraps to a large block number and refills it too.
            std::size_t k = (i - base_) >> 6;
            if (k >= blocks_) [[unlikely]] {
                if (i >= n_) return n_;
                fill(i & ~std::size_t{63});
                k = 0;
            }
            // Bits past the page's end are clear, so a hit is always inside the page.
            const std::uint64_t here = (this->*masks)[k] >> (i & 63), after = (this->*masks)[k + 1];
            const std::size_t nextBlock = (i | 63) + 1;
            if (here | after) {
                const std::size_t inHere = i + static_cast<std::size_t>(__builtin_ctzll(here | (std::uint64_t{1} << 63)));
                const std::size_t inAfter = nextBlock + static_cast<std::size_t>(__builtin_ctzll(after | (std::uint64_t{1} << 63)));
                // A select by mask: a branch here would follow the text's run lengths.
                const std::size_t inAfterMask = std::size_t{0} - static_cast<std::size_t>(here == 0);
                return inHere ^ ((inHere ^ inAfter) & inAfterMask);
            }
            i = nextBlock + 64;
        }
    }

    __attribute__((noinline)) void fill(std::size_t base) {
        base_ = base;
        // The window's blocks and the one after it, as far as the page goes. Blocks whose 65th
        // byte is in the page are read in place, the last one from a copy padded with zero
        // bytes (which match nothing).
        const std::size_t want = std::min(kWindowBlocks + 1, (n_ - base + 63) / 64);
        const std::size_t whole = std::min(want, (n_ - base - 1) / 64);
#if defined(__x86_64__) && defined(__GNUC__)
        if (avx2_) {
            fillAvx2(whole);
        } else
#endif
        {
            for (std::size_t k = 0; k < whole; ++k) store(k, masksSse2(d_ + base + 64 * k));
        }
        if (whole < want) {
            std::size_t at = base + 64 * whole;
            alignas(32) unsigned char tail[96] = {};
            std::memcpy(tail, d_ + at, n_ - at);
            store(whole, masksSse2(tail));
            std::uint64_t lastBit = std::uint64_t{1} << (n_ - 1 - at);
            if (d_[n_ - 1] == '-' || d_[n_ - 1] == '/') stops_[whole] |= lastBit;
        }
        if (want <= kWindowBlocks) store(want, BlockMasks{0, 0});
        blocks_ = std::min(want, kWindowBlocks);
    }

#if defined(__x86_64__) && defined(__GNUC__)
    __attribute__((target("avx2"))) void fillAvx2(std::size_t whole) {
        const __m256i bit02 = _mm256_set1_epi8(0x02), gt = _mm256_set1_epi8('>'), dash = _mm256_set1_epi8('-');
        const __m256i slash = _mm256_set1_epi8('/'), bit20 = _mm256_set1_epi8(0x20), s = _mm256_set1_epi8('s');
        for (std::size_t k = 0; k < whole; ++k) store(k, masksAvx2(d_ + base_ + 64 * k, bit02, gt, dash, slash, bit20, s));
    }
#endif

    void store(std::size_t k, BlockMasks m) {
        angles_[k] = m.angles;
        stops_[k] = m.stops;
    }

    const unsigned char* d_;
    std::size_t n_;
    bool avx2_;
    std::size_t base_ = 0, blocks_ = 0;
    std::uint64_t angles_[kWindowBlocks + 1] = {}, stops_[kWindowBlocks + 1] = {};
};

// The extraction's output: bytes written through a raw pointer into a string whose size is
// kept ahead of them, so a run of text costs one size check and, when short, a copy of one
// fixed block of kBlock bytes instead of a call. The size grows within the buffer's capacity
// first (filling only bytes past the old ones: a spare buffer's old bytes are written over,
// not cleared), and beyond it only when the text needs it.
class TextWriter {
public:
    static constexpr std::size_t kBlock = 32;
    static constexpr std::size_t kFirstFill = 4096;

    void start(std::string buffer) {
        s_ = std::move(buffer);
        if (s_.size() < kFirstFill) s_.resize(std::min(s_.capacity(), kFirstFill));
        p_ = s_.data();
        w_ = 0;
    }
    std::size_t size() const { return w_; }
    char back() const { return p_[w_ - 1]; }
    void push_back(char c) {
        if (w_ + 1 > s_.size()) grow(1);
        p_[w_++] = c;
    }
    // `len` bytes of the page at `from`, of which `readable` bytes (>= len) can be read.
    __attribute__((always_inline)) void copyRun(const unsigned char* from, std::size_t len, std::size_t readable) {
        if (w_ + len + kBlock > s_.size()) [[unlikely]] grow(len + kBlock);
        if (len <= kBlock && readable >= kBlock) {
            std::memcpy(p_ + w_, from, kBlock);
        } else {
            std::memcpy(p_ + w_, from, len);
        }
        w_ += len;
    }
    void append(std::string_view text) {
        if (w_ + text.size() > s_.size()) grow(text.size());
        std::memcpy(p_ + w_, text.data(), text.size());
        w_ += text.size();
    }
    std::string finish() {
        s_.resize(w_);
        return std::move(s_);
    }

private:
    // Room for `more` bytes after the written ones.
    __attribute__((noinline)) void grow(std::size_t more) {
        const std::size_t need = w_ + more;
        std::size_t size = std::max(need, s_.size() * 2);
        if (need <= s_.capacity()) size = std::min(size, s_.capacity());
        s_.resize(size);
        p_ = s_.data();
    }

    std::string s_;
    char* p_ = nullptr;
    std::size_t w_ = 0;
};

struct Extraction {
    const unsigned char* d = nullptr;
    std::size_t n = 0;
    std::int64_t endHead = 0;
    ExtractionSettings s;
    bool insideBrackets = false;
    bool scriptOrComment = false;

    // The link-bracket flag is a function of the last bracket byte read: it is brought up to
    // date lazily (only anchor content needs it), from `bracketsKnown` on.
    bool linkBracket = false;
    std::size_t bracketsKnown = 0;
    bool anchor = false, comment = false, script = false, ordered = false;
    bool avx2 = false;  // the bulk form's searches may use AVX2
    bool nav = false, header = false, footer = false;
    std::uint32_t item = 0;
    // The recognisers' positions: one automaton state, or (byte-at-a-time form) one per row.
    const RecogniserAutomaton* automaton = nullptr;
    std::uint16_t state = 0;
    Positions pos{};

    TextWriter out;

    bool writing() const { return !nav && !header && !footer && !s.onlyParas; }
    bool allIdle() const {
        if (automaton) return state == 0;
        for (std::uint8_t p : pos) {
            if (p) return false;
        }
        return true;
    }

    void writeByte(unsigned char b) {
        if (s.consolidateWhitespace && isWhitespaceByte(b) && out.size() >= 2 &&
            isWhitespaceByte(static_cast<unsigned char>(out.back()))) {
            return;
        }
        out.push_back(static_cast<char>(b));
    }

    void writeListMarker() {
        if (!ordered) {
            out.append("- ");
        } else {
            ++item;
            const std::string number = std::to_string(item);
            out.append(number);
            out.append(". ");
        }
    }

    void complete(int r, unsigned char b, std::size_t i) {
        switch (r) {
        case CommentStart:
            if (!comment) {
                comment = true;
                if (automaton) {
                    state = automaton->opened[state];
                } else {
                    afterCommentOpening(pos);
                }
            }
            break;
        case CommentEnd:
            if (b == '>') {
                // Inside a script the comment end does not end the tag region, or the script's
                // end tag would be read as text and the rest of the page lost.
                if (!script) insideBrackets = false;
                comment = false;
            }
            break;
        case ScriptStart:
        case StyleStart: script = true; break;
        case ScriptEnd:
        case StyleEnd: script = false; break;
        case UnorderedList:
            if (!comment) ordered = false;
            break;
        case OrderedList:
            if (!comment) {
                ordered = true;
                item = 0;
            }
            break;
        case ListItem:
            if (!comment && !letterIs(b, 'n')) writeListMarker();
            break;
        case AnchorStart:
            // Only an anchor with an address had its text written in front of it.
            if (tagHasUrlAttribute(std::string_view(reinterpret_cast<const char*>(d), n), i)) anchor = true;
            break;
        case AnchorEnd: anchor = false; break;
        case NavStart:
        case NavEnd:
        case HeaderStart:
        case HeaderEnd:
        case FooterStart:
        case FooterEnd:
            if (b == '>' || isWhitespaceByte(b)) {
                bool on = (r == NavStart || r == HeaderStart || r == FooterStart);
                (r <= NavEnd ? nav : r <= HeaderEnd ? header : footer) = on;
            }
            break;
        default: break;
        }
    }

    __attribute__((always_inline)) void runRecognisers(unsigned char b, std::size_t i) {
        if (automaton) {
            std::size_t at = static_cast<std::size_t>(state) * 256 + b;
            std::uint16_t t = automaton->next[at];
            state = static_cast<std::uint16_t>(t & kState);
            if (t & kCompletes) completeAll(automaton->completedRows[automaton->completedIndex[at]], b, i);
        } else {
            completeAll(stepPositions(pos, b, insideBrackets, s.ignoreNav, s.ignoreHeader), b, i);
        }
    }
    __attribute__((noinline)) void completeAll(std::uint32_t done, unsigned char b, std::size_t i) {
        // In row order, one step per row completed.
        for (; done; done &= done - 1) complete(__builtin_ctz(done), b, i);
    }

    // One byte, as read by the cursor.
    __attribute__((always_inline)) void step(std::size_t i) {
        const unsigned char b = d[i];
        if (static_cast<std::int64_t>(i) >= endHead && !scriptOrComment) {
            if (b == '<') {
                insideBrackets = true;
            } else if (b == '>') {
                insideBrackets = false;
            }
        }
        const bool angle = (b == '<' || b == '>');
        if (!insideBrackets && !scriptOrComment && !angle && writing()) {
            // Inside an anchor only a bracketed span is written, the brackets included.
            if (!anchor) {
                writeByte(b);
            } else {
                syncBrackets(i);
                if (linkBracket || b == '[' || b == '(') writeByte(b);
            }
        }
        if (isBracket(b)) noteBracket(b, i);
        if (!insideBrackets && !angle) return;
        if (b == '>' && writing()) writeByte(' ');
        runRecognisers(b, i);
        scriptOrComment = script || comment;
    }

    static bool isBracket(unsigned char c) { return c == '[' || c == '(' || c == ']' || c == ')'; }
    void noteBracket(unsigned char c, std::size_t i) {
        linkBracket = (c == '[' || c == '(');
        bracketsKnown = i + 1;
    }
    // The flag as it stands before byte i.
    void syncBrackets(std::size_t i) {
        static constexpr unsigned char kBrackets[4] = {'[', '(', ']', ')'};
        if (i <= bracketsKnown) return;
#if defined(__x86_64__) && defined(__GNUC__)
        std::ptrdiff_t last = avx2 ? lastBracketAvx2(d + bracketsKnown, i - bracketsKnown)
                                   : scan::findLastOf(d + bracketsKnown, i - bracketsKnown, kBrackets);
#else
        std::ptrdiff_t last = scan::findLastOf(d + bracketsKnown, i - bracketsKnown, kBrackets);
#endif
        if (last >= 0) {
            unsigned char c = d[bracketsKnown + static_cast<std::size_t>(last)];
            linkBracket = (c == '[' || c == '(');
        }
        bracketsKnown = i;
    }

    // A "<" or ">" read by the bulk form (where the page has no head offset): step() for
    // these two bytes alone.
    __attribute__((always_inline)) void angleByte(unsigned char b, std::size_t i) {
        if (!scriptOrComment) insideBrackets = (b == '<');
        if (b == '>' && writing()) writeByte(' ');
        runRecognisers(b, i);
        scriptOrComment = script || comment;
    }

    // A tag byte inside a tag that is neither "<", ">" nor a bracket: only the recognisers move.
    __attribute__((always_inline)) void tagByte(unsigned char b, std::size_t i) {
        runRecognisers(b, i);
        scriptOrComment = script || comment;
    }

    // Written text outside anchors with every recogniser idle, and the tags in which no row
    // completes: "<", two name bytes the pair table passes, then table steps (stops only while
    // every row is idle) up to a ">" that completes nothing. Such a tag only writes its space;
    // the loop keeps to locals and goes on with the next text run. Returns true when i (if
    // below n) is a "<" or ">" for angleByte() to take, false when the cursor is inside a tag
    // with `state` set, at a byte the general form takes.
    __attribute__((always_inline)) bool textAndQuietTags(PageBits& bits, std::size_t& i) {
        const std::uint16_t* pair = automaton->pair;
        const std::uint16_t* next = automaton->next;
        for (;;) {
            const std::size_t j = bits.nextAngle(i);
            out.copyRun(d + i, j - i, n - i);
            i = j;
            if (i + 2 >= n || d[i] != '<') return true;
            std::uint16_t st = pair[static_cast<std::size_t>(d[i + 1]) * 256 + d[i + 2]];
            std::size_t k = i + 3;
            if (st == kNoPair) {
                // "<a " or "<a\t" completes the anchor opening alone and leaves every row idle;
                // it changes only whether the anchor's content is written.
                if ((d[i + 1] | 0x20) != 'a' || (d[i + 2] != ' ' && d[i + 2] != '\t')) return true;
                if (tagHasUrlAttribute(std::string_view(reinterpret_cast<const char*>(d), n), i + 2)) anchor = true;
                st = 0;
            }
            insideBrackets = true;
            for (;;) {
                if (st == 0) k = bits.nextStop(k);
                if (k >= n) break;
                const std::uint16_t t = next[static_cast<std::size_t>(st) * 256 + d[k]];
                if (t & (kCompletes | kAngle)) break;
                st = t;
                ++k;
            }
            // A ">" that completes nothing leaves every recogniser idle.
            if (k >= n || d[k] != '>' || (next[static_cast<std::size_t>(st) * 256 + '>'] & kCompletes)) {
                state = st;
                i = k;
                return false;
            }
            insideBrackets = false;
            out.push_back(' ');
            i = k + 1;
            if (anchor && !anchorContent(i)) return false;
        }
    }

    // After the ">" of an anchor with an address, at i: content without brackets up to an
    // anchor end ("</a>") that completes nothing else is passed over with the end's space
    // written, and the text loop goes on after it (true). Otherwise (false) i is where the
    // general form goes on, with the anchor open.
    __attribute__((always_inline)) bool anchorContent(std::size_t& i) {
        static constexpr unsigned char kStops[4] = {'<', '>', '[', '('};
        syncBrackets(i);
        if (linkBracket) return false;
        const std::size_t j = i + scan::findFirstOf(d + i, n - i, kStops);
        bracketsKnown = j;  // the bytes passed over hold no bracket that changes the flag
        i = j;
        if (j + 3 >= n || d[j] != '<' || d[j + 3] != '>') return false;
        const std::uint16_t st = automaton->pair[static_cast<std::size_t>(d[j + 1]) * 256 + d[j + 2]];
        if (st == kNoPair) return false;
        const std::size_t at = static_cast<std::size_t>(st) * 256 + '>';
        const std::uint16_t t = automaton->next[at];
        if ((t & kState) != 0 || automaton->completedRows[automaton->completedIndex[at]] != kAnchorEndRow) return false;
        anchor = false;
        out.push_back(' ');
        i = j + 4;
        return true;
    }

    // The bulk form: runs of bytes that cannot change anything but the output and the
    // link-bracket flag are found with vector scans and copied or passed over whole; every
    // other byte goes through step(), the byte-at-a-time form.
    void run(bool bytewise) {
        if (bytewise || endHead > 0) {
            for (std::size_t i = 0; i < n; ++i) step(i);
            return;
        }
        avx2 = scan::cpuHasAvx2();
        PageBits bits(d, n, avx2);
        static constexpr unsigned char kAnchorOutsideBrackets[4] = {'<', '>', '[', '('};
        static constexpr unsigned char kAnchorInsideBrackets[4] = {'<', '>', ']', ')'};
        std::size_t i = 0;
        while (i < n) {
            if (!insideBrackets && !scriptOrComment) {
                if (s.consolidateWhitespace) {
                    step(i++);
                    continue;
                }
                const bool written = writing();
                if (written && !anchor && state == 0) {
                    if (!textAndQuietTags(bits, i)) continue;
                    if (i < n) angleByte(d[i], i), ++i;
                    continue;
                }
                if (!anchor || !written) {
                    // Text up to the next tag, written unless a setting or element leaves it out.
                    std::size_t len = bits.nextAngle(i) - i;
                    if (written) out.copyRun(d + i, len, n - i);
                    i += len;
                    if (i < n) angleByte(d[i], i), ++i;  // the run ends at "<" or ">"
                    continue;
                } else {
                    syncBrackets(i);
                    if (!linkBracket) {
                        // Anchor content is dropped up to an opening bracket.
                        i += scan::findFirstOf(d + i, n - i, kAnchorOutsideBrackets);
                    } else {
                        // A bracketed span inside an anchor is written up to its closing bracket.
                        std::size_t len = scan::findFirstOf(d + i, n - i, kAnchorInsideBrackets);
                        out.copyRun(d + i, len, n - i);
                        i += len;
                    }
                    bracketsKnown = i;  // the bytes passed over hold no bracket that changes the flag
                }
                if (i < n) step(i++);
                continue;
            }
            if (!insideBrackets) {
                step(i++);
                continue;
            }
            // Inside a tag, a comment or a script. The automaton's state stays in a local while
            // bytes only move it on; the byte-at-a-time step takes every byte that completes a
            // recogniser or is "<" or ">". (Brackets need no note here: the link-bracket flag is
            // brought up to date from the bytes themselves when it is next read.)
            const std::uint16_t* next = automaton->next;
            const std::uint16_t* pair = automaton->pair;
            const std::uint16_t opening = automaton->opening;
            std::uint16_t st = state;
            while (i < n) {
                if (st == 0) {
                    // Inside a tag with every recogniser idle, only these bytes matter.
                    i = bits.nextStop(i);
                    if (i >= n) break;
                } else if (st == opening && i + 1 < n) {
                    // The two bytes after a "<" (most often the start of a tag name) at once.
                    std::uint16_t both = pair[static_cast<std::size_t>(d[i]) * 256 + d[i + 1]];
                    if (both != kNoPair) {
                        st = both;
                        i += 2;
                        continue;
                    }
                }
                unsigned char b = d[i];
                std::uint16_t t = next[static_cast<std::size_t>(st) * 256 + b];
                if (!(t & (kCompletes | kAngle))) {
                    st = t;
                    ++i;
                    continue;
                }
                state = st;
                if (t & kAngle) {
                    angleByte(b, i++);
                } else {
                    tagByte(b, i++);
                }
                st = state;
                if (!insideBrackets) break;
            }
            state = st;
        }
    }
};

}  // namespace


ExtractionMasks extractionMasks(const unsigned char* p, bool avx2) {
    BlockMasks m = masksSse2(p);
#if defined(__x86_64__) && defined(__GNUC__)
    if (avx2 && scan::cpuHasAvx2()) m = masksAvx2Block(p);
#else
    (void)avx2;
#endif
    return {m.angles, m.stops};
}

std::string CorvMarkdownParser::getTextContent() {
    if (l >= limits::kLargestExtractedPage + 1) {
        platform::Log("very large file - may not be a text file. Not going to try and parse it for word count etc");
        return std::string();
    }
    ExtractionSettings s;
    s.onlyParas = options_.parserContentOnlyParas;
    s.consolidateWhitespace = options_.parserContentConsolidateWhitespace;
    s.ignoreNav = options_.parserContentIgnoreNav;
    s.ignoreHeader = options_.parserContentIgnoreHeader;
    reset();
    isScriptOrComment = false;

    std::string_view page = bytes();
    Extraction x;
    x.d = reinterpret_cast<const unsigned char*>(page.data());
    x.n = page.size();
    x.endHead = endHead;
    x.s = s;
    x.insideBrackets = insideBrackets;
    const bool plain = options_.plainForms;
    if (!plain) x.automaton = &automatonTables(s.ignoreNav, s.ignoreHeader);
    // The text is most often shorter than the page (only list markers can make it longer). The
    // buffer the page was in before its links were written (when there is one) is about as large
    // and already in memory: the text goes there, over its old bytes.
    std::string spare = buf_->takeSpare();
    if (spare.capacity() == 0) spare = buffers::withCapacity(page.size());
    x.out.start(std::move(spare));
    x.run(plain);
    std::string written = x.out.finish();

    counter = page.size();
    if (!page.empty()) aBuffer = static_cast<unsigned char>(page.back());
    insideBrackets = x.insideBrackets;
    isScriptOrComment = x.scriptOrComment;
    if (releaseAfterText_) {
        // A one-call conversion reads the page no more: its memory goes before the text is decoded.
        buf_->release();
        bufferChanged();
    }

    std::string text;
    if (written.empty()) return text;
    // Text bytes are taken from valid UTF-8 in whole characters (only ASCII bytes change the
    // state), so the output of a valid page is valid too.
    if (useEncoding == platform::enc::UTF8 && (validUTF8_ || validUTF8(written))) {
        text = std::move(written);
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    } else if (auto decoded = decodeStrict(written, useEncoding)) {
        text = std::move(*decoded);
    } else {
        text = decodeChain(written, platform::enc::UTF8);
    }
    return unescapeEntities(std::move(text));
}

}  // namespace converter
