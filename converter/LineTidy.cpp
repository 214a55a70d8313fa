// Line tidying: every line trimmed, runs of blank lines collapsed to at most two, then the
// angle brackets and remaining character references decoded.
#include "converter/ByteScan.h"
#include "converter/ParserInternal.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace converter {

namespace {

// The byte classes of 64 bytes, one bit each: the ASCII line breaks (U+000A-000D), the first
// bytes of the other breaks (0xC2, 0xE2; confirmed by the caller), and the ASCII white space
// (space, tab and the ASCII breaks).
struct LineBits {
    std::uint64_t breaks, wideStarts, blank;
};

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) LineBits lineBitsAvx2(const unsigned char* p) {
    const __m256i lf = _mm256_set1_epi8('\n'), three = _mm256_set1_epi8(3);
    const __m256i c2 = _mm256_set1_epi8(static_cast<char>(0xC2)), e2 = _mm256_set1_epi8(static_cast<char>(0xE2));
    const __m256i space = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t');
    LineBits b{0, 0, 0};
    for (int k = 0; k < 2; ++k) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        __m256i off = _mm256_sub_epi8(v, lf);  // U+000A-000D become 0-3
        __m256i brk = _mm256_cmpeq_epi8(_mm256_min_epu8(off, three), off);
        __m256i wide = _mm256_or_si256(_mm256_cmpeq_epi8(v, c2), _mm256_cmpeq_epi8(v, e2));
        __m256i bl = _mm256_or_si256(brk, _mm256_or_si256(_mm256_cmpeq_epi8(v, space), _mm256_cmpeq_epi8(v, tab)));
        b.breaks |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(brk))) << (32 * k);
        b.wideStarts |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(wide))) << (32 * k);
        b.blank |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(bl))) << (32 * k);
    }
    return b;
}
#endif

LineBits lineBitsSse2(const unsigned char* p) {
    LineBits b{0, 0, 0};
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), three = _mm_set1_epi8(3);
    const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2)), e2 = _mm_set1_epi8(static_cast<char>(0xE2));
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        __m128i off = _mm_sub_epi8(v, lf);
        __m128i brk = _mm_cmpeq_epi8(_mm_min_epu8(off, three), off);
        __m128i wide = _mm_or_si128(_mm_cmpeq_epi8(v, c2), _mm_cmpeq_epi8(v, e2));
        __m128i bl = _mm_or_si128(brk, _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)));
        b.breaks |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(brk))) << (16 * k);
        b.wideStarts |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(wide))) << (16 * k);
        b.blank |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bl))) << (16 * k);
    }
#else
    for (int k = 0; k < 64; ++k) {
        const std::uint64_t bit = std::uint64_t{1} << k;
        const unsigned char c = p[k];
        if (c >= 0x0A && c <= 0x0D) b.breaks |= bit, b.blank |= bit;
        if (c == 0xC2 || c == 0xE2) b.wideStarts |= bit;
        if (c == ' ' || c == '\t') b.blank |= bit;
    }
#endif
    return b;
}

// The text's byte classes, a block of 64 bytes at a time (the last two blocks read are
// kept). Bytes past the end read as zero, which is in no class.
class LineBlocks {
public:
    LineBlocks(const unsigned char* d, std::size_t n, bool avx2) : d_(d), n_(n), avx2_(avx2) {}

    // First possible line break at or after `from` (an ASCII break, or 0xC2 or 0xE2), or the end.
    std::size_t nextBreak(std::size_t from) {
        while (from < n_) {
            const Block& b = at(from);
            if (std::uint64_t m = (b.bits.breaks | b.bits.wideStarts) >> (from - b.base)) {
                return from + static_cast<std::size_t>(__builtin_ctzll(m));
            }
            from = b.base + 64;
        }
        return n_;
    }
    // First byte at or after `from` that is not ASCII white space, or the end; `breaks` grows
    // by the ASCII line breaks passed over (by at most three a block: only min(k, 3) is used).
    std::size_t nextNonBlank(std::size_t from, std::size_t& breaks) {
        while (from < n_) {
            const Block& b = at(from);
            std::size_t shift = from - b.base;
            std::uint64_t solid = ~b.bits.blank >> shift, brk = b.bits.breaks >> shift;
            if (solid) {
                std::size_t k = static_cast<std::size_t>(__builtin_ctzll(solid));
                std::uint64_t before = k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1;
                breaks += atMostThree(brk & before);
                return std::min(n_, from + k);
            }
            breaks += atMostThree(brk);
            from = b.base + 64;
        }
        return n_;
    }

private:
    // The bits set, counted up to three (a gap of three breaks or more reads the same).
    static std::size_t atMostThree(std::uint64_t m) {
        // Without a loop: how many of m and m with its lowest one or two bits cleared are non-zero.
        const std::uint64_t m1 = m & (m - 1), m2 = m1 & (m1 - 1);
        return static_cast<std::size_t>(m != 0) + static_cast<std::size_t>(m1 != 0) + static_cast<std::size_t>(m2 != 0);
    }

