// One crawl workflow: starts, pauses and continues the crawl engine, archives every page and
// image it delivers, mirrors the progress in whatever shows it (the window or the command
// line), and exports the archive. Everything here runs on the main thread; the engine's
// notifications reach it there through the notification centre. Pages arrive already converted
// by the engine's workers (with the converter options taken when the crawl started), so the
// main thread only writes files and updates the view.
#pragma once

#include "crawl/ArchiveExport.h"
#include "crawl/ArchiveListing.h"
#include "crawl/ArchiveNames.h"
#include "crawl/OfflineLinks.h"
#include "crawl/RequestRate.h"
#include "crawl/SettingsWriter.h"
#include "converter/Options.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {
class CorvHub;
class CorvLink;
struct PageConversion;
}  // namespace engine

namespace crawl {

// The crawl's visible state, carried by the Go button's title.
enum class GoState { Idle, Running, Paused };
// "Go", "Pause" or "Continue", localised through the "Corvane" table.
std::string goTitleFor(GoState state);

// What a crawl shows. Every call has an empty default, so a front end overrides what it has.
class CrawlView {
public:
    virtual ~CrawlView() = default;
    virtual void setGoTitle(const std::string& /*title*/) {}
    virtual void setGoEnabled(bool /*enabled*/) {}
    // The spinning indicator: animated and shown, or stopped and hidden.
    virtual void setActivityShown(bool /*shown*/) {}
    // The progress bar in the address field, 0 to 1 (redraw the field).
    virtual void setProgressProportion(float /*proportion*/) {}
    // The pages counter: "" while no page has been delivered, else the count.
    virtual void setPagesText(const std::string& /*text*/) {}
    // The window's edited mark (pages not yet exported).
    virtual void setEdited(bool /*edited*/) {}
    // Select a tab by identifier ("1" is the archive tab).
    virtual void selectTab(const std::string& /*identifier*/) {}
    virtual void beep() {}
    // The archive changed: reload the browser's table (it reads archiveDataSource()).
    virtual void archiveDidChange() {}
    // Select the browser's first row and show its file (archiveDataSource().fileText(0)).
    virtual void selectAndShowFirstArchiveItem() {}
    // The crawl finished (called before an export that the finish starts).
    virtual void crawlFinished() {}
    // An export through the folder panel ended (exported, or failed).
    virtual void archiveExported(const ExportResult& /*result*/) {}
};

// A modal alert: a message, an informative text and buttons in the order added.
struct AlertRequest {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
    // The button Enter presses, and the one Escape or closing the alert stands for (-1: none).
    int defaultButton = 0;
    int cancelButton = -1;
};
inline constexpr int kAlertFirstButton = 1000;
inline constexpr int kAlertSecondButton = 1001;

// The export's folder panel: folders only, with the archive options view attached and disclosed.
struct FolderPanelRequest {
    std::string prompt;  // "Choose"
    std::string title;   // "Archive pages"
};

// The answer to the unsaved-changes prompt.
enum class UnsavedChoice {
    NothingUnsaved,  // no prompt was shown
    DontSave,
    Saved,           // "Save": the export ran (it may have been cancelled in its own panel)
    Cancelled,       // the caller leaves everything as it was and does not go on
};

// The modal questions of the workflow. The window answers with dialogs, tests and the command
// line with a script.
class CrawlDialogs {
public:
    virtual ~CrawlDialogs() = default;
    // Returns kAlertFirstButton + the index of the button pressed; -1 when the alert was
    // dismissed without one.
    virtual int runAlert(const AlertRequest& request) = 0;
    // The chosen folder, or nothing when the panel was cancelled.
    virtual std::optional<std::string> chooseFolder(const FolderPanelRequest& request) = 0;
};

// What became of the pages and images the engine delivered during one crawl.
struct ArchiveCounts {
    std::int64_t pagesDelivered = 0;
    std::int64_t pagesStored = 0;
    // Pages not stored, by why.
    std::int64_t pagesNotWritten = 0;     // the archive folder or the file could not be written
    std::int64_t pagesTooLarge = 0;       // too large to convert
    std::int64_t pagesEmpty = 0;          // nothing (or one byte) to store
    std::int64_t pagesWithoutName = 0;    // an address that gives no file name
    std::int64_t imagesDelivered = 0;
    std::int64_t imagesStored = 0;
    std::int64_t imagesFailed = 0;        // no bytes, no file name, or not written

    std::int64_t pagesLost() const { return pagesNotWritten + pagesTooLarge + pagesEmpty + pagesWithoutName; }
};

// "2 of 40 pages lost (1 could not be written, 1 empty)" and "3 of 9 images not stored", each
// only when it is not zero, joined by "; "; "" when nothing was lost.
std::string lossSummary(const ArchiveCounts& counts);

class CrawlSession {
public:
    struct Options {
        // The archive folder; its parent is the base folder. The window uses the standard one;
        // the command line a private one per run.
        std::string archiveFolder = standardArchiveFolder();
        // Write settings to the run-scoped layer instead of the stored values.
        bool runScopedSettings = false;
        // The archive is let go after its export (the command line's private one): the export
        // moves its files instead of copying them when it stays on the same file system. The
        // archive is gone after such an export.
        bool exportByMoving = false;
        // Record where each page's Markdown holds the links the conversion wrote, for an export
        // that reads offline. The window decides that only at export; a run that knows it will
        // not export so saves the recording's work.
        bool recordWrittenTargets = true;
    };

