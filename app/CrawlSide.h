// The crawl half of the window as the controller sees it: the crawl session with its view and
// dialogs, the crawl tab and the archive tab. Built by makeCrawlSide once the window exists;
// it registers the crawl notifications' observers when it is made.
#pragma once

#include <memory>

namespace app {

class AppDelegate;

class CrawlSide {
public:
    virtual ~CrawlSide() = default;
    // The Go button when it starts, pauses or continues a crawl (reads the address field).
    virtual void go() = 0;
    // The unsaved-changes prompt; true when "Save" was chosen.
    virtual bool checkForUnsavedChangesAndShowWarningIfNecessary() = 0;
    virtual void clearForRestart() = 0;
    virtual void removeArchiveFolders() = 0;
    // At quit: removes the archive folder now, and once more when the engine has stopped, in
    // case a page still under way arrived in between.
    virtual void removeArchiveFoldersAtQuit() = 0;
    virtual void saveArchive() = 0;
    virtual void recalcDelay() = 0;
    virtual void pauseIfNecessary() = 0;
    // "Go", "Pause" or "Continue" for the current state.
    virtual bool isRunning() const = 0;
};

// Fills the crawl and archive tabs and makes the session; nothing when the program is built
// without the crawl workflow.
std::unique_ptr<CrawlSide> makeCrawlSide(AppDelegate& delegate);

}  // namespace app
