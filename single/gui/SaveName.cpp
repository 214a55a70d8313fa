/*
 * Builds the file name offered when a page is saved and completes the path that was chosen. A name
 * passes through three stages: heading text is taken from the Markdown, stripped of marks at its
 * ends, then made fit for a file system. An empty result at any stage means "nothing usable",
 * which moves the choice on to the address and finally to a fixed word.
 */
#include "single/gui/SaveName.h"

#include "platform/Url.h"
#include "single/SourceConversion.h"

#include <array>

namespace single::gui {
namespace {

// Long enough for a title, short enough to read in a save dialog.
constexpr std::size_t kMaxSuggestedNameBytes = 80;

std::string trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n#*_`";
    const auto first = s.find_first_not_of(blanks);
    // Text made only of blanks and marks, such as "## **", gives an empty string; past this check
    // the backward search must find a character.
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

// The text of the first ATX heading ("# Title"), without Markdown links around it.
std::string firstHeading(std::string_view markdown) {
    for (std::size_t pos = 0; pos < markdown.size();) {
        std::size_t end = markdown.find('\n', pos);
        if (end == std::string_view::npos) end = markdown.size();
        std::string_view line = markdown.substr(pos, end - pos);
        if (line.starts_with('#')) {
            std::string text = trimmed(line);
            // "[Title](address)" keeps its title.
            if (text.starts_with('[')) {
                // For "[Title](address)" the "](" is at index 6, so five characters from index 1
                // remain: "Title". Anything after the link is dropped too.
                if (auto close = text.find("]("); close != std::string::npos) text = text.substr(1, close - 1);
            }
            // A heading with no text left does not end the search; later lines are still tried.
            if (!text.empty()) return text;
        }
        pos = end + 1;
    }
    return {};
}

std::string safeName(std::string name) {
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) c = '_';
    }
    // Leading dots go so that the name is neither hidden nor "..". A name of only dots and spaces
    // becomes empty, which lets the caller fall back.
    const auto dots = name.find_first_not_of(". ");
    name.erase(0, dots == std::string::npos ? name.size() : dots);
    if (name.size() > kMaxSuggestedNameBytes) {
        // Index 80 exists because the name is longer than 80 bytes. If a two-byte character fills
        // bytes 79 and 80, the cut moves back to 79 and drops it whole.
        std::size_t cut = kMaxSuggestedNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        name.resize(cut);
        while (!name.empty() && name.back() == ' ') name.pop_back();
    }
    return name;
}

}  // namespace

std::string suggestedFileName(std::string_view markdown, std::string_view address, std::string_view extension) {
    std::string name = safeName(firstHeading(markdown));
    if (name.empty() && !address.empty()) {
        Source source;
        source.address = std::string(address);
        name = safeName(outputBaseName(source));
    }
    if (name.empty()) name = "page";
    // The extension is added after the cut, so the full name can be longer than the limit.
    return extension.empty() ? name : name + "." + std::string(extension);
}

std::string withMarkdownExtension(const std::string& path, std::string_view extension) {
    if (extension.empty()) return path;
    const std::string has = platform::path::pathExtension(path);
    constexpr std::array<std::string_view, 3> usual = {"md", "markdown", "mdown"};
    if (has == extension) return path;
    for (std::string_view e : usual) {
        if (has == e) return path;
    }
    // Another extension is kept, not replaced: "notes.txt" with "md" becomes "notes.txt.md".
    return path + "." + std::string(extension);
}

}  // namespace single::gui
