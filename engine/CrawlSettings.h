// The settings a crawl runs with, read once from the settings store when the crawl starts.
#pragma once

#include "converter/Options.h"
#include "platform/SettingKeys.h"

#include <cstdint>
#include <string>

namespace platform { class Settings; }

namespace engine {

namespace D = platform::defaults;

struct CrawlSettings {
    // Defaults are the registered ones ("loadImages" has none: it is NO unless written).
    int numberOfThreads = static_cast<int>(D::numberOfThreads);  // transfers at once
    int timeoutSeconds = static_cast<int>(D::timeout);           // whole transfer, per request
    double delaySeconds = D::delay;  // pause between one transfer slot's requests
    bool limitRPM = D::limitRPM;
    int maxRPM = static_cast<int>(D::maxRPM);  // requests per minute, all slots together
    std::string userAgent;
    bool internalOnly = D::internalOnly;          // NO: images may come from other hosts
    bool followSubdomains = D::followSubdomains;  // a leading "www." is ignored when hosts are compared
    int levelsLimit = static_cast<int>(D::levelsLimit);  // clicks from the starting page
    std::int64_t linksLimit = D::linksLimit;             // addresses known
    bool shouldIgnoreSlash = D::shouldIgnoreSlash;
    bool trimQuery = D::trimQuery;
    bool ignoreSessid = D::ignoreSessid;
    std::string sessidParam = std::string(D::sessidParam);
    bool dontFollowNofollowLinks = D::dontFollowNofollowLinks;
    bool observeRobotsTxt = D::observeRobotsTxt;
    bool loadImages = false;
    std::string downloadImageMatch = std::string(D::downloadImageMatch);
    std::string defaultLocalFileName = std::string(D::defaultLocalFileName);
    // The conversion settings the crawl's link walk uses (those its pages are converted with).
    converter::Options conversion;

    // Reads every key above from `store`; out-of-range numbers are brought into range.
    static CrawlSettings fromStore(const platform::Settings& store);
};

}  // namespace engine
