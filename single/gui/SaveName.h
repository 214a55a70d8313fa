// The names the window's Save proposes and keeps. Pure functions, so tests call them directly.
#pragma once

#include <string>
#include <string_view>

namespace single::gui {

// The file name Save proposes for a page's Markdown: its first heading's text, else the base
// name of the address it came from (as `tolvex convert -d` names the file), else "page"; with
// `extension` after a ".". Characters a file name cannot hold become "_", and the name is cut to
// a length that shows in a dialog.
std::string suggestedFileName(std::string_view markdown, std::string_view address, std::string_view extension);

// The path Save writes: `path` as chosen when it ends in `extension` or in one of the usual
// Markdown extensions (.md, .markdown, .mdown), else with "." + extension added.
std::string withMarkdownExtension(const std::string& path, std::string_view extension);

}  // namespace single::gui