    struct Block {
        std::size_t base = SIZE_MAX;
        LineBits bits{0, 0, 0};
    };

    const Block& at(std::size_t i) {
        std::size_t base = i & ~std::size_t{63};
        Block& b = kept_[(base >> 6) & 1];
        if (b.base != base) fill(b, base);
        return b;
    }

    void fill(Block& b, std::size_t base) {
        const unsigned char* p = d_ + base;
        alignas(32) unsigned char tail[64];
        if (n_ - base < 64) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, p, n_ - base);
            p = tail;
        }
        b.base = base;
#if defined(__x86_64__) && defined(__GNUC__)
        b.bits = avx2_ ? lineBitsAvx2(p) : lineBitsSse2(p);
#else
        b.bits = lineBitsSse2(p);
#endif
    }

    const unsigned char* d_;
    std::size_t n_;
    bool avx2_;
    Block kept_[2];
};

}  // namespace

void tidyLines(std::string& t) { tidyLines(t, scan::cpuHasAvx2()); }

// The text is read as lines of content separated by gaps: a gap is a run of white space
// characters between two content bytes that holds at least one line break. A gap with k
// breaks becomes min(k, 3) line feeds (the line end and at most two blank lines; before the
// first line min(k, 2)), the last line gets one line feed, and white space inside a line stays.
// That is the same as trimming every line and collapsing its blank lines, with one step per
// line of content instead of one per line.
// The text is rewritten in place: the output never runs ahead of the reading, except for the
// line feed after a last line that had no line break of its own. (So the masks of the bytes
// still to be read stay true while earlier bytes are overwritten.)
void tidyLines(std::string& t, bool avx2) {
    const std::size_t n = t.size();
    auto* d = reinterpret_cast<unsigned char*>(t.data());
    LineBlocks blocks(d, n, avx2 && scan::cpuHasAvx2());
    // From `from`, past white space and line breaks; gives the first content byte (or n) and
    // counts the line breaks passed over.
    auto skipGap = [&](std::size_t from, std::size_t& breaks) {
        for (;;) {
            std::size_t j = blocks.nextNonBlank(from, breaks);
            if (j >= n || d[j] < 0x80) return j;
            std::size_t len = whitespaceCharLength(d + j, d + n);
            if (!len) return j;
            if (lineBreakCharLength(d + j, d + n)) ++breaks;
            from = j + len;
        }
    };
    std::size_t w = 0, breaks = 0;
    std::size_t c = skipGap(0, breaks);
    if (c < n) {
        for (std::size_t k = std::min<std::size_t>(breaks, 2); k > 0; --k) d[w++] = '\n';
    }
    while (c < n) {
        // The line's content runs from c (a content byte) to its line break.
        std::size_t b = c, br = 0;
        for (;;) {
            b = blocks.nextBreak(b);
            if (b >= n || (br = d[b] < 0x80 ? 1 : lineBreakCharLength(d + b, d + n)) != 0) break;
            ++b;
        }
        std::size_t e = b;
        while (e > c + 1) {
            // No ASCII line break lies before b, so an ASCII byte here is blank when it is a
            // space or a tab.
            const unsigned char last = d[e - 1];
            if (last < 0x80) {
                if (last != ' ' && last != '\t') break;
                --e;
                continue;
            }
            std::size_t len = whitespaceCharLengthBefore(d + c + 1, d + e);
            if (!len) break;
            e -= len;
        }
        std::size_t len = e - c;
        if (w != c) std::memmove(d + w, d + c, len);
        w += len;
        breaks = 0;
        std::size_t next = b >= n ? n : skipGap(b, breaks);
        if (next >= n) {
            // The last line.
            if (w < n) {
                d[w] = '\n';
            } else {
                t.push_back('\n');
            }
            ++w;
            break;
        }
        for (std::size_t k = std::min<std::size_t>(breaks, 3); k > 0; --k) d[w++] = '\n';
        c = next;
    }
    t.resize(w);
}

void CorvMarkdownParser::computePostProcessedTextContent() {
    if (postProcessedTextContent) return;
    std::string text = getTextContent();
    tidyLines(text);
    postProcessedTextContent = unescapeAngleBrackets(std::move(text));
}

std::string CorvMarkdownParser::getPostProcessedTextContent() {
    computePostProcessedTextContent();
    return *postProcessedTextContent;
}

}  // namespace converter
