// The crawl half of the window: the crawl session shown through the Go button, the indicator,
// the address field's progress bar, the crawl tab and the archive tab, with its questions
// asked through the window's modal interface.
#pragma once

#include "crawl/CrawlSession.h"
#include "crawl/gui/CrawlWindowControls.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QRadioButton;
class QWidget;

namespace crawl::gui {

class ArchiveDataSource;

class CrawlWindowSide : public QObject, public crawl::CrawlView, public crawl::CrawlDialogs {
    Q_OBJECT
public:
    // Fills the window's crawl and archive tabs and makes the session, which observes the
    // crawl notifications from then on.
    explicit CrawlWindowSide(CrawlWindowControls& controls);
    ~CrawlWindowSide() override;

    // The Go button when it starts, pauses or continues a crawl (reads the address field).
    void go();
    // The unsaved-changes prompt.
    crawl::UnsavedChoice askAboutUnsavedChanges();
    void clearForRestart();
    void removeArchiveFolders();
    // At quit: removes the archive folder now, and once more when the engine has stopped, in
    // case a page still under way arrived in between.
    void removeArchiveFoldersAtQuit();
    void saveArchive();
    void recalcDelay();
    void pauseIfNecessary();
    bool isRunning() const;

    // crawl::CrawlView
    void setGoTitle(const std::string& title) override;
    void setGoEnabled(bool enabled) override;
    void setActivityShown(bool shown) override;
    void setProgressProportion(float proportion) override;
    void setPagesText(const std::string& text) override;
    void setEdited(bool edited) override;
    void selectTab(const std::string& identifier) override;
    void beep() override;
    void archiveDidChange() override;
    void selectAndShowFirstArchiveItem() override;
    void crawlFinished() override;
    void archiveExported(const crawl::ExportResult& result) override;

    // crawl::CrawlDialogs
    int runAlert(const crawl::AlertRequest& request) override;
    std::optional<std::string> chooseFolder(const crawl::FolderPanelRequest& request) override;

    crawl::CrawlSession& session() { return *session_; }
    ArchiveDataSource* archiveDataSource() const { return browser_; }
    QWidget* archiveAccessoryView() const { return accessory_; }
    QLabel* pagesCrawled() const { return pagesLabel_; }
    QButtonGroup* archiveFormat() const { return archiveFormat_; }
    QLabel* linksLabel() const { return linksLabel_; }
    QLabel* currentPageLabel() const { return currentLabel_; }
    QLabel* rateLabel() const { return rateLabel_; }
    QLabel* elapsedLabel() const { return elapsedLabel_; }

private:
    void buildCrawlTab();
    void buildAccessoryView();
    void refreshAccessoryView();
    void refreshStatus();
    // Brings the archive table up to date now (a refresh still waiting is done at once).
    void refreshArchiveNow();
    // The archive was deleted: its table and the page shown go.
    void archiveCleared();

    CrawlWindowControls& controls_;
    QLabel* pagesLabel_ = nullptr;
    QButtonGroup* archiveFormat_ = nullptr;
    ArchiveDataSource* browser_ = nullptr;
    QWidget* accessory_ = nullptr;
    QRadioButton* oneFile_ = nullptr;
    QRadioButton* separateFiles_ = nullptr;
    QCheckBox* exportImages_ = nullptr;
    QCheckBox* exportOffline_ = nullptr;
    QLabel* linksLabel_ = nullptr;
    QLabel* currentLabel_ = nullptr;
    QLabel* rateLabel_ = nullptr;
    QLabel* elapsedLabel_ = nullptr;
    QLabel* stateLabel_ = nullptr;
    QTimer clock_;
    // Pages arrive faster than a person reads: the archive table takes them in a few times a
    // second, not once per page.
    QTimer archiveRefresh_;
    QElapsedTimer running_;
    std::int64_t elapsedBeforeMs_ = 0;
    std::uint64_t dataObserver_ = 0;
    std::uint64_t updateObserver_ = 0;
    std::unique_ptr<crawl::CrawlSession> session_;
    bool removeArchiveWhenStopped_ = false;
};

}  // namespace crawl::gui
