/*
 * Supplies the product's fixed strings and the table of registered defaults, and brings a settings
 * store into its start-up state. Both prepare functions clamp the verbosity, register the table
 * and then adjust single keys. The launch version writes to the store itself, while the
 * command-line version puts its adjustments in overrides.
 */
#include "platform/Defaults.h"

#include "platform/Log.h"
#include "platform/SettingKeys.h"

namespace platform {

std::string productWebPageUrl() { return TOLVEX_PRODUCT_URL; }
std::string helpBaseUrl() { return TOLVEX_HELP_URL; }
std::string versionString() { return TOLVEX_VERSION; }
std::string bundleVersionString() { return TOLVEX_BUNDLE_VERSION; }

std::string productUserAgentString() {
    return std::string("Mozilla/5.0 (compatible; Tolvex/2; +") + TOLVEX_PRODUCT_URL + ")";
}

std::string quorvinUserAgentString() {
    return std::string("Mozilla/5.0 (compatible; Quorvin/4; +") + TOLVEX_QUORVIN_URL + ")";
}

const DefaultsTable& registeredDefaults() {
    using I = std::int64_t;
    using S = std::string;
#define TOLVEX_DEFAULT_ROW(name, kind, value) {std::string(keys::name), Value{value}},
// A key registered a second time carries the value of its first row.
#define TOLVEX_DEFAULT_AGAIN(name) {std::string(keys::name), Value{defaults::name}},
    // Built once, on the first call; later calls return a reference to the same table.
    static const DefaultsTable table = {
        TOLVEX_REGISTERED_SETTINGS(TOLVEX_DEFAULT_ROW, TOLVEX_DEFAULT_ROW, TOLVEX_DEFAULT_AGAIN)};
#undef TOLVEX_DEFAULT_AGAIN
#undef TOLVEX_DEFAULT_ROW
    return table;
}

// Only a verbosity of 2 or more is changed: 5 becomes 1, while 1 and 0 stay as they are.
void prepareSettingsAtLaunch(Settings& settings) {
    // The clamp reads before registration, so it sees only a stored value.
    if (settings.intValue(platform::keys::verbosity) >= 2) settings.setInteger(1, platform::keys::verbosity);
    settings.registerDefaults(registeredDefaults());
    settings.setString("", platform::keys::scopeDescriptive);
    settings.removeObjectForKey(platform::keys::wordpressUrls);
    // This comparison comes after registration, so it can also see a registered value.
    if (settings.stringValue(platform::keys::userAgentString) == "Corvene/5") {
        settings.setString(productUserAgentString(), platform::keys::userAgentString);
    }
    settings.setBool(false, platform::keys::unsavedChanges);
}

void prepareSettingsForCommandLine(Settings& settings) {
    if (settings.intValue(platform::keys::verbosity) >= 2) settings.setOverride(platform::keys::verbosity, std::int64_t{1});
    settings.registerDefaults(registeredDefaults());
    settings.setOverride(platform::keys::scopeDescriptive, std::string());
    // Removing the key, as the launch version does, would change the store, so an override of
    // false stands in for the run.
    settings.setOverride(platform::keys::wordpressUrls, false);
    if (settings.stringValue(platform::keys::userAgentString) == "Corvene/5") {
        settings.setOverride(platform::keys::userAgentString, productUserAgentString());
    }
}

}  // namespace platform
