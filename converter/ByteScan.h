// Bulk byte searches for the hot loops: the first (or last) byte of a small set, sixteen
// bytes at a time where SSE2 is available.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace converter::scan {

// Index of the first byte in p[0, n) equal to one of the `k` (1 to 8) bytes in `set`, or n.
template <int k>
inline std::size_t findFirstOf(const unsigned char* p, std::size_t n, const unsigned char (&set)[k]) {
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i needles[k];
    for (int j = 0; j < k; ++j) needles[j] = _mm_set1_epi8(static_cast<char>(set[j]));
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hit = _mm_cmpeq_epi8(v, needles[0]);
        for (int j = 1; j < k; ++j) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, needles[j]));
        if (int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
        for (int j = 0; j < k; ++j) {
            if (p[i] == set[j]) return i;
        }
    }
    return n;
}

// Index of the last byte in p[0, n) equal to one of the bytes in `set`, or -1.
template <int k>
inline std::ptrdiff_t findLastOf(const unsigned char* p, std::size_t n, const unsigned char (&set)[k]) {
    std::size_t i = n;
#if defined(__SSE2__)
    __m128i needles[k];
    for (int j = 0; j < k; ++j) needles[j] = _mm_set1_epi8(static_cast<char>(set[j]));
    while (i >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 16));
        __m128i hit = _mm_cmpeq_epi8(v, needles[0]);
        for (int j = 1; j < k; ++j) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, needles[j]));
        if (int mask = _mm_movemask_epi8(hit)) {
            return static_cast<std::ptrdiff_t>(i - 16) + (31 - __builtin_clz(static_cast<unsigned>(mask)));
        }
        i -= 16;
    }
#endif
    while (i > 0) {
        --i;
        for (int j = 0; j < k; ++j) {
            if (p[i] == set[j]) return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

// Index of the first byte in p[0, n) at which a tag's idle recognisers can leave their idle
// state: "<", ">", a "-" followed by "-", or a "/" followed by "s", "S" or "/"; n when there is
// none. A "-" or "/" that is the last byte counts (what follows it is not known). A "-" or "/"
// before any other byte moves a recogniser one step that the next byte undoes, so passing over
// both leaves every recogniser as it was.
inline std::size_t findTagStop(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), dash = _mm_set1_epi8('-');
    const __m128i slash = _mm_set1_epi8('/'), s = _mm_set1_epi8('s'), S = _mm_set1_epi8('S');
    for (; i + 17 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(v, dash), _mm_cmpeq_epi8(w, dash)));
        __m128i after = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, s), _mm_cmpeq_epi8(w, S)), _mm_cmpeq_epi8(w, slash));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(v, slash), after));
        if (int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
        const unsigned char c = p[i];
        if (c == '<' || c == '>') return i;
        if (c == '-' || c == '/') {
            if (i + 1 >= n) return i;
            const unsigned char next = p[i + 1];
            if (c == '-' ? next == '-' : (next == 's' || next == 'S' || next == '/')) return i;
        }
    }
    return n;
}

// Index of the first byte in p[0, n) at which the idle detectors of a link text's tags can
// move: "<", ">", a "/" followed by "a", "A" or "/", an "a" or "A" followed by tag white space,
// "a" or "A", an "i" or "I" followed by "m", "M", "i" or "I"; n when there is none. A "/", "a"
// or "i" that is the last byte counts (what follows it is not known). Any other "/", "a" or
// "i" moves one detector a step that the next byte undoes, and that byte then moves the
// detectors as it would alone, so passing over both leaves every detector as it was.
inline std::size_t findLinkTextTagStop(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), slash = _mm_set1_epi8('/');
    const __m128i lowerBit = _mm_set1_epi8(0x20), a = _mm_set1_epi8('a'), ii = _mm_set1_epi8('i'), m = _mm_set1_epi8('m');
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (; i + 17 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const __m128i lv = _mm_or_si128(v, lowerBit), lw = _mm_or_si128(w, lowerBit);
        const __m128i nextA = _mm_cmpeq_epi8(lw, a);
        const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, space), _mm_cmpeq_epi8(w, tab)),
                                           _mm_or_si128(_mm_cmpeq_epi8(w, lf), _mm_cmpeq_epi8(w, cr)));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(v, slash), _mm_or_si128(nextA, _mm_cmpeq_epi8(w, slash))));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(lv, a), _mm_or_si128(nextA, blank)));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(lv, ii), _mm_or_si128(_mm_cmpeq_epi8(lw, m), _mm_cmpeq_epi8(lw, ii))));
        if (int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
        const unsigned char c = p[i];
        if (c == '<' || c == '>') return i;
        const unsigned char lc = c | 0x20;
        if (c == '/' || lc == 'a' || lc == 'i') {
            if (i + 1 >= n) return i;
            const unsigned char next = p[i + 1], ln = next | 0x20;
            if (c == '/' && (ln == 'a' || next == '/')) return i;
            if (lc == 'a' && (ln == 'a' || next == ' ' || next == '\t' || next == '\n' || next == '\r')) return i;
            if (lc == 'i' && (ln == 'm' || ln == 'i')) return i;
        }
    }
    return n;
}

// True when the processor runs AVX2 instructions (for code built for it with a target
// attribute; the SSE2 forms stay the default).
inline bool cpuHasAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

// Length of the leading run of spaces and tabs.
inline std::size_t blankPrefix(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        int blank = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)));
        if (blank != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(~blank & 0xFFFF)));
    }
#endif
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    return i;
}

// Length of the leading run of ASCII bytes.
inline std::size_t asciiPrefix(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (int mask = _mm_movemask_epi8(v)) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

// Index of the first byte in p[0, n) that is `stop`, "<", ">" or below 0x20, or n: the end of
// the run of an attribute value that can be stored as it is.
inline std::size_t valueRunLength(const unsigned char* p, std::size_t n, unsigned char stop) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i term = _mm_set1_epi8(static_cast<char>(stop)), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xE0)), zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, term), _mm_cmpeq_epi8(v, lt));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, gt));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_and_si128(v, high), zero));
        if (int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
        const unsigned char c = p[i];
        if (c == stop || c == '<' || c == '>' || c < 0x20) return i;
    }
    return n;
}

// Bit i set when p[i] == c, for the 64 bytes p[0, 64).
inline std::uint64_t byteMask64(const unsigned char* p, unsigned char c) {
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)))) << (16 * k);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>(p[k] == c) << k;
    return mask;
#endif
}

}  // namespace converter::scan