    CrawlSession(platform::Settings& settings, CrawlView& view, CrawlDialogs& dialogs, Options options);
    CrawlSession(platform::Settings& settings, CrawlView& view, CrawlDialogs& dialogs);
    ~CrawlSession();
    CrawlSession(const CrawlSession&) = delete;
    CrawlSession& operator=(const CrawlSession&) = delete;

    // The Go button: in Running pauses, in Paused continues, in Idle starts a new crawl of the
    // address field's text (after clearing the previous crawl and its archive).
    void go(std::string_view addressFieldText);
    // Pauses a running crawl; does nothing otherwise.
    void pauseIfNecessary();
    // Pause and continue the engine; nothing without one. The state changes when the engine
    // reports it.
    void stop();
    void continueCrawl();
    // Applies the request-rate rule to the settings.
    RequestRate recalcDelay();

    // Resets the crawl's part of the window and deletes the archive folder.
    void clearForRestart();
    // Deletes the archive folder (and forgets the names given out in it).
    void removeArchiveFolders();

    // Exports the archive through the folder panel.
    ExportResult saveArchive();
    // With unexported pages asks whether to save them first: "Don't save", "Save" (the default
    // button, which exports) or "Cancel" (Escape, or closing the alert), which changes nothing.
    // The archive stays marked unsaved unless the export succeeded (or there was no archive to
    // export).
    UnsavedChoice askAboutUnsavedChanges();
    // The same prompt; whether "Save" was chosen.
    bool checkForUnsavedChangesAndShowWarningIfNecessary() {
        return askAboutUnsavedChanges() == UnsavedChoice::Saved;
    }

    // Notification handlers (registered by the constructor; public so a front end can call them).
    void CorvUrlHasData(const platform::Notification& n);
    void CorvUrlHasImageData(const platform::Notification& n);
    void updateStatus(const platform::Notification& n = {});
    void crawlDidStop(const platform::Notification& n = {});
    void crawlWillContinue(const platform::Notification& n = {});
    void crawlDidFinish(const platform::Notification& n = {});

    // Stores one page (called by CorvUrlHasData) and counts it as stored or lost; returns the
    // file written, if any.
    std::optional<std::string> archivePage(const engine::CorvLink& link);

    // The archive format: Markdown (the window's format tag 1) or the page's bytes as fetched.
    void setArchiveAsMarkdown(bool markdown) {
        archiveAsMarkdown_ = markdown;
        listing_.pagesAsFetched = !markdown;
    }
    bool archiveAsMarkdown() const { return archiveAsMarkdown_; }

    GoState state() const { return state_; }
    std::string goTitle() const { return goTitleFor(state_); }
    std::int64_t scrapeCount() const { return scrapeCount_; }
    std::int64_t imageCount() const { return imageCount_; }
    // Delivered, stored and lost pages and images since the crawl started.
    const ArchiveCounts& counts() const { return counts_; }
    // Whether the archive holds pages as fetched (not Markdown): a consolidated export, which
    // takes only the Markdown files, would leave them out.
    bool archiveHoldsPagesAsFetched() const { return storedAsFetched_; }
    bool edited() const { return edited_; }
    bool finished() const { return finished_; }
    float progressProportion() const { return proportion_; }
    std::string pagesText() const;

    ArchiveListing& archiveDataSource() { return listing_; }
    const std::string& archiveFolder() const { return options_.archiveFolder; }
    std::string baseFolder() const;
    std::string imagesFolder() const { return imagesFolderIn(options_.archiveFolder); }
    const std::shared_ptr<engine::CorvHub>& hub() const { return hub_; }
    const SettingsWriter& settingsWriter() const { return writer_; }
    // The addresses and written links of the pages and images archived by this crawl.
    const OfflineLinks& offlineLinks() const { return offlineLinks_; }

private:
    // What the engine's workers make of each page, fixed when a crawl starts.
    engine::PageConversion pageConversionAtStart() const;
    void setState(GoState state);
    void setUnsaved(bool unsaved);

    platform::Settings* defaults_;
    CrawlView& view_;
    CrawlDialogs& dialogs_;
    Options options_;
    SettingsWriter writer_;
    std::shared_ptr<engine::CorvHub> hub_;
    ArchiveListing listing_;
    NameRegistry pageNames_;
    NameRegistry imageNames_;
    OfflineLinks offlineLinks_;
    std::vector<std::uint64_t> observers_;
    GoState state_ = GoState::Idle;
    std::int64_t scrapeCount_ = 0;
    std::int64_t imageCount_ = 0;
    ArchiveCounts counts_;
    bool storedAsFetched_ = false;
    float proportion_ = 0;
    bool edited_ = false;
    bool finished_ = false;
    bool archiveAsMarkdown_ = true;
    // The conversion settings of the crawl in progress, taken from the store when it starts.
    converter::Options conversion_;
};

}  // namespace crawl
