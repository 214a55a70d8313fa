// Reference forms for the converter's one-pass replacements: the same rows applied one after
// another over the whole text, as the rules state them. Tests and the fuzz target compare the
// fast passes against these.
#pragma once

#include <string>
#include <utility>

namespace convtest {

// Applies each (search, replacement) row in turn over the whole text; the search texts are
// lower-case ASCII and match without regard to ASCII letter case.
template <std::size_t N>
std::string replaceRowByRow(std::string s, const std::pair<std::string, std::string> (&rows)[N]) {
    for (const auto& [search, replacement] : rows) {
        std::string folded = s;
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        std::string out;
        std::size_t i = 0;
        for (std::size_t j; (j = folded.find(search, i)) != std::string::npos; i = j + search.size()) {
            out.append(s, i, j - i);
            out += replacement;
        }
        out.append(s, i, std::string::npos);
        s = std::move(out);
    }
    return s;
}

// The tag substitutions of the Markdown pre-processing, row by row.
inline std::string substituteRowByRow(std::string s) {
    static const std::pair<std::string, std::string> rows[] = {
        {"<p", "\n\n<p"}, {"<div", "\n\n<div"}, {"<br>", "\n"}, {"<br />", "\n"}, {"</li>", "</li>\n"},
        {"<em>", "*<em>"}, {"</em>", "</em>*"}, {"<strong>", "**<strong>"}, {"</strong>", "</strong>**"},
        {"<h1", "\n#<h1"}, {"<h2", "\n##<h2"}, {"<h3", "\n###<h3"}, {"<h4", "\n####<h4"},
        {"<h5", "\n#####<h5"}, {"<h6", "\n######<h6"}, {"<h7", "\n#######<h7"}, {"</h1", "\n</h1"},
        {"</h2", "\n</h2"}, {"</h3", "\n</h3"}, {"</h4", "\n</h4"}, {"</h5", "\n</h5"}, {"</h6", "\n</h6"},
        {"</h7", "\n</h7"}, {"<hr", "\n" + std::string(30, '-') + "\n<hr"},
        {"<blockquote", "\n" + std::string(30, '-') + "\n<blockquote"},
        {"</blockquote", "\n" + std::string(30, '-') + "\n</blockquote"}, {"</td>", "\t"}, {"</tr>", "\n"},
    };
    return replaceRowByRow(std::move(s), rows);
}

// The quick entity replacements, row by row.
inline std::string quickRowByRow(std::string s) {
    static const std::pair<std::string, std::string> rows[] = {
        {"&quot;", "\""}, {"&amp;", "&"}, {"&apos;", "'"}, {"&nbsp;", " "}, {"&pound;", "\xC2\xA3"}};
    return replaceRowByRow(std::move(s), rows);
}

}  // namespace convtest
