// The text extraction's tag recognisers: small patterns over the bytes of tags, one position
// each, and the automaton over their combined positions. The automaton's tables are made at
// build time by a generator (recogniser_tables_gen) from `buildAutomaton` below, so a process
// does not build them at its first page; the build stays here as the definition of the tables
// and for the test that compares the two. Header-only apart from `automatonTables`, so the
// generator needs nothing else of the converter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace converter::recognisers {

// One element of a recogniser's pattern.
enum class Match : std::uint8_t {
    Exact,       // the byte itself
    Letter,      // byte | 0x20 equals the letter
    Any,         // any byte
    TabOrSpace,  // tab or space
    SpaceOrGt,   // space or ">"
    SlashInTag,  // "/" while inside a tag
};
struct Element {
    Match kind;
    unsigned char c;
};

enum Recogniser : std::uint8_t {
    CommentStart, CommentEnd, ScriptStart, ScriptEnd, StyleStart, StyleEnd, UnorderedList,
    OrderedList, ListItem, AnchorStart, AnchorEnd, NavStart, NavEnd, HeaderStart, HeaderEnd,
    FooterStart, FooterEnd, RecogniserCount
};

struct Pattern {
    Element e[9];
    std::uint8_t length;
    bool blankAfterOpen;  // whitespace right after the opening "<" keeps the position at 1
};

constexpr Element X(unsigned char c) { return {Match::Exact, c}; }
constexpr Element L(unsigned char c) { return {Match::Letter, c}; }
constexpr Element kAny{Match::Any, 0};

constexpr std::array<Pattern, RecogniserCount> kPatterns = {{
    /* CommentStart  */ {{X('<'), X('!'), X('-'), X('-')}, 4, false},
    /* CommentEnd    */ {{X('-'), X('-'), kAny}, 3, false},
    /* ScriptStart   */ {{X('<'), L('s'), L('c'), L('r'), L('i'), L('p'), L('t')}, 7, false},
    /* ScriptEnd     */ {{X('/'), L('s'), L('c'), L('r'), L('i'), L('p'), L('t')}, 7, false},
    /* StyleStart    */ {{X('<'), L('s'), L('t'), L('y'), L('l'), L('e')}, 6, false},
    /* StyleEnd      */ {{{Match::SlashInTag, '/'}, L('s'), L('t'), L('y'), L('l'), L('e')}, 6, false},
    /* UnorderedList */ {{X('<'), L('u'), L('l')}, 3, false},
    /* OrderedList   */ {{X('<'), L('o'), L('l')}, 3, false},
    /* ListItem      */ {{X('<'), L('l'), L('i'), kAny}, 4, false},
    /* AnchorStart   */ {{X('<'), L('a'), {Match::TabOrSpace, 0}}, 3, false},
    /* AnchorEnd     */ {{X('<'), X('/'), L('a'), {Match::SpaceOrGt, 0}}, 4, false},
    /* NavStart      */ {{X('<'), L('n'), L('a'), L('v'), kAny}, 5, true},
    /* NavEnd        */ {{X('<'), X('/'), L('n'), L('a'), L('v'), kAny}, 6, true},
    /* HeaderStart   */ {{X('<'), L('h'), L('e'), L('a'), L('d'), L('e'), L('r'), kAny}, 8, true},
    /* HeaderEnd     */ {{X('<'), X('/'), L('h'), L('e'), L('a'), L('d'), L('e'), L('r'), kAny}, 9, true},
    /* FooterStart   */ {{X('<'), L('f'), L('o'), L('o'), L('t'), L('e'), L('r'), kAny}, 8, true},
    /* FooterEnd     */ {{X('<'), X('/'), L('f'), L('o'), L('o'), L('t'), L('e'), L('r'), kAny}, 9, true},
}};

// Tab, line feed, vertical tab, form feed, carriage return, space (the extraction's white space).
inline bool whitespace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
inline bool letter(unsigned char c, char lower) { return (c | 0x20) == static_cast<unsigned char>(lower); }

// Which recognisers run: the navigation rows only under "parserContentIgnoreNav", the header
// and footer rows only under "parserContentIgnoreHeader".
inline bool rowRuns(int r, bool ignoreNav, bool ignoreHeader) {
    if (r == NavStart || r == NavEnd) return ignoreNav;
    if (r >= HeaderStart) return ignoreHeader;
    return true;
}

using Positions = std::array<std::uint8_t, RecogniserCount>;

// The comment-end recogniser's position right after a "<!--" that opened a comment: the
// opening's own "--" ends the comment if ">" follows at once ("<!-->"); any other byte starts
// the search for the end afresh (so "<!---->" ends at its ">", and "<!--->" does not).
constexpr std::uint8_t kAfterOpening = 0x80;

inline bool elementMatches(const Element& e, unsigned char b, bool inTag) {
    switch (e.kind) {
    case Match::Exact: return b == e.c;
    case Match::Letter: return (b | 0x20) == e.c;
    case Match::Any: return true;
    case Match::TabOrSpace: return b == '\t' || b == ' ';
    case Match::SpaceOrGt: return b == ' ' || b == '>';
    case Match::SlashInTag: return b == '/' && inTag;
    }
    return false;
}

