// Markdown pre-processing: the tag substitutions that put Markdown markers and line breaks
// around the tags carrying them, then the link pass that writes a Markdown link or image in
// front of every anchor, frame and image tag.
#include "converter/ByteScan.h"
#include "converter/ParserInternal.h"
#include "platform/Encoding.h"
#include "platform/Log.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace converter {

namespace {

struct Substitution {
    std::string_view search;  // lower case; compared without regard to ASCII letter case
    std::string_view replacement;
};

#define RULE_LINE "------------------------------"
// Applied in this order, each to the whole text. Every search text starts with "<" and holds
// no other "<", and no two of them match at the same place, so applying them all in one pass
// over the text gives the same result as applying them one after another.
constexpr std::array<Substitution, 28> kSubstitutions = {{
    {"<p", "\n\n<p"},
    {"<div", "\n\n<div"},
    {"<br>", "\n"},
    {"<br />", "\n"},
    {"</li>", "</li>\n"},
    {"<em>", "*<em>"},
    {"</em>", "</em>*"},
    {"<strong>", "**<strong>"},
    {"</strong>", "</strong>**"},
    {"<h1", "\n#<h1"},
    {"<h2", "\n##<h2"},
    {"<h3", "\n###<h3"},
    {"<h4", "\n####<h4"},
    {"<h5", "\n#####<h5"},
    {"<h6", "\n######<h6"},
    {"<h7", "\n#######<h7"},
    {"</h1", "\n</h1"},
    {"</h2", "\n</h2"},
    {"</h3", "\n</h3"},
    {"</h4", "\n</h4"},
    {"</h5", "\n</h5"},
    {"</h6", "\n</h6"},
    {"</h7", "\n</h7"},
    {"<hr", "\n" RULE_LINE "\n<hr"},
    {"<blockquote", "\n" RULE_LINE "\n<blockquote"},
    {"</blockquote", "\n" RULE_LINE "\n</blockquote"},
    {"</td>", "\t"},
    {"</tr>", "\n"},
}};
#undef RULE_LINE

// The substitutions that can match at a "<", by the two (lower-cased) bytes after it; a
// search text of two bytes ("<p") is listed under every third byte, and separately for a "<"
// two bytes before the end.
struct SubstitutionIndex {
    static constexpr std::size_t kMostInBucket = 8;
    struct Bucket {
        std::uint8_t count = 0;
        std::uint8_t rows[kMostInBucket] = {};
    };
    // A search text as sixteen bytes to compare with the sixteen at a "<": a byte of the page
    // OR-ed with `fold` equals `pattern` at every position of the text. The fold is 0x20 at
    // the letters only (the lower case letter is then met by itself and its upper case form
    // alone) and 0 elsewhere (an exact comparison).
    struct Packed {
        alignas(16) unsigned char pattern[16] = {};
        alignas(16) unsigned char fold[16] = {};
        unsigned lengthMask = 0;
    };
    std::array<std::uint8_t, 65536> bucketOf{};  // 0: none, else bucket + 1
    std::vector<Bucket> buckets;
    std::array<bool, 256> possible{};            // any byte, either case, that can follow "<"
    Bucket shortOnes;                            // search texts of two bytes
    // bucketOf by the bytes after "<" as they are: bucketAt[rowOf[second] * 256 + third], row
    // 0 (a second byte no search text has) all none.
    std::array<std::uint8_t, 256> rowOf{};
    std::vector<std::uint8_t> bucketAt;
    std::array<Packed, kSubstitutions.size()> packed{};
    SubstitutionIndex() {
        auto push = [](Bucket& b, std::size_t k) {
            if (b.count == kMostInBucket) std::abort();  // the table outgrew the bucket
            b.rows[b.count++] = static_cast<std::uint8_t>(k);
        };
        auto add = [&](std::size_t key, std::size_t k) {
            if (!bucketOf[key]) {
                buckets.emplace_back();
                bucketOf[key] = static_cast<std::uint8_t>(buckets.size());
            }
            push(buckets[bucketOf[key] - 1u], k);
        };
        for (std::size_t k = 0; k < kSubstitutions.size(); ++k) {
            std::string_view search = kSubstitutions[k].search;
            if (search.size() > 16) std::abort();  // compared as sixteen bytes at most
            for (std::size_t i = 0; i < search.size(); ++i) {
                auto c = static_cast<unsigned char>(search[i]);
                packed[k].pattern[i] = c;
                packed[k].fold[i] = c >= 'a' && c <= 'z' ? 0x20 : 0;
            }
            packed[k].lengthMask = (1u << search.size()) - 1u;
            auto second = static_cast<unsigned char>(search[1]);
            possible[second] = true;
            if (second >= 'a' && second <= 'z') possible[second - 32] = true;
            if (search.size() == 2) {
                push(shortOnes, k);
                for (int third = 0; third < 256; ++third) add(second * 256u + asciiLower(static_cast<unsigned char>(third)), k);
            } else {
                add(second * 256u + static_cast<unsigned char>(search[2]), k);
            }
        }
        std::size_t rows = 1;
        for (int c = 0; c < 256; ++c) {
            auto lower = asciiLower(static_cast<unsigned char>(c));
            if (!possible[c] || lower != c) continue;
            rowOf[c] = static_cast<std::uint8_t>(rows);
            rowOf[c >= 'a' && c <= 'z' ? c - 32 : c] = static_cast<std::uint8_t>(rows);
            ++rows;
        }
        bucketAt.assign(rows * 256, 0);
        for (int c = 0; c < 256; ++c) {
            if (!rowOf[c]) continue;
            for (int third = 0; third < 256; ++third) {
                bucketAt[rowOf[c] * 256u + third] = bucketOf[asciiLower(static_cast<unsigned char>(c)) * 256u +
                                                             asciiLower(static_cast<unsigned char>(third))];
            }
        }
    }
};
const SubstitutionIndex& substitutionIndex() {
    static const SubstitutionIndex index;
    return index;
}

bool matchesAt(const char* p, std::size_t avail, std::string_view lowerSearch) {
    if (avail < lowerSearch.size()) return false;
    for (std::size_t i = 0; i < lowerSearch.size(); ++i) {
        if (asciiLower(static_cast<unsigned char>(p[i])) != static_cast<unsigned char>(lowerSearch[i])) return false;
    }
    return true;
}

// The "<" of the page, a window of 2048 bytes at a time, as their offsets in the window in
// page order. The last block is read from a copy padded with zeros, so no byte past the page
// is read.
class OpenPositions {
public:
    static constexpr std::size_t kWindowBytes = 2048;

