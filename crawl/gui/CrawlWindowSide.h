// The crawl half of the window: the crawl session shown through the Go button, the indicator,
// the address field's progress bar, the crawl tab and the archive tab, with its questions
// asked through the window's modal interface.
#pragma once

#include "app/CrawlSide.h"
#include "crawl/CrawlSession.h"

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

class CrawlWindowSide : public QObject, public app::CrawlSide, public crawl::CrawlView, public crawl::CrawlDialogs {
    Q_OBJECT
public:
    explicit CrawlWindowSide(app::AppDelegate& delegate);
    ~CrawlWindowSide() override;

    // app::CrawlSide
    void go() override;
    bool checkForUnsavedChangesAndShowWarningIfNecessary() override;
    void clearForRestart() override;
    void removeArchiveFolders() override;
    void removeArchiveFoldersAtQuit() override;
    void saveArchive() override;
    void recalcDelay() override;
    void pauseIfNecessary() override;
    bool isRunning() const override;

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

    // crawl::CrawlDialogs
    int runAlert(const crawl::AlertRequest& request) override;
    std::optional<std::string> chooseFolder(const crawl::FolderPanelRequest& request) override;

    crawl::CrawlSession& session() { return *session_; }
    ArchiveDataSource* archiveDataSource() const { return browser_; }
    QWidget* archiveAccessoryView() const { return accessory_; }
    QLabel* linksLabel() const { return linksLabel_; }
    QLabel* currentPageLabel() const { return currentLabel_; }
    QLabel* rateLabel() const { return rateLabel_; }
    QLabel* elapsedLabel() const { return elapsedLabel_; }

private:
    void buildCrawlTab();
    void buildAccessoryView();
    void refreshAccessoryView();
    void refreshStatus();

    app::AppDelegate& delegate_;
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
    QElapsedTimer running_;
    std::int64_t elapsedBeforeMs_ = 0;
    std::uint64_t dataObserver_ = 0;
    std::uint64_t updateObserver_ = 0;
    std::unique_ptr<crawl::CrawlSession> session_;
    bool removeArchiveWhenStopped_ = false;
};

}  // namespace crawl::gui
