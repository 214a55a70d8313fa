// Where the crawl workflow writes its settings: the stored values (the window), or the
// run-scoped layer that is never written to disk (the command line, so that a run leaves the
// window's settings and its "unsavedChanges" flag as they were).
#pragma once

#include "platform/Settings.h"

#include <string_view>

namespace crawl {

class SettingsWriter {
public:
    explicit SettingsWriter(platform::Settings& settings, bool runScoped = false)
        : settings_(&settings), runScoped_(runScoped) {}

    platform::Settings& settings() const { return *settings_; }
    bool runScoped() const { return runScoped_; }

    void set(std::string_view key, const platform::Value& value) const {
        if (runScoped_) settings_->setOverride(key, value);
        else settings_->setObject(value, key);
    }
    void setBool(std::string_view key, bool v) const { set(key, platform::Value{v}); }
    void setInteger(std::string_view key, std::int64_t v) const { set(key, platform::Value{v}); }
    void setFloat(std::string_view key, float v) const { set(key, platform::Value{v}); }
    // Removes a stored value; in the run-scoped layer the key reads as an empty list instead,
    // since that layer cannot hide a stored value otherwise.
    void removeList(std::string_view key) const {
        if (runScoped_) settings_->setOverride(key, platform::Value{platform::StringList{}});
        else settings_->removeObjectForKey(key);
    }

private:
    platform::Settings* settings_;
    bool runScoped_;
};

}  // namespace crawl
