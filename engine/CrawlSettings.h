// The settings a crawl runs with, read once from the settings store when the crawl starts.
#pragma once

#include "converter/Options.h"

#include <cstdint>
#include <string>

namespace platform { class Settings; }

namespace engine {

struct CrawlSettings {
    int numberOfThreads = 12;      // transfers at once
    int timeoutSeconds = 30;       // whole transfer, per request
    double delaySeconds = 0.0;     // pause between one transfer slot's requests
    bool limitRPM = false;
    int maxRPM = 2000;             // requests per minute, all slots together
    std::string userAgent;
    bool internalOnly = true;      // NO: images may come from other hosts
    bool followSubdomains = false; // a leading "www." is ignored when hosts are compared
    int levelsLimit = 100;         // clicks from the starting page
    std::int64_t linksLimit = 200000;  // addresses known
    bool shouldIgnoreSlash = true;
    bool trimQuery = false;
    bool ignoreSessid = false;
    std::string sessidParam = "sid";
    bool dontFollowNofollowLinks = false;
    bool observeRobotsTxt = false;
    bool loadImages = false;
    std::string downloadImageMatch;
    std::string defaultLocalFileName = "index.html";
    // The conversion settings the crawl's link walk uses (those its pages are converted with).
    converter::Options conversion;

    // Reads every key above from `store`; out-of-range numbers are brought into range.
    static CrawlSettings fromStore(const platform::Settings& store);
};

}  // namespace engine