    OpenPositions(const unsigned char* d, std::size_t n, bool widest) : d_(d), n_(n), avx2_(widest && scan::cpuHasAvx2()) {}

    // Collects the "<" of the window starting at byte `base` (a multiple of kWindowBytes below
    // the page's size) and returns how many there are.
    std::size_t fill(std::size_t base) {
        const std::size_t bytes = std::min(kWindowBytes, n_ - base);
        const std::size_t whole = bytes / 64;
        std::size_t count;
#if defined(__x86_64__) && defined(__GNUC__)
        if (avx2_) {
            count = fillAvx2(d_ + base, whole);
        } else
#endif
        {
            count = 0;
            for (std::size_t k = 0; k < whole; ++k) count = add(count, 64 * k, scan::byteMask64(d_ + base + 64 * k, '<'));
        }
        if (whole * 64 < bytes) {
            unsigned char tail[64] = {};
            std::memcpy(tail, d_ + base + whole * 64, bytes - whole * 64);
            count = add(count, 64 * whole, scan::byteMask64(tail, '<'));
        }
        return count;
    }
    std::uint32_t operator[](std::size_t i) const { return at_[i]; }

private:
    // Appends the offsets of the bits of `mask` (a block at window offset `block`). The first
    // two are written whatever the count (most blocks hold no more), so such a block costs no
    // branch on it; the entries past the count are written over by the next block.
    std::size_t add(std::size_t count, std::size_t block, std::uint64_t mask) {
        const auto bits = static_cast<std::size_t>(std::popcount(mask));
        std::uint32_t* out = at_ + count;
        const auto first = static_cast<std::uint32_t>(block);
        for (int k = 0; k < 2; ++k) {
            out[k] = first + static_cast<std::uint32_t>(std::countr_zero(mask));
            mask &= mask - 1;
        }
        for (std::size_t k = 2; k < bits; ++k) {
            out[k] = first + static_cast<std::uint32_t>(std::countr_zero(mask));
            mask &= mask - 1;
        }
        return count + bits;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    __attribute__((target("avx2,bmi,popcnt"))) std::size_t fillAvx2(const unsigned char* p, std::size_t whole) {
        const __m256i lt = _mm256_set1_epi8('<');
        std::size_t count = 0;
        for (std::size_t k = 0; k < whole; ++k, p += 64) {
            __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lt)));
            auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lt)));
            count = add(count, 64 * k, static_cast<std::uint64_t>(hi) << 32 | lo);
        }
        return count;
    }
