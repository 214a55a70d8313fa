// The settings store: registered defaults beneath stored values, with a run-scoped
// override layer on top that is never persisted. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using StringList = std::vector<std::string>;

// One stored value. Integers are kept as 64-bit; `float` is the 32-bit real the
// request-rate rule stores, `double` the 64-bit real of the defaults table.
using Value = std::variant<bool, std::int64_t, float, double, std::string, StringList>;

using DefaultsTable = std::vector<std::pair<std::string, Value>>;

class Settings {
public:
    // A store persisted in `file` (created on first write). An unreadable or damaged file
    // is renamed with a ".corrupt" suffix and the store starts empty.
    explicit Settings(std::filesystem::path file);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // The process-wide store, in $XDG_CONFIG_HOME/Tolvex/settings.json
    // (default ~/.config/Tolvex/settings.json), opened on first use.
    static Settings& standard();
    static std::filesystem::path standardFilePath();

    void registerDefaults(const DefaultsTable& table);

    // Override layer > stored value > registered default > nothing.
    std::optional<Value> objectForKey(std::string_view key) const;
    bool hasStoredValue(std::string_view key) const;

    // Typed reads with the platform's conversions: nothing reads NO / 0 / "" / {};
    // numbers convert between kinds; strings "YES"/"true" read YES and numeric strings their number.
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    std::int32_t intValue(std::string_view key) const;  // the object read as a 32-bit integer
    double doubleForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;  // strings and numbers
    std::string stringValue(std::string_view key) const;                  // "" when absent
    StringList stringArrayForKey(std::string_view key) const;

    // Writes take effect at once and are persisted atomically.
    void setObject(const Value& value, std::string_view key);
    void setBool(bool value, std::string_view key) { setObject(Value{value}, key); }
    void setInteger(std::int64_t value, std::string_view key) { setObject(Value{value}, key); }
    void setDouble(double value, std::string_view key) { setObject(Value{value}, key); }
    void setFloat(float value, std::string_view key) { setObject(Value{value}, key); }
    void setString(std::string value, std::string_view key) { setObject(Value{std::move(value)}, key); }
    void removeObjectForKey(std::string_view key);

    // Run-scoped layer: read before everything else, never written to disk.
    void setOverride(std::string_view key, const Value& value);
    void clearOverrides();

    // Re-reads the file (for a store replaced by another process).
    void reload();

    const std::filesystem::path& file() const { return file_; }

private:
    using Map = std::map<std::string, Value, std::less<>>;
    void loadLocked();
    bool persistLocked();
    std::optional<Map> readFileLocked(bool* damaged) const;
    void noteFileStateLocked();
    bool fileChangedOnDiskLocked() const;

    std::filesystem::path file_;
    mutable std::shared_mutex mutex_;
    Map overrides_;
    Map stored_;
    Map defaults_;
    // What this process wrote (nothing = removed): kept over values another process stored
    // when the file changed on disk in between.
    std::map<std::string, std::optional<Value>, std::less<>> changed_;
    struct FileState { long long inode = -1, size = -1, mtimeNs = -1; } seen_;
};

// Parses a command-line text into a value of the same kind as `like` (booleans accept
// 1/0, YES/NO, true/false); with no `like`, guesses from the text.
std::optional<Value> parseValueText(std::string_view text, const std::optional<Value>& like);

}  // namespace platform
