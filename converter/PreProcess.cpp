// Markdown pre-processing: the tag substitutions that put Markdown markers and line breaks
// around the tags carrying them, then the link pass that writes a Markdown link or image in
// front of every anchor, frame and image tag.
#include "converter/ByteScan.h"
#include "converter/ParserInternal.h"
#include "platform/Encoding.h"
#include "platform/Log.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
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

// The "<" of the page by blocks of 64 bytes, a window of blocks at a time: bit t of a block's
// word is set when byte 64 * block + t is a "<". The last block is read from a copy padded
// with zeros, so no byte past the page is read.
class OpenMasks {
public:
    static constexpr std::size_t kWindowBlocks = 32;

    OpenMasks(const unsigned char* d, std::size_t n) : d_(d), n_(n), avx2_(scan::cpuHasAvx2()) {}

    // Fills the window starting at byte `base` (a multiple of 64 below the page's size) and
    // returns how many blocks it holds.
    std::size_t fill(std::size_t base) {
        const std::size_t want = std::min(kWindowBlocks, (n_ - base + 63) / 64);
        const std::size_t whole = std::min(want, (n_ - base) / 64);
#if defined(__x86_64__) && defined(__GNUC__)
        if (avx2_) {
            fillAvx2(base, whole);
        } else
#endif
        {
            for (std::size_t k = 0; k < whole; ++k) masks_[k] = scan::byteMask64(d_ + base + 64 * k, '<');
        }
        if (whole < want) {
            const std::size_t at = base + 64 * whole;
            unsigned char tail[64] = {};
            std::memcpy(tail, d_ + at, n_ - at);
            masks_[whole] = scan::byteMask64(tail, '<');
        }
        return want;
    }
    std::uint64_t operator[](std::size_t k) const { return masks_[k]; }

private:
#if defined(__x86_64__) && defined(__GNUC__)
    __attribute__((target("avx2"))) void fillAvx2(std::size_t base, std::size_t whole) {
        const __m256i lt = _mm256_set1_epi8('<');
        for (std::size_t k = 0; k < whole; ++k) {
            const unsigned char* p = d_ + base + 64 * k;
            __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lt)));
            auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lt)));
            masks_[k] = static_cast<std::uint64_t>(hi) << 32 | lo;
        }
    }
#endif

    const unsigned char* d_;
    std::size_t n_;
    bool avx2_;
    std::uint64_t masks_[kWindowBlocks] = {};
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

std::string applyTagSubstitutions(std::string_view in) {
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
    OpenMasks masks(u, n);
    for (std::size_t base = 0; base < n; base += 64 * OpenMasks::kWindowBlocks) {
        const std::size_t blocks = masks.fill(base);
        for (std::size_t b = 0; b < blocks; ++b) {
            for (std::uint64_t m = masks[b]; m != 0; m &= m - 1) {
                const std::size_t j = base + 64 * b + static_cast<std::size_t>(__builtin_ctzll(m));
                if (j + 1 >= n || !index.possible[u[j + 1]]) continue;
                const SubstitutionIndex::Bucket* candidates = &index.shortOnes;
                if (j + 2 < n) {
                    std::uint8_t bucket = index.bucketOf[asciiLower(u[j + 1]) * 256u + asciiLower(u[j + 2])];
                    if (!bucket) continue;
                    candidates = &index.buckets[bucket - 1u];
                }
                const int k = rowAt(index, *candidates, u + j, n - j);
                if (k < 0) continue;
                const Substitution& s = kSubstitutions[static_cast<std::size_t>(k)];
                buffers::reserveForRest(out, j - copied + s.replacement.size(), copied, n, nextCheck, eighthMore);
                out.append(d + copied, j - copied);
                out.append(s.replacement);
                copied = j + s.search.size();
            }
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
    // Pages repeat their addresses: the first distinct ones are resolved once each.
    std::unordered_map<std::string, std::optional<std::string>> targets;
    std::optional<std::string> uncached;
    std::string markdown;
    // The markers hold no bracket, angle bracket, ampersand, semicolon or white space, so the
    // text extraction keeps or drops each of them whole and changes nothing else for them.
    auto appendTarget = [this](std::string& out, const std::string& target, bool image) {
        if (targetMarker_.empty()) {
            out.append(target);
            return;
        }
        out.append(targetMarker_).append(image ? "i" : "l").append(target).append(targetMarker_).append("e");
    };
    while (auto address = getNextHref(true, false)) {
        const std::optional<std::string>* targetSlot;
        // Most addresses are their own target: no lookup, no copy.
        if (linkTargetIsTheAddress(*address)) {
            targetSlot = &address;
        } else if (auto found = targets.find(*address); found != targets.end()) {
            targetSlot = &found->second;
        } else if (targets.size() < limits::kRememberedTargets) {
            targetSlot = &targets.emplace(*address, linkTargetForAddress(*address)).first->second;
        } else {
            uncached = linkTargetForAddress(*address);
            targetSlot = &uncached;
        }
        const std::optional<std::string>& target = *targetSlot;
        if (!target) continue;
        markdown.clear();
        if (getlastWasImg()) {
            if (!imagesAsMarkdown) continue;
            std::string text = getLinkText().value_or(std::string());
            markdown.append(" ![").append(text).append("](");
            appendTarget(markdown, *target, true);
            markdown.append(")");
        } else {
            std::string text = getLinkText().value_or(std::string());
            if (linksAsMarkdown) {
                markdown.append(" [").append(text).append("](");
                appendTarget(markdown, *target, false);
                markdown.append(")");
            } else {
                markdown.append(" ").append(text).append(" ");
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