#endif

    const unsigned char* d_;
    std::size_t n_;
    bool avx2_;
    // One entry per byte at most, and room for the two written past the last.
    std::uint32_t at_[kWindowBytes + 2] = {};
};

// The first row of `bucket` whose search text is at the "<" at p[0], or -1. `avail` bytes
// are readable from p; with sixteen or more they are compared at once.
inline int rowAt(const SubstitutionIndex& index, const SubstitutionIndex::Bucket& bucket, const unsigned char* p,
                 std::size_t avail) {
#if defined(__SSE2__)
    if (avail >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        for (std::uint8_t r = 0; r < bucket.count; ++r) {
            const SubstitutionIndex::Packed& s = index.packed[bucket.rows[r]];
            __m128i folded = _mm_or_si128(v, _mm_load_si128(reinterpret_cast<const __m128i*>(s.fold)));
            __m128i same = _mm_cmpeq_epi8(folded, _mm_load_si128(reinterpret_cast<const __m128i*>(s.pattern)));
            auto hits = static_cast<unsigned>(_mm_movemask_epi8(same));
            if ((hits & s.lengthMask) == s.lengthMask) return bucket.rows[r];
        }
        return -1;
    }
#endif
    for (std::uint8_t r = 0; r < bucket.count; ++r) {
        if (matchesAt(reinterpret_cast<const char*>(p), avail, kSubstitutions[bucket.rows[r]].search)) {
            return bucket.rows[r];
        }
    }
    return -1;
}

}  // namespace

std::string applyTagSubstitutions(std::string_view in, bool vectorWidest) {
    const auto& index = substitutionIndex();
    // A small page gets room for an eighth more at once; a large one is sized for its whole
    // output (an eighth more at least) once its first part has shown how much it grows, so it
    // moves only that part.
    const std::size_t eighthMore = in.size() + in.size() / 8 + 64;
    std::size_t nextCheck = buffers::firstCheck(in.size(), buffers::kPlannedSubstitutionBytes);
    std::string out = buffers::withCapacity(in.size() < buffers::kPlannedSubstitutionBytes ? eighthMore
                                                                                           : 2 * buffers::kGrowthSample);
    const char* d = in.data();
    const auto* u = reinterpret_cast<const unsigned char*>(d);
    const std::size_t n = in.size();
    std::size_t copied = 0;  // bytes before this are in `out`
    // Every "<" in page order. A search text holds no "<" but its first byte, so the next "<"
    // after a match is never inside the bytes the match replaced.
    auto substitute = [&](std::size_t j, int k) {
        const Substitution& s = kSubstitutions[static_cast<std::size_t>(k)];
        buffers::reserveForRest(out, j - copied + s.replacement.size(), copied, n, nextCheck, eighthMore);
        out.append(d + copied, j - copied);
        out.append(s.replacement);
        copied = j + s.search.size();
    };
    OpenPositions opens(u, n, vectorWidest);
    // The "<" with sixteen bytes from them on whose next two bytes can begin a search text,
    // with their bucket (+ 1), taken without a branch on each.
    std::uint32_t candidates[OpenPositions::kWindowBytes];
    std::uint8_t candidateBuckets[OpenPositions::kWindowBytes];
    for (std::size_t base = 0; base < n; base += OpenPositions::kWindowBytes) {
        const std::size_t count = opens.fill(base);
        std::size_t i = 0, found = 0;
        for (; i < count; ++i) {
            const std::size_t j = base + opens[i];
            if (n - j < 16) break;
            const std::uint8_t bucket = index.bucketAt[index.rowOf[u[j + 1]] * 256u + u[j + 2]];
            candidates[found] = opens[i];
            candidateBuckets[found] = bucket;
            found += bucket != 0;
        }
        for (std::size_t c = 0; c < found; ++c) {
            const std::size_t j = base + candidates[c];
            const int k = rowAt(index, index.buckets[candidateBuckets[c] - 1u], u + j, 16);
            if (k >= 0) substitute(j, k);
        }
        // The last "<" of the page, with fewer than sixteen bytes after them.
        for (; i < count; ++i) {
            const std::size_t j = base + opens[i];
            if (j + 1 >= n || !index.possible[u[j + 1]]) continue;
            const SubstitutionIndex::Bucket* bucket = &index.shortOnes;
            if (j + 2 < n) {
                std::uint8_t b = index.bucketOf[asciiLower(u[j + 1]) * 256u + asciiLower(u[j + 2])];
                if (!b) continue;
                bucket = &index.buckets[b - 1u];
            }
            const int k = rowAt(index, *bucket, u + j, n - j);
            if (k >= 0) substitute(j, k);
        }
    }
    out.append(d + copied, n - copied);
    return out;
}

