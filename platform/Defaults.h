// The registered defaults table and the store steps of start-up.
#pragma once

#include "platform/Settings.h"

#include <string>

namespace platform {

// The product's own user-agent string and the registered (Quorvin) one.
std::string productUserAgentString();
std::string quorvinUserAgentString();
std::string productWebPageUrl();
std::string helpBaseUrl();
std::string versionString();        // "2.1"
std::string bundleVersionString();  // "45"

// The registered defaults, in table order (three keys stand twice).
const DefaultsTable& registeredDefaults();

// Start-up steps on the store: verbosity clamp, registration, "scopeDescriptive",
// "wordpressUrls", the user-agent migration and "unsavedChanges" NO.
void prepareSettingsAtLaunch(Settings& settings);

// The same adjustments for a command-line run, made in the run-scoped layer only, so a run
// never changes what an open window has stored ("unsavedChanges" above all).
void prepareSettingsForCommandLine(Settings& settings);

}  // namespace platform
