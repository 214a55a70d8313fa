/*
 * Keeps settings in layers and answers a lookup from the first one that holds the key: overrides,
 * then stored values, then registered defaults. Only stored values reach the JSON file. Each set
 * or remove is also recorded in changed_, and loadLocked replays that record over what it reads,
 * so this process's changes survive a file that another process has rewritten. Helpers ending in
 * Locked expect the caller to hold mutex_; lookups take it shared, and methods that change state
 * take it exclusively.
 */
#include "platform/Settings.h"

#include "platform/Files.h"
#include "platform/Log.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace platform {
namespace {

using nlohmann::json;

json toJson(const Value& v) {
    return std::visit(
        [](const auto& x) -> json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, float>) {
                return json{{"float32", x}};  // keeps the 32-bit kind across a reload
            } else {
                return json(x);
            }
        },
        v);
}

std::optional<Value> fromJson(const json& j) {
    switch (j.type()) {
    case json::value_t::boolean: return Value{j.get<bool>()};
    case json::value_t::number_integer: return Value{j.get<std::int64_t>()};
    // The JSON parser reports non-negative integers as unsigned, so a saved 30 comes back through
    // this case.
    case json::value_t::number_unsigned: return Value{static_cast<std::int64_t>(j.get<std::uint64_t>())};
    case json::value_t::number_float: return Value{j.get<double>()};
    case json::value_t::string: return Value{j.get<std::string>()};
    case json::value_t::array: {
        StringList list;
        for (const auto& e : j) {
            // One element that is not text rejects the whole list; readFileLocked then skips that
            // key and keeps the others.
            if (!e.is_string()) return std::nullopt;
            list.push_back(e.get<std::string>());
        }
        return Value{std::move(list)};
    }
    case json::value_t::object:
        if (j.size() == 1 && j.contains("float32") && j["float32"].is_number()) {
            return Value{j["float32"].get<float>()};
        }
        return std::nullopt;
    default: return std::nullopt;
    }
}

// A first letter of Y or T in either case decides at once, so "yes" and "True" are true. Other
// text is read as a number: "12" is true, while "0" and "no" are false.
bool textIsYes(const std::string& s) {
    if (s.empty()) return false;
    char c = s[0];
    if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
    return std::strtoll(s.c_str(), nullptr, 10) != 0;
}

template <typename Map>
const Value* findIn(const Map& m, std::string_view key) {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
}

}  // namespace

Settings::Settings(std::filesystem::path file) : file_(std::move(file)) {
    std::unique_lock lock(mutex_);
    loadLocked();
}

std::filesystem::path Settings::standardFilePath() {
    std::string base;
    // Only an absolute path is taken; an unset, empty or relative variable falls back to .config
    // in the home folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        base = files::homeFolder() + "/.config";
    }
    return std::filesystem::path(base) / "Tolvex" / "settings.json";
}

Settings& Settings::standard() {
    static Settings store(standardFilePath());
    return store;
}

std::optional<Settings::Map> Settings::readFileLocked(bool* damaged) const {
    *damaged = false;
    // A missing file is an empty store, not a damaged one. Damaged means unreadable, not valid
    // JSON, or without a "values" object.
    if (!files::exists(file_.string())) return Map{};
    auto bytes = files::readFile(file_.string());
    if (bytes) {
        json j = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
        if (j.is_object() && j.contains("values") && j["values"].is_object()) {
            Map m;
            for (const auto& [key, value] : j["values"].items()) {
                if (auto v = fromJson(value)) m.emplace(key, std::move(*v));
            }
            return m;
        }
    }
    *damaged = true;
    return std::nullopt;
}