void CorvMarkdownParser::preProcessForMarkdown() {
    // 1-3: the substitutions, on the page as text, written back in the page's encoding.
    bool rewritten = false;
    if (hasData_) {
        std::string_view page = buf_->flatten();
        std::optional<std::string> text;
        bool fastPath = false;
        // The bytes are known to be valid when the caller has said so or no rewrite has
        // happened since; UTF-8 text is the bytes themselves (without a leading byte-order
        // mark).
        if (useEncoding == platform::enc::UTF8 && (validUTF8_ || validUTF8(page))) {
            fastPath = true;
            if (page.substr(0, 3) == "\xEF\xBB\xBF") page.remove_prefix(3);
        } else if (useEncoding == platform::enc::ISOLatin1 ||
                   (useEncoding == platform::enc::ASCII && isAllASCII(page))) {
            fastPath = true;  // the search and replacement texts are ASCII, which these bytes are
        } else {
            text = platform::decode(page, useEncoding);
            if (!text && platform::isKnownEncoding(useEncoding)) {
                platform::Log("page bytes are not valid %@; invalid sequences replaced by U+FFFD",
                              platform::charsetNameForEncoding(useEncoding));
                text = platform::decodeLossy(page, useEncoding);
            }
            if (!text) platform::Log("cannot decode page: unknown text encoding %i", useEncoding);
        }
        if (fastPath) {
            std::string substituted = applyTagSubstitutions(page);
            buf_->assign(std::move(substituted));
            bufferReplaced();
            // Valid UTF-8 with ASCII put in front of and behind tags stays valid.
            validUTF8_ = useEncoding == platform::enc::UTF8;
            rewritten = true;
        } else if (text) {
            std::string substituted = applyTagSubstitutions(*text);
            std::string().swap(*text);
            auto encoded = encodeWithReferences(substituted, useEncoding);
            if (encoded) {
                buf_->assign(std::move(*encoded));
                bufferReplaced();
                rewritten = true;
            }
        }
    }
    if (!rewritten) {
        buf_->assign(std::string());
        bufferReplaced();
        hasData_ = false;
    }
    l = buf_->size();

    // 4-5: the link pass.
    reset();
    const bool linksAsMarkdown = options_.includeLinksInMarkdown;
    const bool imagesAsMarkdown = options_.includeImagesInMarkdown;
    LinkTargets targets(*this);
    using namespace std::string_view_literals;  // the pieces below go in with their lengths
    std::string markdown;
    // The markers hold no bracket, angle bracket, ampersand, semicolon or white space, so the
    // text extraction keeps or drops each of them whole and changes nothing else for them.
    auto appendTarget = [this](std::string& out, const std::string& target, bool image) {
        if (targetMarker_.empty()) {
            out.append(target);
            return;
        }
        out.append(targetMarker_).append(image ? "i"sv : "l"sv).append(target).append(targetMarker_).append("e"sv);
    };
    while (auto address = getNextHref(true, false)) {
        const std::optional<std::string>& target = targets.targetFor(address);
        if (!target) continue;
        markdown.clear();
        if (getlastWasImg()) {
            if (!imagesAsMarkdown) continue;
            std::string text = getLinkText().value_or(std::string());
            markdown.append(" !["sv).append(text).append("]("sv);
            appendTarget(markdown, *target, true);
            markdown += ')';
        } else {
            std::string text = getLinkText().value_or(std::string());
            if (linksAsMarkdown) {
                markdown.append(" ["sv).append(text).append("]("sv);
                appendTarget(markdown, *target, false);
                markdown += ')';
            } else {
                markdown.append(" "sv).append(text).append(" "sv);
            }
        }
        insertIntoData(markdown, lastTagPassed - 2);
    }
    // One contiguous buffer again, so the pre-substitution bytes are let go.
    bufferChanged();
    buf_->flatten();
    l = buf_->size();
}

}  // namespace converter
