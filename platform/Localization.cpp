/*
 * Keeps string tables in one process-wide map behind a mutex; lookups fall back to the key, and
 * added entries join the built-in ones.
 */
#include "platform/Localization.h"

#include <map>
#include <mutex>

namespace platform {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// std::less<> lets find() take a string_view without building a string.
struct Tables {
    std::mutex mutex;
    std::map<std::string, Table, std::less<>> tables{
        {"Corvane", {{"Go", "Go"}, {"Pause", "Pause"}, {"Continue", "Continue"}}},
        // Where the archive and other application data live on this platform.
        {"Tolvex", {{"~/Library/Application Support/Tolvex", "~/.local/share/Tolvex"}}},
        {"", {}},
    };
};

Tables& tables() {
    // Built on first use, so it is ready even for calls made during static initialisation.
    static Tables t;
    return t;
}

}  // namespace

std::string localizedString(std::string_view key, std::string_view table) {
    auto& t = tables();
    std::lock_guard lock(t.mutex);
    auto tab = t.tables.find(table);
    if (tab != t.tables.end()) {
        auto it = tab->second.find(key);
        // Copied while the lock is held, so later additions cannot affect the result.
        if (it != tab->second.end()) return it->second;
    }
    return std::string(key);
}

void addLocalizedStrings(std::string_view table,
                         const std::vector<std::pair<std::string, std::string>>& entries) {
    auto& t = tables();
    std::lock_guard lock(t.mutex);
    auto& tab = t.tables[std::string(table)];
    // An existing key gets the new value; a missing table was created above.
    for (const auto& [k, v] : entries) tab[k] = v;
}

}  // namespace platform