void Settings::noteFileStateLocked() {
    struct stat st;
    if (::stat(file_.c_str(), &st) != 0) {
        seen_ = {};
        return;
    }
    // Inode, size and modification time together stand for the file as last seen. The time is in
    // nanoseconds: 1 s and 5 ns make 1000000005.
    seen_ = {static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size),
             static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

bool Settings::fileChangedOnDiskLocked() const {
    struct stat st;
    // A file that is gone counts as changed unless the recorded inode is already -1.
    if (::stat(file_.c_str(), &st) != 0) return seen_.inode != -1;
    return seen_.inode != static_cast<long long>(st.st_ino) || seen_.size != static_cast<long long>(st.st_size) ||
           seen_.mtimeNs != static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

void Settings::loadLocked() {
    bool damaged = false;
    auto m = readFileLocked(&damaged);
    stored_ = m ? std::move(*m) : Map{};
    if (damaged) {
        // Keep the damaged file for the user; start from the defaults.
        std::string aside = file_.string() + ".corrupt";
        // Looks for a free name so that damaged files kept earlier are not overwritten: .corrupt,
        // then .corrupt.1, then .corrupt.2.
        for (int n = 1; files::exists(aside); ++n) aside = file_.string() + ".corrupt." + std::to_string(n);
        std::error_code ec;
        std::filesystem::rename(file_, aside, ec);
        Log("settings file %@ could not be read; moved aside to %@ and using the defaults", file_.string(), aside);
    }
    // An entry without a value records a removal, so a key deleted by this process does not come
    // back with the file's copy.
    for (const auto& [k, v] : changed_) {
        if (v) stored_[k] = *v;
        else stored_.erase(k);
    }
    noteFileStateLocked();
}

bool Settings::persistLocked() {
    // Another process replaced the file since we last saw it: adopt its values, then ours on top.
    if (fileChangedOnDiskLocked()) loadLocked();
    json values = json::object();
    for (const auto& [k, v] : stored_) values[k] = toJson(v);
    json doc{{"version", 1}, {"values", values}};
    std::string error;
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (!files::writeAtomically(file_.string(), doc.dump(2) + "\n", &error)) {
        Log("settings could not be saved to %@: %@", file_.string(), error);
        return false;
    }
    // Without this, our own write would look like another process's change at the next save.
    noteFileStateLocked();
    return true;
}

void Settings::reload() {
    std::unique_lock lock(mutex_);
    loadLocked();
}

void Settings::registerDefaults(const DefaultsTable& table) {
    std::unique_lock lock(mutex_);
    // Merges into the defaults: a key registered again takes the later value, and keys not in the
    // table keep theirs.
    for (const auto& [k, v] : table) defaults_[k] = v;
}

// Returns a copy, so the result stays valid once the lock is released and other threads change the
// maps.
std::optional<Value> Settings::objectForKey(std::string_view key) const {
    std::shared_lock lock(mutex_);
    if (auto* v = findIn(overrides_, key)) return *v;
    if (auto* v = findIn(stored_, key)) return *v;
    if (auto* v = findIn(defaults_, key)) return *v;
    return std::nullopt;
}

// Ignores overrides and defaults: objectForKey can return a value for a key that gives false here.
bool Settings::hasStoredValue(std::string_view key) const {
    std::shared_lock lock(mutex_);
    return findIn(stored_, key) != nullptr;
}

bool Settings::boolForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v) return false;
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) return textIsYes(x);
            else if constexpr (std::is_same_v<T, StringList>) return false;
            else return x != 0;
        },
        *v);
}

std::int64_t Settings::integerForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v) return 0;
    return std::visit(
        [](const auto& x) -> std::int64_t {
            using T = std::decay_t<decltype(x)>;
            // strtoll takes the leading number, so "12abc" gives 12 and text without one gives 0.
            // Reals lose their fraction, 2.9 giving 2; NaN and infinity give 0 because casting
            // them to an integer is undefined.
            if constexpr (std::is_same_v<T, std::string>) return std::strtoll(x.c_str(), nullptr, 10);
            else if constexpr (std::is_same_v<T, StringList>) return 0;
            else if constexpr (std::is_floating_point_v<T>) return std::isfinite(x) ? static_cast<std::int64_t>(x) : 0;
            else return static_cast<std::int64_t>(x);
        },
        *v);
}

std::int32_t Settings::intValue(std::string_view key) const {
    // Keeps the low 32 bits: 4294967297 becomes 1.
    return static_cast<std::int32_t>(integerForKey(key));
}

double Settings::doubleForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v) return 0;
    return std::visit(
        [](const auto& x) -> double {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) return std::strtod(x.c_str(), nullptr);
            else if constexpr (std::is_same_v<T, StringList>) return 0;
            else return static_cast<double>(x);
        },
        *v);
}

float Settings::floatForKey(std::string_view key) const { return static_cast<float>(doubleForKey(key)); }

std::optional<std::string> Settings::stringForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    return std::visit(
        [](const auto& x) -> std::optional<std::string> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) return x;
            else if constexpr (std::is_same_v<T, StringList>) return std::nullopt;
            else if constexpr (std::is_same_v<T, bool>) return std::string(x ? "1" : "0");
            else if constexpr (std::is_floating_point_v<T>) {
                char buf[64];
                // "%g" keeps six significant digits: 0.5 gives "0.5", but 1234567.0 gives
                // "1.23457e+06".
                std::snprintf(buf, sizeof buf, "%g", static_cast<double>(x));
                return std::string(buf);
            } else return std::to_string(x);
        },
        *v);
}

