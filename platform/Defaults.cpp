#include "platform/Defaults.h"

#include "platform/Log.h"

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
    static const DefaultsTable table = {
        {"verbosity", I{1}},
        {"shouldCheckForSoft404", false},
        {"plainTextMode", false},
        {"trimQuery", false},
        {"wordpressUrls", false},
        {"defaultLocalFileName", std::string("index.html")},
        {"robotstxtCheckBox", false},
        {"blacklistByRobotsTxt", false},
        {"singlePage", false},
        {"numberOfThreads", I{12}},
        {"timeout", I{30}},
        {"delay", 0.0},
        {"blacklistShouldCheckContent", false},
        {"dontFollowNofollowLinks", false},
        {"observeRobotsTxt", false},
        {"internalOnly", true},
        {"levelsLimit", I{100}},
        {"linksLimit", I{200000}},
        {"checkErrorPages", false},
        {"hashIsBad", false},
        {"shouldIgnoreSlash", true},
        {"followSubdomains", false},
        {"trimWhitespace", true},
        {"displayPageTitle", false},
        {"limitOccurrences", false},
        {"occurrencesLimit", I{1}},
        {"httpIsExternal", true},
        {"checkImages", false},
        {"linkedFiles", true},
        {"dontReportRedirects", false},
        {"soft404Terms", std::string("website-unavailable\nOpenDNS\nindex of /\nn'existe plus")},
        {"shouldCheckForSoft404", false},
        {"shouldArchive", false},
        {"convertArchivedPages", false},
        {"userAgentString", quorvinUserAgentString()},
        {"SEOEnabled", true},
        {"suppressArchiveSaveDialog", true},
        {"attemptAuthenticate", false},
        {"handleCookies", false},
        {"consolidateWhitespace", true},
        {"ignoreSessid", false},
        {"sessidParam", std::string("sid")},
        {"includeImagesInMarkdown", true},
        {"includeLinksInMarkdown", true},
        {"mipContains", std::string()},
        {"maxRPM", I{2000}},
        {"limitRPM", false},
        {"mipContainsMethod", I{0}},
        {"mipContainsScope", I{0}},
        {"downloadImages", false},
        {"imageDownloadLocation", std::string()},
        {"downloadImageMatch", std::string()},
        {"downloadImageMatchMethod", I{0}},
        {"parserContentIgnoreNav", false},
        {"parserContentIgnoreHeader", false},
        {"parserContentIncludeAltText", true},
        {"parserContentOnlyParas", false},
        {"includeImagesInMarkdown", true},
        {"includeLinksInMarkdown", true},
        {"saveOnComplete", true},
        {"markdownFileExtension", std::string("mdown")},
        {"consolidateOutput", I{0}},
    };
    return table;
}

void prepareSettingsAtLaunch(Settings& settings) {
    // The clamp reads before registration, so it sees only a stored value.
    if (settings.intValue("verbosity") >= 2) settings.setInteger(1, "verbosity");
    settings.registerDefaults(registeredDefaults());
    settings.setString("", "scopeDescriptive");
    settings.removeObjectForKey("wordpressUrls");
    if (settings.stringValue("userAgentString") == "Corvene/5") {
        settings.setString(productUserAgentString(), "userAgentString");
    }
    settings.setBool(false, "unsavedChanges");
}

void prepareSettingsForCommandLine(Settings& settings) {
    if (settings.intValue("verbosity") >= 2) settings.setOverride("verbosity", std::int64_t{1});
    settings.registerDefaults(registeredDefaults());
    settings.setOverride("scopeDescriptive", std::string());
    settings.setOverride("wordpressUrls", false);
    if (settings.stringValue("userAgentString") == "Corvene/5") {
        settings.setOverride("userAgentString", productUserAgentString());
    }
}

}  // namespace platform
