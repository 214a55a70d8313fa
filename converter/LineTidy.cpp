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

#if defined(__x86_64__) && defined(__GNUC__)
// The masks below for 64 bytes, 32 at a time.
__attribute__((target("avx2"))) void lineMasksAvx2(const unsigned char* p, std::uint64_t& breaks, std::uint64_t& blank) {
    const __m256i lf = _mm256_set1_epi8('\n'), three = _mm256_set1_epi8(3);
    const __m256i c2 = _mm256_set1_epi8(static_cast<char>(0xC2)), e2 = _mm256_set1_epi8(static_cast<char>(0xE2));
    const __m256i space = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t');
    breaks = blank = 0;
    for (int k = 0; k < 2; ++k) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        __m256i off = _mm256_sub_epi8(v, lf);
        __m256i brk = _mm256_cmpeq_epi8(_mm256_min_epu8(off, three), off);
        brk = _mm256_or_si256(brk, _mm256_or_si256(_mm256_cmpeq_epi8(v, c2), _mm256_cmpeq_epi8(v, e2)));
        __m256i bl = _mm256_or_si256(_mm256_cmpeq_epi8(v, space), _mm256_cmpeq_epi8(v, tab));
        breaks |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(brk))) << (32 * k);
        blank |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(bl))) << (32 * k);
    }
}
#endif

// Where the line breaks and the non-blank bytes are, 64 bytes at a time: bit i of a block's
// masks stands for byte base + i. A break candidate is U+000A-000D or the first byte of a
// two- or three-byte break (0xC2, 0xE2), which the caller confirms; a solid byte is any but
// space and tab (the breaks never fall inside a line). Bytes past the end read as zero.
class LineBlocks {
public:
    LineBlocks(const unsigned char* d, std::size_t n, bool avx2) : d_(d), n_(n), avx2_(avx2) {}

    // First break candidate at or after `from`, or the end.
    std::size_t nextBreak(std::size_t from) {
        while (from < n_) {
            const Block& b = at(from);
            if (std::uint64_t m = b.breaks >> (from - b.base)) return from + static_cast<std::size_t>(__builtin_ctzll(m));
            from = b.base + 64;
        }
        return n_;
    }
    // First solid byte in [from, limit), or limit.
    std::size_t nextSolid(std::size_t from, std::size_t limit) {
        while (from < limit) {
            const Block& b = at(from);
            if (std::uint64_t m = b.solid >> (from - b.base)) return std::min(limit, from + static_cast<std::size_t>(__builtin_ctzll(m)));
            from = b.base + 64;
        }
        return limit;
    }
    // One past the last solid byte in [s, e), where the byte at s is solid.
    std::size_t endOfSolid(std::size_t s, std::size_t e) {
        while (e > s) {
            const Block& b = at(e - 1);
            std::size_t keep = e - b.base;
            std::uint64_t m = keep >= 64 ? b.solid : b.solid & ((std::uint64_t{1} << keep) - 1);
            if (m) return b.base + 64 - static_cast<std::size_t>(__builtin_clzll(m));
            e = b.base;
        }
        return s + 1;
    }

private:
    struct Block {
        std::size_t base = SIZE_MAX;
        std::uint64_t breaks = 0, solid = 0;
    };

    // The block holding byte i; the last two blocks read are kept, which covers a line that
    // crosses into the next block and the look back from its end.
    const Block& at(std::size_t i) {
        std::size_t base = i & ~std::size_t{63};
        Block& b = kept_[(base >> 6) & 1];
        if (b.base != base) fill(b, base);
        return b;
    }

    void fill(Block& b, std::size_t base) {
        const unsigned char* p = d_ + base;
        alignas(16) unsigned char tail[64];
        if (n_ - base < 64) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, p, n_ - base);
            p = tail;
        }
        std::uint64_t breaks = 0, blank = 0;
#if defined(__x86_64__) && defined(__GNUC__)
        if (avx2_) {
            lineMasksAvx2(p, breaks, blank);
            b.base = base;
            b.breaks = breaks;
            b.solid = ~blank;
            return;
        }
#endif
#if defined(__SSE2__)
        const __m128i lf = _mm_set1_epi8('\n'), three = _mm_set1_epi8(3);
        const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2)), e2 = _mm_set1_epi8(static_cast<char>(0xE2));
        const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
        for (int k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            __m128i off = _mm_sub_epi8(v, lf);  // U+000A-000D become 0-3
            __m128i brk = _mm_cmpeq_epi8(_mm_min_epu8(off, three), off);
            brk = _mm_or_si128(brk, _mm_or_si128(_mm_cmpeq_epi8(v, c2), _mm_cmpeq_epi8(v, e2)));
            __m128i bl = _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab));
            breaks |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(brk))) << (16 * k);
            blank |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bl))) << (16 * k);
        }
#else
        for (int k = 0; k < 64; ++k) {
            unsigned char c = p[k];
            if ((c >= 0x0A && c <= 0x0D) || c == 0xC2 || c == 0xE2) breaks |= std::uint64_t{1} << k;
            if (c == ' ' || c == '\t') blank |= std::uint64_t{1} << k;
        }
#endif
        b.base = base;
        b.breaks = breaks;
        b.solid = ~blank;
    }

    const unsigned char* d_;
    std::size_t n_;
    bool avx2_;
    Block kept_[2];
};

}  // namespace

// Rewrites `t` in place: the output never runs ahead of the line being read, except for the
// line feed after a last line that had no line break of its own. (So the masks of the bytes
// still to be read stay true while earlier bytes are overwritten.)
void tidyLines(std::string& t) { tidyLines(t, scan::cpuHasAvx2()); }

void tidyLines(std::string& t, bool avx2) {
    std::size_t n = t.size();
    auto* d = reinterpret_cast<unsigned char*>(t.data());
    LineBlocks blocks(d, n, avx2 && scan::cpuHasAvx2());
    std::size_t r = 0, w = 0;
    int blank = 0;
    for (;;) {
        std::size_t e = r, br = 0;
        for (;;) {
            e = blocks.nextBreak(e);
            if (e >= n) break;
            br = d[e] < 0x80 ? 1 : lineBreakCharLength(d + e, d + n);
            if (br) break;
            ++e;
        }
        // Trim: spaces and tabs through the masks, other white space characters through the
        // full test.
        std::size_t s = blocks.nextSolid(r, e), end = e;
        if (s < e) end = blocks.endOfSolid(s, e);
        if (s < end && (d[s] >= 0x80 || d[end - 1] >= 0x80)) {
            std::string_view line = trimUnicodeWhitespace(std::string_view(t).substr(s, end - s));
            s = static_cast<std::size_t>(line.data() - t.data());
            end = s + line.size();
        }
        if (s == end || s >= e) {
            ++blank;
        } else {
            std::size_t len = end - s;
            if (blank == 1) {
                d[w++] = '\n';
            } else if (blank >= 2) {
                d[w++] = '\n';
                d[w++] = '\n';
            }
            if (w != s) std::memmove(d + w, d + s, len);
            w += len;
            if (w < n) {
                d[w] = '\n';
            } else {
                t.push_back('\n');  // only after the last line: nothing more is read
                d = reinterpret_cast<unsigned char*>(t.data());
            }
            ++w;
            blank = 0;
        }
        if (e >= n) break;
        r = e + br;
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