std::string Settings::stringValue(std::string_view key) const { return stringForKey(key).value_or(std::string()); }

StringList Settings::stringArrayForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v) return {};
    // Text is not split here: a key that holds a string gives an empty list.
    if (auto* list = std::get_if<StringList>(&*v)) return *list;
    return {};
}

void Settings::setObject(const Value& value, std::string_view key) {
    std::unique_lock lock(mutex_);
    auto it = stored_.find(key);
    bool unchanged = it != stored_.end() && it->second == value;
    // This must come before persistLocked, which may reload stored_ from a changed file and replay
    // changed_ on top; an edit made only in stored_ would be lost there. It is recorded even when
    // the value is unchanged, so that a later reload keeps it.
    changed_[std::string(key)] = value;
    if (unchanged && !fileChangedOnDiskLocked()) return;  // nothing to persist
    stored_[std::string(key)] = value;
    persistLocked();
}

void Settings::removeObjectForKey(std::string_view key) {
    std::unique_lock lock(mutex_);
    // Recorded even if the key is not in stored_, since another process may have added it to the
    // file; the reload inside persistLocked then erases it.
    changed_[std::string(key)] = std::nullopt;
    auto it = stored_.find(key);
    if (it == stored_.end() && !fileChangedOnDiskLocked()) return;
    if (it != stored_.end()) stored_.erase(it);
    persistLocked();
}

// Lives in memory only: it hides the stored value without entering changed_ or the file, and
// clearOverrides uncovers that value again.
void Settings::setOverride(std::string_view key, const Value& value) {
    std::unique_lock lock(mutex_);
    overrides_[std::string(key)] = value;
}

void Settings::clearOverrides() {
    std::unique_lock lock(mutex_);
    overrides_.clear();
}

// Only the kind held by like matters, not its value; text that does not fit that kind gives
// nothing. Without like, the kind is guessed in the order boolean, integer, real, text.
std::optional<Value> parseValueText(std::string_view text, const std::optional<Value>& like) {
    std::string s(text);
    auto parseBool = [&]() -> std::optional<Value> {
        if (s == "1" || s == "YES" || s == "yes" || s == "true" || s == "TRUE" || s == "True") return Value{true};
        if (s == "0" || s == "NO" || s == "no" || s == "false" || s == "FALSE" || s == "False") return Value{false};
        return std::nullopt;
    };
    auto parseInt = [&]() -> std::optional<Value> {
        if (s.empty()) return std::nullopt;
        char* end = nullptr;
        // strtoll does not reset errno on success, so it is cleared first to tell an overflow from
        // an older error. The test of *end refuses trailing characters, as in "12x".
        errno = 0;
        long long v = std::strtoll(s.c_str(), &end, 10);
        if (errno || *end) return std::nullopt;
        return Value{static_cast<std::int64_t>(v)};
    };
    auto parseReal = [&]() -> std::optional<double> {
        if (s.empty()) return std::nullopt;
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        // strtod accepts "inf" and "nan", which are refused here.
        if (*end || !std::isfinite(v)) return std::nullopt;
        return v;
    };
    if (like) {
        return std::visit(
            [&](const auto& x) -> std::optional<Value> {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, bool>) return parseBool();
                else if constexpr (std::is_same_v<T, std::int64_t>) return parseInt();
                else if constexpr (std::is_same_v<T, float>) {
                    auto r = parseReal();
                    return r ? std::optional<Value>(Value{static_cast<float>(*r)}) : std::nullopt;
                } else if constexpr (std::is_same_v<T, double>) {
                    auto r = parseReal();
                    return r ? std::optional<Value>(Value{*r}) : std::nullopt;
                } else if constexpr (std::is_same_v<T, StringList>) {
                    StringList list;
                    std::size_t start = 0;
                    // Empty pieces are dropped: "a,,b" gives a and b, and empty text gives an
                    // empty list. Spaces around a piece are kept.
                    while (start <= s.size()) {
                        auto comma = s.find(',', start);
                        if (comma == std::string::npos) comma = s.size();
                        if (comma > start) list.push_back(s.substr(start, comma - start));
                        start = comma + 1;
                    }
                    return Value{list};
                } else return Value{s};
            },
            *like);
    }
    // "1" and "0" are left to parseInt, so without like "1" becomes the integer 1 while "yes"
    // becomes true. The text 99999999999999999999 overflows parseInt and ends up as a real.
    if (auto b = parseBool(); b && s != "1" && s != "0") return b;
    if (auto i = parseInt()) return i;
    if (auto r = parseReal()) return Value{*r};
    return Value{s};
}

}  // namespace platform
