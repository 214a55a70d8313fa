// Markdown pre-processing: the tag substitutions that put Markdown markers and line breaks
// around the tags carrying them, then the link pass that writes a Markdown link or image in
// front of every anchor, frame and image tag.
#include "converter/ByteScan.h"
#include "converter/ParserInternal.h"
#include "platform/Encoding.h"
#include "platform/Log.h"

#include <array>
#include <cstring>
#include <vector>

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
    std::array<std::uint8_t, 65536> bucketOf{};  // 0: none, else bucket + 1
    std::vector<std::vector<std::uint8_t>> buckets;
    std::array<bool, 256> possible{};            // any byte, either case, that can follow "<"
    std::vector<std::uint8_t> shortOnes;         // search texts of two bytes
    SubstitutionIndex() {
        auto add = [&](std::size_t key, std::uint8_t k) {
            if (!bucketOf[key]) {
                buckets.emplace_back();
                bucketOf[key] = static_cast<std::uint8_t>(buckets.size());
            }
            buckets[bucketOf[key] - 1u].push_back(k);
        };
        for (std::size_t k = 0; k < kSubstitutions.size(); ++k) {
            std::string_view search = kSubstitutions[k].search;
            auto second = static_cast<unsigned char>(search[1]);
            possible[second] = true;
            if (second >= 'a' && second <= 'z') possible[second - 32] = true;
            if (search.size() == 2) {
                shortOnes.push_back(static_cast<std::uint8_t>(k));
                for (int third = 0; third < 256; ++third) add(second * 256u + asciiLower(static_cast<unsigned char>(third)), static_cast<std::uint8_t>(k));
            } else {
                add(second * 256u + static_cast<unsigned char>(search[2]), static_cast<std::uint8_t>(k));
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
    std::size_t n = in.size();
    std::size_t copied = 0;  // bytes before this are in `out`
    std::size_t i = 0;
    while (i < n) {
        const void* open = std::memchr(d + i, '<', n - i);
        if (!open) break;
        std::size_t j = static_cast<std::size_t>(static_cast<const char*>(open) - d);
        if (j + 1 >= n) break;
        i = j + 1;
        if (!index.possible[u[j + 1]]) continue;
        const std::vector<std::uint8_t>* candidates = &index.shortOnes;
        if (j + 2 < n) {
            std::uint8_t bucket = index.bucketOf[asciiLower(u[j + 1]) * 256u + asciiLower(u[j + 2])];
            if (!bucket) continue;
            candidates = &index.buckets[bucket - 1u];
        }
        for (std::uint8_t k : *candidates) {
            const Substitution& s = kSubstitutions[k];
            if (matchesAt(d + j, n - j, s.search)) {
                buffers::reserveForRest(out, j - copied + s.replacement.size(), copied, n, nextCheck, eighthMore);
                out.append(d + copied, j - copied);
                out.append(s.replacement);
                i = copied = j + s.search.size();
                break;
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
        if (useEncoding == platform::enc::UTF8 && validUTF8(page)) {
            fastPath = true;  // UTF-8 text is the bytes themselves (without a leading byte-order mark)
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
