// The settings a crawl runs with, read once from the settings store when the crawl starts.
#pragma once

#include "converter/Options.h"
#include "platform/SettingKeys.h"

#include <cstdint>
#include <string>

namespace platform { class Settings; }

namespace engine {

struct CrawlSettings {
    // Defaults are the registered ones ("loadImages" has none: it is NO unless written).
    int numberOfThreads = static_cast<int>(platform::defaults::numberOfThreads);  // transfers at once
    int timeoutSeconds = static_cast<int>(platform::defaults::timeout);           // whole transfer, per request
    double delaySeconds = platform::defaults::delay;  // pause between one transfer slot's requests
    bool limitRPM = platform::defaults::limitRPM;
    int maxRPM = static_cast<int>(platform::defaults::maxRPM);  // requests per minute, all slots together
    std::string userAgent;
    bool internalOnly = platform::defaults::internalOnly;          // NO: images may come from other hosts
    bool followSubdomains = platform::defaults::followSubdomains;  // a leading "www." is ignored when hosts are compared
    int levelsLimit = static_cast<int>(platform::defaults::levelsLimit);  // clicks from the starting page
    std::int64_t linksLimit = platform::defaults::linksLimit;             // addresses known
    bool shouldIgnoreSlash = platform::defaults::shouldIgnoreSlash;
    bool trimQuery = platform::defaults::trimQuery;
    bool ignoreSessid = platform::defaults::ignoreSessid;
    std::string sessidParam = std::string(platform::defaults::sessidParam);
    bool dontFollowNofollowLinks = platform::defaults::dontFollowNofollowLinks;
    bool observeRobotsTxt = platform::defaults::observeRobotsTxt;
    bool loadImages = false;
    std::string downloadImageMatch = std::string(platform::defaults::downloadImageMatch);
    std::string defaultLocalFileName = std::string(platform::defaults::defaultLocalFileName);
    // The conversion settings the crawl's link walk uses (those its pages are converted with).
    converter::Options conversion;

    // Reads every key above from `store`; out-of-range numbers are brought into range.
    static CrawlSettings fromStore(const platform::Settings& store);
};

}  // namespace engine
