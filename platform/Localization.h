// Localised strings by table: "Corvane" (button titles), "Tolvex" (paths), "" the default
// table (help texts). A missing entry yields the key itself.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

std::string localizedString(std::string_view key, std::string_view table = {});

// Adds entries to a table (the help texts register themselves this way).
void addLocalizedStrings(std::string_view table,
                         const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace platform
