#include "crawl/gui/CrawlWindowSide.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "crawl/gui/ArchiveDataSource.h"
#include "engine/CorvHub.h"
#include "platform/Files.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"
#include "ui/ProgBarTextFieldCell.h"
#include "ui/Spinner.h"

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

namespace app {
std::unique_ptr<CrawlSide> makeCrawlSide(AppDelegate& delegate) {
    return std::make_unique<crawl::gui::CrawlWindowSide>(delegate);
}
}  // namespace app

namespace crawl::gui {

namespace {
// The export choices refresh from the settings whenever a panel shows them.
class ExportChoicesView : public QWidget {
public:
    explicit ExportChoicesView(std::function<void()> refresh) : refresh_(std::move(refresh)) {}

protected:
    void showEvent(QShowEvent* event) override {
        refresh_();
        QWidget::showEvent(event);
    }

private:
    std::function<void()> refresh_;
};

QString elapsedText(std::int64_t ms) {
    const std::int64_t s = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

CrawlWindowSide::CrawlWindowSide(app::AppDelegate& delegate) : delegate_(delegate) {
    buildCrawlTab();
    buildAccessoryView();
    delegate_.archiveAccessoryView = accessory_;

    // The session observes the engine's notifications from here on.
    session_ = std::make_unique<crawl::CrawlSession>(platform::Settings::standard(), *this, *this);

    auto* archiveLayout = new QVBoxLayout(delegate_.archiveTabPage);
    archiveLayout->setContentsMargins(6, 6, 6, 6);
    browser_ = new ArchiveDataSource(session_->archiveDataSource(), delegate_.archiveTabPage);
    archiveLayout->addWidget(browser_);
    browser_->awakeFromNib();

    // The crawl tab also shows the page just archived and the link counts.
    auto& center = platform::NotificationCenter::defaultCenter();
    dataObserver_ = center.addObserver(engine::kUrlHasData, [this](const platform::Notification& n) {
        std::shared_ptr<const engine::CorvLink> link;
        if (auto p = std::any_cast<std::shared_ptr<const engine::CorvLink>>(&n.object)) link = *p;
        else if (auto q = std::any_cast<std::shared_ptr<engine::CorvLink>>(&n.object)) link = *q;
        if (link) currentLabel_->setText(QString::fromStdString(link->getActualLinkUrl()));
        refreshStatus();
    });
    updateObserver_ = center.addObserver(engine::kDidUpdateLink, [this](const platform::Notification&) { refreshStatus(); });
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, [this] { refreshStatus(); });
}

CrawlWindowSide::~CrawlWindowSide() {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(dataObserver_);
    center.removeObserver(updateObserver_);
    const std::string archive = session_->archiveFolder();
    // Destroying the session stops the engine and joins its threads.
    session_.reset();
    if (removeArchiveWhenStopped_) platform::files::removeTree(archive);
    if (delegate_.archiveAccessoryView == accessory_) delegate_.archiveAccessoryView = nullptr;
    delete accessory_;
}

void CrawlWindowSide::buildCrawlTab() {
    QWidget* page = delegate_.crawlTabPage;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* progress = new QGroupBox(tr("Progress"), page);
    auto* form = new QFormLayout(progress);
    form->setLabelAlignment(Qt::AlignRight);
    stateLabel_ = new QLabel(tr("Idle"), progress);
    stateLabel_->setObjectName(QStringLiteral("crawlState"));
    delegate_.pagesCrawled = new QLabel(progress);
    delegate_.pagesCrawled->setObjectName(QStringLiteral("pagesCrawled"));
    linksLabel_ = new QLabel(progress);
    linksLabel_->setObjectName(QStringLiteral("crawlLinks"));
    currentLabel_ = new QLabel(progress);
    currentLabel_->setObjectName(QStringLiteral("crawlCurrentPage"));
    currentLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    currentLabel_->setMinimumWidth(200);
    currentLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    rateLabel_ = new QLabel(progress);
    rateLabel_->setObjectName(QStringLiteral("crawlRate"));
    elapsedLabel_ = new QLabel(progress);
    elapsedLabel_->setObjectName(QStringLiteral("crawlElapsed"));
    form->addRow(tr("State:"), stateLabel_);
    form->addRow(tr("Pages archived:"), delegate_.pagesCrawled);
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
    delegate_.archiveFormat = new QButtonGroup(format);
    delegate_.archiveFormat->setObjectName(QStringLiteral("archiveFormat"));
    delegate_.archiveFormat->addButton(markdown, 1);
    delegate_.archiveFormat->addButton(fetched, 0);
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
    connect(oneFile_, &QRadioButton::toggled, this, [&settings](bool on) { settings.setInteger(on ? 1 : 0, "consolidateOutput"); });
    connect(exportImages_, &QCheckBox::toggled, this, [&settings](bool on) { settings.setBool(on, "downloadImages"); });
    connect(exportOffline_, &QCheckBox::toggled, this,
            [&settings](bool on) { settings.setBool(on, platform::keys::exportForOfflineReading); });
    accessory_->hide();
}

void CrawlWindowSide::refreshAccessoryView() {
    auto& settings = platform::Settings::standard();
    const QSignalBlocker a(oneFile_), b(separateFiles_), c(exportImages_), d(exportOffline_);
    // Any value but 0 means one consolidated file.
    const bool one = settings.integerForKey("consolidateOutput") != 0;
    oneFile_->setChecked(one);
    separateFiles_->setChecked(!one);
    exportImages_->setChecked(settings.boolForKey("downloadImages"));
    exportOffline_->setChecked(settings.boolForKey(platform::keys::exportForOfflineReading));
}

void CrawlWindowSide::refreshStatus() {
    const auto& hub = session_->hub();
    const std::int64_t done = hub ? hub->getCheckedLinkCount() : 0;
    const std::int64_t known = hub ? hub->getTotalLinkCount() : 0;
    std::int64_t ms = elapsedBeforeMs_ + (running_.isValid() ? running_.elapsed() : 0);
    linksLabel_->setText(hub ? tr("%1 of %2").arg(done).arg(known) : QString());
    elapsedLabel_->setText(hub ? elapsedText(ms) : QString());
    if (hub && ms >= 1000) {
        rateLabel_->setText(tr("%1 requests per minute").arg(static_cast<double>(done) * 60000.0 / static_cast<double>(ms), 0, 'f', 0));
    } else {
        rateLabel_->setText(QString());
    }
    switch (session_->state()) {
    case GoState::Idle: stateLabel_->setText(session_->finished() ? tr("Finished") : tr("Idle")); break;
    case GoState::Running: stateLabel_->setText(tr("Crawling")); break;
    case GoState::Paused: stateLabel_->setText(tr("Paused")); break;
    }
}

// ---- app::CrawlSide ---------------------------------------------------------------------

void CrawlWindowSide::go() {
    if (session_->state() == GoState::Idle) {
        session_->setArchiveAsMarkdown(delegate_.archiveFormat->checkedId() == 1);
        currentLabel_->clear();
        elapsedBeforeMs_ = 0;
        running_.invalidate();
    }
    session_->go(delegate_.urlField->text().toStdString());
    refreshStatus();
}

bool CrawlWindowSide::checkForUnsavedChangesAndShowWarningIfNecessary() {
    return session_->checkForUnsavedChangesAndShowWarningIfNecessary();
}
void CrawlWindowSide::clearForRestart() { session_->clearForRestart(); }
void CrawlWindowSide::removeArchiveFolders() { session_->removeArchiveFolders(); }
void CrawlWindowSide::removeArchiveFoldersAtQuit() {
    session_->removeArchiveFolders();
    removeArchiveWhenStopped_ = true;
}
void CrawlWindowSide::saveArchive() { session_->saveArchive(); }
void CrawlWindowSide::recalcDelay() { session_->recalcDelay(); }
void CrawlWindowSide::pauseIfNecessary() { session_->pauseIfNecessary(); }
bool CrawlWindowSide::isRunning() const { return session_->state() == GoState::Running; }

// ---- crawl::CrawlView -------------------------------------------------------------------

void CrawlWindowSide::setGoTitle(const std::string& title) {
    delegate_.goButton->setText(QString::fromStdString(title));
    // The elapsed time counts while the crawl runs.
    const bool running = session_ && session_->state() == GoState::Running;
    if (running && !running_.isValid()) {
        running_.start();
        clock_.start();
    } else if (!running && running_.isValid()) {
        elapsedBeforeMs_ += running_.elapsed();
        running_.invalidate();
        clock_.stop();
    }
    if (session_) refreshStatus();
}

void CrawlWindowSide::setGoEnabled(bool enabled) { delegate_.goButton->setEnabled(enabled); }

void CrawlWindowSide::setActivityShown(bool shown) {
    ui::Spinner* spinner = delegate_.visibilityProgressIndicator;
    if (shown) {
        spinner->startAnimation();
        spinner->show();
    } else {
        spinner->stopAnimation();
        spinner->hide();
    }
}

void CrawlWindowSide::setProgressProportion(float proportion) {
    delegate_.pbtfc->setProportion(proportion);
    delegate_.urlField->update();
}

void CrawlWindowSide::setPagesText(const std::string& text) { delegate_.pagesCrawled->setText(QString::fromStdString(text)); }
void CrawlWindowSide::setEdited(bool edited) { delegate_.setDocumentEdited(edited); }
void CrawlWindowSide::selectTab(const std::string& identifier) {
    delegate_.selectTabViewItemWithIdentifier(QString::fromStdString(identifier));
}
void CrawlWindowSide::beep() { delegate_.modal().beep(); }
void CrawlWindowSide::archiveDidChange() {
    if (browser_) browser_->reloadData();
}
void CrawlWindowSide::selectAndShowFirstArchiveItem() {
    if (browser_) browser_->selectAndShowFirstItem();
}

// ---- crawl::CrawlDialogs ----------------------------------------------------------------

int CrawlWindowSide::runAlert(const crawl::AlertRequest& request) {
    const int index = delegate_.modal().runAlert(delegate_.mainWindow, request.messageText, request.informativeText,
                                                 request.buttons);
    return index < 0 ? -1 : crawl::kAlertFirstButton + index;
}

std::optional<std::string> CrawlWindowSide::chooseFolder(const crawl::FolderPanelRequest& request) {
    refreshAccessoryView();
    return delegate_.modal().runFolderPanel(delegate_.mainWindow, request.prompt, request.title, accessory_);
}

}  // namespace crawl::gui