// Moves every running recogniser on by one tag byte; returns the rows completed, one bit each.
inline std::uint32_t stepPositions(Positions& pos, unsigned char b, bool inTag, bool ignoreNav, bool ignoreHeader) {
    std::uint32_t completed = 0;
    for (int r = 0; r < RecogniserCount; ++r) {
        if (!rowRuns(r, ignoreNav, ignoreHeader)) continue;
        const Pattern& p = kPatterns[static_cast<std::size_t>(r)];
        std::uint8_t& at = pos[static_cast<std::size_t>(r)];
        if (at == kAfterOpening) {
            if (b == '>') {
                at = 0;
                completed |= 1u << r;
            } else {
                at = elementMatches(p.e[0], b, inTag) ? 1 : 0;
            }
        } else if (at == 0) {
            if (elementMatches(p.e[0], b, inTag)) at = 1;
        } else if (elementMatches(p.e[at], b, inTag)) {
            if (++at == p.length) {
                at = 0;
                completed |= 1u << r;
            }
        } else if (!(p.blankAfterOpen && at == 1 && whitespace(b))) {
            at = 0;
        }
    }
    return completed;
}

// The rows whose completion on byte b can have an effect: the comment end only on ">", a list
// item not on "n" (which makes it "<lin..."), the navigation, header and footer rows only on
// ">" or white space. The others act on any byte.
inline std::uint32_t rowsActingOn(unsigned char b) {
    std::uint32_t rows = (1u << RecogniserCount) - 1;
    if (b != '>') rows &= ~(1u << CommentEnd);
    if (letter(b, 'n')) rows &= ~(1u << ListItem);
    if (b != '>' && !whitespace(b)) {
        for (int r : {NavStart, NavEnd, HeaderStart, HeaderEnd, FooterStart, FooterEnd}) rows &= ~(1u << r);
    }
    return rows;
}

// After a "<!--" that opens a comment (one outside a comment changes nothing).
inline void afterCommentOpening(Positions& pos) { pos[CommentEnd] = kAfterOpening; }

// The marks of a transition in `next`.
constexpr std::uint16_t kCompletes = 0x8000;  // the transition completes rows
constexpr std::uint16_t kAngle = 0x4000;      // the byte is "<" or ">" (which the cursor acts on too)
constexpr std::uint16_t kState = 0x3FFF;
// No entry in the pair table.
constexpr std::uint16_t kNoPair = 0xFFFF;

// All recognisers together as one automaton over their combined positions, for one
// combination of the two settings that switch rows on. Only tag bytes drive it, and a "/" tag
// byte is always inside a tag, so its transitions depend on the byte alone. State 0 is "every
// recogniser idle".
struct Automaton {
    std::vector<std::uint16_t> next;       // [state * 256 + byte]: the next state and its marks
    std::vector<std::uint32_t> completed;  // rows completed on that transition
    std::vector<std::uint16_t> opened;     // [state]: the state after afterCommentOpening
    // The state after a "<" read while every recogniser is idle, and from it two tag bytes at
    // once: pair[first * 256 + second] is the state after both, or kNoPair when either byte
    // completes a row or is "<" or ">" (those take the single steps).
    std::uint16_t opening = 0;
    std::vector<std::uint16_t> pair;
};

// The straightforward build: every reachable combination of positions, every byte.
inline Automaton buildAutomaton(bool ignoreNav, bool ignoreHeader) {
    Automaton a;
    std::vector<Positions> states{Positions{}};
    std::map<Positions, std::uint16_t> ids{{Positions{}, 0}};
    auto idOf = [&](const Positions& pos) {
        auto [it, added] = ids.emplace(pos, static_cast<std::uint16_t>(states.size()));
        if (added) states.push_back(pos);
        return it->second;
    };
    for (std::size_t s = 0; s < states.size(); ++s) {
        a.next.resize((s + 1) * 256);
        a.completed.resize((s + 1) * 256);
        a.opened.resize(s + 1);
        Positions variant = states[s];
        afterCommentOpening(variant);
        a.opened[s] = idOf(variant);
        for (int b = 0; b < 256; ++b) {
            Positions pos = states[s];
            // A completion that cannot act on this byte is left out, so the byte stays a
            // plain step of the table.
            std::uint32_t done = stepPositions(pos, static_cast<unsigned char>(b), true, ignoreNav, ignoreHeader) &
                                 rowsActingOn(static_cast<unsigned char>(b));
            std::uint16_t id = idOf(pos);
            if (id > kState) std::abort();  // far more states than the rows can make
            a.next[s * 256 + static_cast<std::size_t>(b)] =
                static_cast<std::uint16_t>(id | (done ? kCompletes : 0) | (b == '<' || b == '>' ? kAngle : 0));
            a.completed[s * 256 + static_cast<std::size_t>(b)] = done;
        }
        // Every row that a ">" moves on completes there, so a ">" that completes nothing
        // leaves every recogniser idle (the text loop relies on it).
        if (!(a.next[s * 256 + '>'] & kCompletes) && (a.next[s * 256 + '>'] & kState) != 0) std::abort();
    }
    constexpr std::uint16_t kFlags = kCompletes | kAngle;
    a.opening = static_cast<std::uint16_t>(a.next['<'] & kState);
    a.pair.assign(65536, kNoPair);
    for (std::size_t first = 0; first < 256; ++first) {
        std::uint16_t t = a.next[a.opening * 256u + first];
        if (t & kFlags) continue;
        for (std::size_t second = 0; second < 256; ++second) {
            std::uint16_t u = a.next[t * 256u + second];
            if (!(u & kFlags)) a.pair[first * 256 + second] = u;
        }
    }
    return a;
}

// The automaton's tables as the build emitted them, for one combination of the settings.
// The rows completed on a transition are kept as an index into the few distinct sets of rows.
struct Tables {
    const std::uint16_t* next;
    const std::uint8_t* completedIndex;  // [state * 256 + byte]
    const std::uint32_t* completedRows;  // [index]
    const std::uint16_t* opened;
    const std::uint16_t* pair;
    std::uint16_t opening;
    std::size_t states;
};
const Tables& automatonTables(bool ignoreNav, bool ignoreHeader);

}  // namespace converter::recognisers
