/*
 * Holds the built-in help texts and finds them by name. There are two steps from a setting to its
 * text: helpActionForSetting turns a setting key into an action name, and helpTopicForAction looks
 * that name up in the list from helpTopics. Several settings can share one topic, and many topics
 * belong to no setting in the table and are found by action alone. registerHelpTexts walks the
 * same list to hand the texts to the localization layer, once per run. The functions need no
 * set-up call, because the list is built on first use.
 */
#include "ui/HelpTexts.h"

#include "platform/Localization.h"

#include <string>
#include <utility>

namespace ui {

// The list is the single source for the lookup and for the registered strings. To add a topic,
// give it an action name that no other entry has, since the lookup stops at the first match.
// Action names are matched letter for letter and must stay as they are spelled, even
// "finishctions" and "wordpressthing"; a corrected spelling here would make a caller that uses the
// present one get null.
const std::vector<HelpTopic>& helpTopics() {
    // Built when the function is first called, so it is ready even for a call made while other
    // static objects are still being set up. If two threads arrive together, one builds the list
    // and the other waits. It is const and never changes afterwards, which is what lets
    // helpTopicForAction hand out pointers to its elements.
    static const std::vector<HelpTopic> topics = {
        {"aboveDomain", "AboveDomain",
         "Some pages link to relative addresses that climb above the root of the site, such as "
         "\"../../page.html\" on a page that is only one folder deep. Strictly speaking such a link is "
         "an error. Browsers forgive it and treat the extra steps as the root of the site. With this "
         "setting on, the scan does the same, so these links are followed instead of being reported."},
        {"archive", "Archive",
         "The scan can keep a copy of every page it fetches while it runs, and save the whole archive "
         "when it finishes. You are asked where to put it; that choice can be remembered for the next "
         "scans. An option rewrites the archive so that it can be browsed offline, keeping the site's "
         "folders and making its links relative."},
        {"blacklisting", "Blacklisting",
         "Rules tell the scan to ignore some addresses altogether, to list them without checking them, "
         "or to check them without following their links. A rule matches an address that contains the "
         "given part; another kind of rule matches pages that contain given words. In a rule an "
         "asterisk (*) stands for any run of characters and a dollar sign ($) anchors the rule at the "
         "end of the address."},
        {"customheaders", "Custom header fields",
         "Field names and values entered here are added to the header of every request the scan "
         "sends. Use them when a server expects a particular header, for instance an access token or "
         "a language preference."},
        {"customposts", "Custom post fields",
         "Field names and values entered here are sent by POST to the starting address only, before "
         "the scan begins. They are used only when authentication is switched on, typically to fill "
         "in a login form."},
        {"finishctions", "Finish actions",
         "Finish actions are what happens when a scan is complete, such as saving a report or sending "
         "a sitemap. They can be run by a button after the scan, they run by themselves when the scan "
         "was started with its actions, and they always run after a scheduled scan."},
        {"formactions", "Form actions",
         "The address a form submits to is reported along with the links. It is tested without "
         "sending any of the form's fields, so the server's validation may well answer with an "
         "error; that does not always mean the form is broken."},
        {"images", "Checking images",
         "With this setting on, the link check also checks the images of every page. In the reports "
         "an image's alternative text stands where a link's text would be."},
        {"loadImages", "Loading images",
         "With this option on, every image is loaded in full, so its real size can be reported. With "
         "it off, the size comes from the length header the server sends, which is quicker but not "
         "always present or right. The option is only available while images are being checked."},
        {"renderjs", "Javascript",
         "Each page is rendered, running the scripts that run when it loads, before its links are "
         "collected. This finds links that only exist once the scripts have run. It is slow and "
         "heavy on memory. Script code itself is not searched for addresses."},
        {"linksinpdfs", "Links in pdfs",
         "PDF documents are fetched so that the links inside them can be reported, checked and "
         "followed like those of a page. This costs extra time and resources on sites with many "
         "documents."},
        {"keywords", "Keywords",
         "The scan analyses the words of every page while it runs, so that you can search the site "
         "for keywords afterwards and find pages stuffed with them. The analysis costs memory and "
         "time on large sites."},
        {"linkedfiles", "Linked files",
         "Resources that a page links to, such as style sheets and scripts, are checked and reported "
         "along with the ordinary links."},
        {"internal", "Internal links only",
         "Only links within the site are checked; links to other sites are left alone. This makes the "
         "scan faster when only internal links matter, for example when you are making a sitemap."},
        {"linkslimit", "Links limits",
         "The scan stops when it has found this many links. It is a safety limit that protects your "
         "computer from sites that never end. It is kept for each site; the default for new sites is "
         "set in Preferences."},
        {"levelslimit", "Levels limits",
         "Limits the scan by depth: the number of clicks a page is away from the home page. Level 1 "
         "is the home page's own links. The limit is kept for each site; the default for new sites is "
         "set in Preferences."},
        {"localdefault", "Local default filename",
         "When a site is scanned from files on this computer, a link to a folder names no file. A web "
         "server would answer with its index page; this setting names the file to assume instead, "
         "usually index.html."},
        {"missing", "Missing link url",
         "Some links have an empty target or a placeholder such as \"#\". With this setting on they "
         "are reported as bad links; with it off they are ignored."},
        {"noresults", "No results",
         "No links were found on the starting page. The server may be refusing the scan: try another "
         "user-agent string in Preferences. The links may be made by scripts, or the site may need "
         "cookies; try those options next. If nothing helps, contact support with the address."},
        {"occurrenceslimit", "Occurrences limits",
         "Limits how many occurrences of the same link are stored. A link in a site's menu appears on "
         "every page; keeping only the first few saves a lot of memory on large sites. The limit is "
         "kept for each site; the default for new sites is set in Preferences."},
        {"nofollow", "Nofollow",
         "Links marked nofollow are listed and checked but their targets are not scanned for further "
         "links. This concerns the rel=\"nofollow\" attribute of a single link, not the robots meta "
         "tag of a whole page."},
        {"querystring", "Querystring",
         "The query string is the part of an address after a \"?\". Sometimes it only carries a "
         "session identifier, and every visit makes a new address for the same page; then ignore it, "
         "or the scan never ends. Sometimes it selects the page itself, as in ?page=2; then keep it, "
         "or pages are missed. Choose wrongly either way and the crawl goes wrong."},
        {"redirectcolour", "Redirects",
         "This colour marks links that were redirected, even when the redirect ends on a good page. "
         "If you do not want them marked, make the colour transparent, or switch on the Links "
         "preference that reports only the final status."},
        {"robots", "Robots",
         "The scan can obey the site's robots.txt file. It uses the instructions given for Googlebot "
         "if the file has any, and otherwise those given for all agents."},
        {"sitemapFilenameOption", "Robots- Sitemap",
         "The sitemap file is XML either way; only its name differs. Google expects the sitemap to be "
         "named sitemap.txt, so choose that name when the sitemap is meant for it."},
        {"soft404", "Soft404",
         "A soft 404 is an error page that the server sends with the status 200, which means "
         "success, instead of 404, which means not found. Many sites do this: a missing page shows a "
         "friendly message or the home page, and the server reports that all went well. A link "
         "checker that trusts the status code then reports a broken link as good. To find these "
         "pages, the scan can look for a text that only the error page contains, such as its title "
         "or a phrase like \"page not found\" or \"no longer exists\". Enter one such text on each "
         "line. Every page whose content contains one of them is reported as a soft 404, whatever "
         "status the server gave. Choose the texts with care: a phrase that also appears on real "
         "pages, in a menu or a footer say, marks those pages too. The best text is one you copied "
         "from the error page itself. Some hosting services and domain parkers use their own "
         "error pages; a few of their usual phrases are in the list already. Switch the check off when the site is known to answer missing pages with a real 404."},
        {"subdomain", "Subdomain setting",
         "With this setting on, a domain and the same domain with a leading www, such as "
         "example.org and www.example.org, count as one site, so links between them are internal."},
        {"threads", "Threads / timeout / delay",
         "More threads crawl the site faster, but they load your computer, your connection and the "
         "server more. Fewer threads disturb less and are kinder to small servers. The time-out is how "
         "long a request may take before it is given up. Limiting the requests per minute spaces the "
         "requests out and may use fewer threads. The best numbers for a site are found by trying."},
        {"trustinvalid", "Trust invalid server cert",
         "With this setting on, expired or otherwise invalid server certificates are trusted and the "
         "pages behind them are scanned, instead of being reported with an invalid-certificate status."},
        {"trailingSlash", "Trailing slash",
         "With this setting on, an address with a trailing slash and the same address without one "
         "count as the same page."},
        {"useragent", "Useragent String",
         "The user-agent string tells a server which program is asking. Some servers answer browsers "
         "only, so the string can be changed to make the requests look like a browser's. Pick one "
         "from the drop-down menu, or paste a string of your own into the field."},
        {"wordpressthing", "File extension",
         "A starting address without a file extension, such as example.org/blog, may name a folder or "
         "a page. Which one it is decides how far the scan reaches: only below a folder, or the whole "
         "site. The scan detects the case and asks; if it guessed wrong, correct it here."},
        // The window's own settings, beside the topics above.
        {"downloadImages", "Downloading images",
         "With this setting on, the crawl also fetches the images of the pages it archives and keeps "
         "them in an images folder beside the pages; an export can take them along. With it off, only "
         "the pages are fetched, and the crawl stays within the site."},
        {"exportWhenFinished", "Export when finished",
         "With this setting on, the folder panel of the export opens as soon as a crawl finishes, so "
         "the archive can be saved at once, as separate files or as one consolidated file. With it "
         "off, export the archive later with Save on the archive tab."},
    };
    // Returned by reference, so callers share the one list and its texts are not copied. The
    // reference holds until static objects are destroyed at exit.
    return topics;
}

// Translates the name of a stored setting into the action name of its help topic. The two sets of
// names are separate: "levelsLimit" becomes "levelslimit", "saveOnComplete" becomes
// "exportWhenFinished", and "downloadImages" happens to be the same in both. The result refers to
// a string literal, not to the argument, so it stays valid after the caller's key is gone.
std::string_view helpActionForSetting(std::string_view settingKey) {
    // The action on the right of each pair must exist in helpTopics. Nothing checks this when the
    // program is built, and a wrong name would show only as a null result from helpTopicForAction.
    // Repeated actions are intended: "numberOfThreads", "timeout" and "maxRPM" lead to "threads",
    // whose text explains all three. Keys on the left should be unique, as a second entry for a
    // key would never be reached.
    static constexpr std::pair<std::string_view, std::string_view> kHelpOfSetting[] = {
        {"numberOfThreads", "threads"},
        {"timeout", "threads"},
        {"maxRPM", "threads"},
        {"levelsLimit", "levelslimit"},
        {"linksLimit", "linkslimit"},
        {"internalOnly", "internal"},
        {"followSubdomains", "subdomain"},
        {"shouldIgnoreSlash", "trailingSlash"},
        {"trimQuery", "querystring"},
        {"dontFollowNofollowLinks", "nofollow"},
        {"observeRobotsTxt", "robots"},
        {"downloadImages", "downloadImages"},
        {"saveOnComplete", "exportWhenFinished"},
        {"userAgentString", "useragent"},
    };
    // A plain scan is enough for so short a table, and the pairs need no sorting.
    for (const auto& [key, action] : kHelpOfSetting) {
        // Compares whole strings and minds upper and lower case, so "timeout" matches but
        // "Timeout" does not.
        if (key == settingKey) return action;
    }
    // An empty view means that the setting has no help topic here. It can be passed on to
    // helpTopicForAction without a test in between: no topic has an empty action, so the result
    // there is null.
    return {};
}

// Finds the topic for an action name, for instance one that came from helpActionForSetting:
// "maxRPM" gives "threads", and this returns the entry with the text on threads, time-out and
// delay. The pointer refers into the static list, so the caller must not delete it and may keep it
// while the program runs.
const HelpTopic* helpTopicForAction(std::string_view action) {
    // The loop variable has to be a reference. With a copy, the address returned below would point
    // to an object that ends with the loop step.
    for (const auto& t : helpTopics()) {
        if (t.action == action) return &t;
    }
    // An unknown name is an ordinary outcome, not an error, so callers must test for null before
    // they read the topic.
    return nullptr;
}

// Gives the localization layer an entry for each help text. The English text is both the key and
// the value, so a lookup by the text finds that same text. Rewording a topic therefore changes its
// key as well, and a translation filed under the old wording would no longer match it.
void registerHelpTexts() {
    // The static variable is there for its initializer, which runs on the first call; later calls
    // find it done and add nothing twice. Threads that call at the same moment wait until the
    // first has finished. If the initializer throws, the variable counts as not yet set and the
    // next call tries again.
    static const bool done = [] {
        std::vector<std::pair<std::string, std::string>> entries;
        // Just the text is registered. The action is an internal name, and the title in the middle
        // field is not passed on, so it gets no entry from here.
        for (const auto& t : helpTopics()) entries.emplace_back(std::string(t.text), std::string(t.text));
        // Sends the entries in one call after the list is complete, so an exception while the list
        // is being built leaves nothing half registered.
        platform::addLocalizedStrings("", entries);
        // The value itself carries no meaning; the lambda returns something so that it can
        // initialize the static variable.
        return true;
    }();
    (void)done;
}

}  // namespace ui
