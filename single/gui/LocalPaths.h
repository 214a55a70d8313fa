// Address normalisation as the desktop window applies it: the shared rules, and besides the
// three folder prefixes they know, the folders where Linux keeps the user's files, so that a
// typed or dropped "/home/me/page.html" loads the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace single::gui {

// "/home/", "/media/", "/mnt/", "/run/media/", "/tmp/" and `homeFolder` + "/" (when not empty).
std::vector<std::string> localFolderPrefixes(std::string_view homeFolder);

// As single::normalizeAddress, with rule 4 (a local file address) also taken for a text that
// begins with one of localFolderPrefixes(homeFolder), or that is the absolute path of a file
// that exists. The rules before it (short texts, "://") still come first.
std::optional<std::string> normalizeAddressOnDesktop(std::string_view text, std::string_view homeFolder);

}  // namespace single::gui
