/*
 * Connects the main window to a crawl session: it builds the crawl tab, the archive tab and the
 * export choices, passes the window's commands to the session, and carries out what the session
 * asks of its view and its dialogs. Progress arrives by the session's calls and by two engine
 * notifications, and refreshStatus recomputes the labels from the session and its hub each time.
 * New pages reach the archive table through a short timer, so that a burst of them costs one
 * reload. The widgets are built before the session because the session is given this object to
 * call back.
 */
#include "crawl/gui/CrawlWindowSide.h"

#include "crawl/gui/ArchiveDataSource.h"
#include "engine/CorvHub.h"
#include "platform/Files.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"
#include "ui/ModalThings.h"
#include "ui/WindowSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <functional>

namespace crawl::gui {

namespace {
// The export choices refresh from the settings whenever a panel shows them.
class ExportChoicesView : public QWidget {
public:
    explicit ExportChoicesView(std::function<void()> refresh) : refresh_(std::move(refresh)) {}

protected:
    void showEvent(QShowEvent* event) override {
        // Refreshing before the base handler means the choices are already current when the view
        // appears, even if the settings were changed elsewhere while it was hidden.
        refresh_();
        QWidget::showEvent(event);
    }

private:
    std::function<void()> refresh_;
};

// How long a new page may wait before the archive table shows it.
constexpr int kArchiveRefreshMs = 250;

QString elapsedText(std::int64_t ms) {
    // Part seconds are dropped and hours are not wrapped into days: 3,725,000 ms is 3725 s and
    // gives "1:02:05".
    const std::int64_t s = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

CrawlWindowSide::CrawlWindowSide(CrawlWindowControls& controls) : controls_(controls) {
    buildCrawlTab();
    buildAccessoryView();

    // The session observes the engine's notifications from here on.
    session_ = std::make_unique<crawl::CrawlSession>(platform::Settings::standard(), *this, *this);

    auto* archiveLayout = new QVBoxLayout(controls_.archiveTabPage());
    archiveLayout->setContentsMargins(6, 6, 6, 6);
    // The table works directly on the session's listing, so it can only be built once the session
    // exists. Until then browser_ is not set, which is why the methods the session may call test
    // it first.
    browser_ = new ArchiveDataSource(session_->archiveDataSource(), controls_.archiveTabPage());
    archiveLayout->addWidget(browser_);
    browser_->awakeFromNib();

    // The crawl tab also shows the page just archived and the link counts.
    auto& center = platform::NotificationCenter::defaultCenter();
    // A std::any gives up its value only for the exact type stored, so both the const and the
    // non-const pointer are tried. With neither, or with a null link, the last page shown stays
    // and only the counts are refreshed.
    dataObserver_ = center.addObserver(engine::kUrlHasData, [this](const platform::Notification& n) {
        std::shared_ptr<const engine::CorvLink> link;
        if (auto p = std::any_cast<std::shared_ptr<const engine::CorvLink>>(&n.object)) link = *p;
        else if (auto q = std::any_cast<std::shared_ptr<engine::CorvLink>>(&n.object)) link = *q;
        if (link) currentLabel_->setText(QString::fromStdString(link->getActualLinkUrl()));
        refreshStatus();
    });
    updateObserver_ = center.addObserver(engine::kDidUpdateLink, [this](const platform::Notification&) { refreshStatus(); });
    // Single shot, because archiveDidChange starts it again when the next change comes; an idle
    // crawl causes no reloads.
    archiveRefresh_.setSingleShot(true);
    archiveRefresh_.setInterval(kArchiveRefreshMs);
    connect(&archiveRefresh_, &QTimer::timeout, this, [this] { refreshArchiveNow(); });
    // The elapsed time must advance even when no link is reported, so a running crawl also
    // refreshes the labels once a second. setGoTitle starts and stops this timer.
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, [this] { refreshStatus(); });
}

CrawlWindowSide::~CrawlWindowSide() {
    // The observers go first: their callbacks use this object and its session, and must not run
    // while either is being taken down.
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(dataObserver_);
    center.removeObserver(updateObserver_);
    // Read now, since the session is gone by the time the folder may be removed.
    const std::string archive = session_->archiveFolder();
    // Destroying the session stops the engine and joins its threads.
    session_.reset();
    // Only after the threads have ended can no page be written into the folder again, so this
    // removal has to follow the reset.
    if (removeArchiveWhenStopped_) platform::files::removeTree(archive);
    // The view was created without a parent, so no other widget of this class deletes it.
    delete accessory_;
}

void CrawlWindowSide::buildCrawlTab() {
    QWidget* page = controls_.crawlTabPage();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* progress = new QGroupBox(tr("Progress"), page);
    auto* form = new QFormLayout(progress);
    form->setLabelAlignment(Qt::AlignRight);
    stateLabel_ = new QLabel(tr("Idle"), progress);
    stateLabel_->setObjectName(QStringLiteral("crawlState"));
    pagesLabel_ = new QLabel(progress);
    pagesLabel_->setObjectName(QStringLiteral("pagesCrawled"));
    linksLabel_ = new QLabel(progress);
    linksLabel_->setObjectName(QStringLiteral("crawlLinks"));
    currentLabel_ = new QLabel(progress);
    currentLabel_->setObjectName(QStringLiteral("crawlCurrentPage"));
    currentLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    currentLabel_->setMinimumWidth(200);
    // The width of the text is ignored in the layout, so a long address cannot widen the window;
    // the minimum above keeps some of it visible.
    currentLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    rateLabel_ = new QLabel(progress);
    rateLabel_->setObjectName(QStringLiteral("crawlRate"));
    elapsedLabel_ = new QLabel(progress);
    elapsedLabel_->setObjectName(QStringLiteral("crawlElapsed"));
    form->addRow(tr("State:"), stateLabel_);
    form->addRow(tr("Pages archived:"), pagesLabel_);
    form->addRow(tr("Links done:"), linksLabel_);
    form->addRow(tr("Last page:"), currentLabel_);
    form->addRow(tr("Request rate:"), rateLabel_);
    form->addRow(tr("Elapsed:"), elapsedLabel_);
    column->addWidget(progress);

    // How the pages are archived, chosen before the crawl starts.
    auto* format = new QGroupBox(tr("Archive the pages as"), page);
    auto* formatRow = new QHBoxLayout(format);
    auto* markdown = new QRadioButton(tr("Markdown"), format);
    markdown->setObjectName(QStringLiteral("archiveFormatMarkdown"));
    auto* fetched = new QRadioButton(tr("The pages as fetched (HTML)"), format);
    fetched->setObjectName(QStringLiteral("archiveFormatFetched"));
    archiveFormat_ = new QButtonGroup(format);
    archiveFormat_->setObjectName(QStringLiteral("archiveFormat"));
    // The ids carry the meaning: go() archives as Markdown when the checked id is 1. The choice
    // lives only in these buttons, is not stored in the settings, and starts as Markdown.
    archiveFormat_->addButton(markdown, 1);
    archiveFormat_->addButton(fetched, 0);
    markdown->setChecked(true);
    formatRow->addWidget(markdown);
    formatRow->addWidget(fetched);
    formatRow->addStretch(1);
    column->addWidget(format);

    auto* hint = new QLabel(tr("To crawl a site, type its address above, turn \u201cSingle page\u201d off and press Go. "
                               "Pause and Continue with the same button. The crawl settings are in Preferences."),
                            page);
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint);
    column->addStretch(1);
}

void CrawlWindowSide::buildAccessoryView() {
    // Built without a parent because it is lent to the folder panel in chooseFolder; it stays
    // hidden until a panel shows it.
    accessory_ = new ExportChoicesView([this] { refreshAccessoryView(); });
    accessory_->setObjectName(QStringLiteral("archiveAccessoryView"));
    auto* row = new QHBoxLayout(accessory_);
    row->setContentsMargins(4, 4, 4, 4);
    row->addWidget(new QLabel(tr("Export as:"), accessory_));
    separateFiles_ = new QRadioButton(tr("Separate files"), accessory_);
    separateFiles_->setObjectName(QStringLiteral("exportSeparateFiles"));
    oneFile_ = new QRadioButton(tr("One consolidated file"), accessory_);
    oneFile_->setObjectName(QStringLiteral("exportOneFile"));
    exportImages_ = new QCheckBox(tr("With the images"), accessory_);
    exportImages_->setObjectName(QStringLiteral("exportImages"));
    row->addWidget(separateFiles_);
    row->addWidget(oneFile_);
    row->addSpacing(16);
    row->addWidget(exportImages_);
    exportOffline_ = new QCheckBox(tr("Links for offline reading"), accessory_);
    exportOffline_->setObjectName(QStringLiteral("exportOffline"));
    exportOffline_->setToolTip(tr("Links between the exported pages and to the saved images point at the exported "
                                  "files; all other links keep their full web address."));
    row->addWidget(exportOffline_);
    row->addStretch(1);
    auto& settings = platform::Settings::standard();
    // One connection serves both radio buttons: they exclude each other, so choosing separate
    // files turns this one off and stores 0. The reference captured is to the shared settings, not
    // to the local name.
    connect(oneFile_, &QRadioButton::toggled, this, [&settings](bool on) { settings.setInteger(on ? 1 : 0, "consolidateOutput"); });
    connect(exportImages_, &QCheckBox::toggled, this, [&settings](bool on) { settings.setBool(on, "downloadImages"); });
    connect(exportOffline_, &QCheckBox::toggled, this,
            [&settings](bool on) { settings.setBool(on, platform::keys::exportForOfflineReading); });
    accessory_->hide();
}

void CrawlWindowSide::refreshAccessoryView() {
    auto& settings = platform::Settings::standard();
    // Signals are blocked so that showing the settings does not write them back. A stored 2, for
    // example, checks the consolidated choice, and its toggled handler would otherwise replace the
    // 2 with 1.
    const QSignalBlocker a(oneFile_), b(separateFiles_), c(exportImages_), d(exportOffline_);
    // Any value but 0 means one consolidated file.
    const bool one = settings.integerForKey("consolidateOutput") != 0;
    oneFile_->setChecked(one);
    // Both buttons have to be set: Qt does not let the checked button of an exclusive pair be
    // unchecked directly, so when the setting has gone back to 0 it is checking this one that
    // releases the other.
    separateFiles_->setChecked(!one);
    exportImages_->setChecked(settings.boolForKey("downloadImages"));
    exportOffline_->setChecked(settings.boolForKey(platform::keys::exportForOfflineReading));
}

void CrawlWindowSide::refreshStatus() {
    const auto& hub = session_->hub();
    // Before a crawl there is no hub; the counts are then 0 and the link, time and rate labels are
    // left empty.
    const std::int64_t done = hub ? hub->getCheckedLinkCount() : 0;
    const std::int64_t known = hub ? hub->getTotalLinkCount() : 0;
    // The time of finished stretches plus that of the current one: 90 s before a pause and 30 s
    // since give 120,000 ms. Time spent paused is not counted.
    std::int64_t ms = elapsedBeforeMs_ + (running_.isValid() ? running_.elapsed() : 0);
    QString links;
    if (hub) {
        links = tr("%1 of %2").arg(done).arg(known);
        // The test prevents a division by zero before any link is known. The percentage is rounded
        // down, so 199 of 200 shows 99%, not 100%.
        if (known > 0) links += tr(" (%1%)").arg(static_cast<int>(100 * done / known));
    }
    linksLabel_->setText(links);
    elapsedLabel_->setText(hub ? elapsedText(ms) : QString());
    if (hub && session_->state() == GoState::Paused) {
        rateLabel_->setText(tr("paused"));
    } else if (hub && ms >= 1000) {
        // An average over the whole running time, taking checked links as requests: 50 links in
        // 30,000 ms are 100 a minute.
        rateLabel_->setText(tr("%1 requests per minute").arg(static_cast<double>(done) * 60000.0 / static_cast<double>(ms), 0, 'f', 0));
    } else {
        rateLabel_->setText(QString());
    }
    switch (session_->state()) {
    // The session returns to Idle after a crawl as well, so finished() decides which of the two
    // texts applies.
    case GoState::Idle: stateLabel_->setText(session_->finished() ? tr("Finished") : tr("Idle")); break;
    case GoState::Running: stateLabel_->setText(tr("Crawling")); break;
    case GoState::Paused: stateLabel_->setText(tr("Paused")); break;
    }
}

// ---- Crawl control ----------------------------------------------------------------------

void CrawlWindowSide::go() {
    // The button starts, pauses and continues, but only a start may take a new format and reset
    // the clock. Changing the format during a pause therefore has no effect on the crawl under
    // way.
    if (session_->state() == GoState::Idle) {
        session_->setArchiveAsMarkdown(archiveFormat_->checkedId() == 1);
        currentLabel_->clear();
        // The new start deletes the previous archive; nothing of it stays on screen.
        archiveCleared();
        elapsedBeforeMs_ = 0;
        running_.invalidate();
    }
    // Remembered because the call below can change the state, and only an attempt to start gets a
    // message in the status bar.
    const GoState before = session_->state();
    const QString address = controls_.addressFieldText().trimmed();
    session_->go(address.toStdString());
    if (before == GoState::Idle) {
        // A session still idle after go() did not accept the start; the text asks for an address.
        controls_.showStatus(session_->state() == GoState::Idle
                                 ? tr("No crawl started: type the address of the site to crawl first.")
                                 : tr("Crawling %1\u2026").arg(address));
    }
    refreshStatus();
}

crawl::UnsavedChoice CrawlWindowSide::askAboutUnsavedChanges() { return session_->askAboutUnsavedChanges(); }
void CrawlWindowSide::clearForRestart() {
    // The session clears first, so that the reload in archiveCleared lists what is left
    // afterwards.
    session_->clearForRestart();
    archiveCleared();
}
void CrawlWindowSide::removeArchiveFolders() {
    session_->removeArchiveFolders();
    archiveCleared();
}

void CrawlWindowSide::archiveCleared() {
    // Reloading alone keeps the text view's content, so the page shown is cleared separately.
    refreshArchiveNow();
    if (browser_) browser_->clearShownPage();
}

void CrawlWindowSide::refreshArchiveNow() {
    // This reload covers whatever the timer was waiting to show, so a pending one is cancelled
    // rather than repeated.
    archiveRefresh_.stop();
    if (browser_) browser_->reloadData();
}
void CrawlWindowSide::removeArchiveFoldersAtQuit() {
    // The engine may still be running and store another page after this removal, so the flag makes
    // the destructor remove the folder once more when the threads have ended.
    session_->removeArchiveFolders();
    removeArchiveWhenStopped_ = true;
}
void CrawlWindowSide::saveArchive() { session_->saveArchive(); }
void CrawlWindowSide::recalcDelay() { session_->recalcDelay(); }
void CrawlWindowSide::pauseIfNecessary() { session_->pauseIfNecessary(); }
bool CrawlWindowSide::isRunning() const { return session_->state() == GoState::Running; }

// ---- crawl::CrawlView -------------------------------------------------------------------

void CrawlWindowSide::setGoTitle(const std::string& title) {
    // The clock is driven from here, so the session must have its new state before it sets the
    // title.
    controls_.setGoTitle(QString::fromStdString(title));
    // The elapsed time counts while the crawl runs.
    const bool running = session_ && session_->state() == GoState::Running;
    // Whether running_ is valid tells if a stretch is being timed, so a repeated title in the same
    // state neither restarts the stretch nor adds it twice.
    if (running && !running_.isValid()) {
        running_.start();
        clock_.start();
    } else if (!running && running_.isValid()) {
        // The stretch must be added before invalidate(), which discards its start. After 60 s, a
        // pause and another 30 s, the total is 90,000 ms.
        elapsedBeforeMs_ += running_.elapsed();
        running_.invalidate();
        clock_.stop();
    }
    if (session_) refreshStatus();
}

void CrawlWindowSide::setGoEnabled(bool enabled) { controls_.setGoEnabled(enabled); }
void CrawlWindowSide::setActivityShown(bool shown) { controls_.setActivityShown(shown); }
void CrawlWindowSide::setProgressProportion(float proportion) { controls_.setProgressProportion(proportion); }

void CrawlWindowSide::setPagesText(const std::string& text) { pagesLabel_->setText(QString::fromStdString(text)); }
void CrawlWindowSide::setEdited(bool edited) { controls_.setEdited(edited); }
void CrawlWindowSide::selectTab(const std::string& identifier) {
    controls_.selectTab(QString::fromStdString(identifier));
}
void CrawlWindowSide::beep() { controls_.modal().beep(); }
void CrawlWindowSide::archiveDidChange() {
    // A timer already waiting is not restarted. Pages arriving every 100 ms would otherwise
    // postpone the reload for as long as they kept coming; this way the first one waits about 250
    // ms at most.
    if (!archiveRefresh_.isActive()) archiveRefresh_.start();
}
void CrawlWindowSide::selectAndShowFirstArchiveItem() {
    // The table may lag behind the archive by one timer interval, so it is brought up to date
    // before its first row is chosen.
    refreshArchiveNow();
    if (browser_) browser_->selectAndShowFirstItem();
}

void CrawlWindowSide::crawlFinished() {
    const auto& hub = session_->hub();
    const std::int64_t pages = session_->scrapeCount();
    const std::int64_t links = hub ? hub->getCheckedLinkCount() : 0;
    // The case of no pages has its own text because a crawl can check links without storing
    // anything.
    controls_.showStatus(pages == 0 ? tr("Crawl finished without archiving a page (%1 links checked).").arg(links)
                                    : tr("Crawl finished: %1 pages archived, %2 links checked.").arg(pages).arg(links));
}

void CrawlWindowSide::archiveExported(const crawl::ExportResult& result) {
    const QString folder = QString::fromStdString(result.exportFolder);
    if (result.status == crawl::ExportStatus::Exported) {
        // Passing the folder as well gives the status bar its button to open it; the failure
        // message below names the folder but offers no button.
        controls_.showStatus(tr("Archive exported to %1").arg(folder), folder);
    } else {
        controls_.showStatus(tr("Could not export the archive into %1.").arg(folder));
    }
}

// ---- crawl::CrawlDialogs ----------------------------------------------------------------

int CrawlWindowSide::runAlert(const crawl::AlertRequest& request) {
    const int index = controls_.modal().runAlert(controls_.dialogParent(), request.messageText, request.informativeText,
                                                 request.buttons, request.defaultButton, request.cancelButton);
    // The dialog answers with a position counted from 0 and the session expects codes counted from
    // kAlertFirstButton, so position 1 becomes kAlertFirstButton + 1. Any negative answer becomes
    // -1, which keeps it from being taken for a code near the first button.
    return index < 0 ? -1 : crawl::kAlertFirstButton + index;
}

std::optional<std::string> CrawlWindowSide::chooseFolder(const crawl::FolderPanelRequest& request) {
    // Done here as well as in showEvent, so the choices are current before the panel takes the
    // view.
    refreshAccessoryView();
    // The panel opens in the folder exported into last.
    auto& settings = platform::Settings::standard();
    auto chosen = controls_.modal().runFolderPanel(controls_.dialogParent(), request.prompt, request.title, accessory_,
                                                   settings.stringValue(ui::window_settings::kLastExportFolder));
    // Without a choice, or with an empty one, the folder remembered from the last export stays.
    // The folder is stored once chosen, before the export itself has run.
    if (chosen && !chosen->empty()) settings.setString(*chosen, ui::window_settings::kLastExportFolder);
    return chosen;
}

}  // namespace crawl::gui
