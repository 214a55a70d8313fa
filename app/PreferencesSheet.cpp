#include "app/PreferencesSheet.h"

#include "app/AppDelegate.h"
#include "crawl/gui/CrawlWindowSide.h"
#include "platform/Settings.h"
#include "ui/Manual.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

namespace {
platform::Settings& store() { return platform::Settings::standard(); }
}  // namespace

PreferencesSheet::PreferencesSheet(AppDelegate& delegate, QWidget* parent) : QDialog(parent), delegate_(delegate) {
    setObjectName(QStringLiteral("prefsWindow"));
    setWindowTitle(tr("Preferences"));
    setWindowModality(Qt::WindowModal);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("prefsTabs"));
    tabs->addTab(buildMarkdownPage(), tr("Markdown"));
    tabs->addTab(buildCrawlPage(), tr("Crawl"));
    tabs->addTab(buildUserAgentPage(), tr("User agent"));
    layout->addWidget(tabs);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("cancelPrefsDialog"));
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { delegate_.cancelPrefsDialog(); });
    layout->addWidget(buttons);
    resize(600, 470);
}

QWidget* PreferencesSheet::withHelp(QWidget* control, const char* helpAction) {
    if (!helpAction || !delegate_.manual) return control;
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(control);
    h->addWidget(delegate_.manual->makeHelpButton(helpAction, row), 0, Qt::AlignVCenter);
    h->addStretch(1);
    return row;
}

QCheckBox* PreferencesSheet::addCheck(QFormLayout* form, const QString& text, const char* key,
                                      const char* helpAction, std::function<void()> onChange) {
    auto* box = new QCheckBox(text);
    box->setObjectName(QStringLiteral("pref_") + QLatin1String(key));
    const std::string k = key;
    connect(box, &QCheckBox::toggled, this, [k, onChange](bool on) {
        store().setBool(on, k);
        if (onChange) onChange();
    });
    reloaders_.push_back([box, k] {
        QSignalBlocker block(box);
        box->setChecked(store().boolForKey(k));
    });
    form->addRow(withHelp(box, helpAction));
    return box;
}

QSpinBox* PreferencesSheet::addSpin(QFormLayout* form, const QString& label, const char* key, int min, int max,
                                    const QString& suffix, const char* helpAction, std::function<void()> onChange) {
    auto* spin = new QSpinBox;
    spin->setObjectName(QStringLiteral("pref_") + QLatin1String(key));
    spin->setRange(min, max);
    spin->setSuffix(suffix);
    // Written when the user is done with the number, not at every keystroke: the request-rate
    // rule may rewrite what it is given.
    spin->setKeyboardTracking(false);
    spin->setMinimumWidth(110);
    const std::string k = key;
    connect(spin, &QSpinBox::valueChanged, this, [k, onChange](int value) {
        store().setInteger(value, k);
        if (onChange) onChange();
    });
    reloaders_.push_back([spin, k] {
        QSignalBlocker block(spin);
        spin->setValue(static_cast<int>(store().integerForKey(k)));
    });
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(spin);
    if (helpAction && delegate_.manual) h->addWidget(delegate_.manual->makeHelpButton(helpAction, row));
    h->addStretch(1);
    form->addRow(label, row);
    return spin;
}

QWidget* PreferencesSheet::buildMarkdownPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->addRow(new QLabel(tr("What the Markdown keeps of a page:")));
    addCheck(form, tr("Links"), "includeLinksInMarkdown", nullptr);
    addCheck(form, tr("Images"), "includeImagesInMarkdown", nullptr);
    addCheck(form, tr("Leave out the navigation"), "parserContentIgnoreNav", nullptr);
    addCheck(form, tr("Leave out the page header and footer"), "parserContentIgnoreHeader", nullptr);
    addCheck(form, tr("Only the text of paragraphs"), "parserContentOnlyParas", nullptr);

    auto* ext = new QLineEdit;
    ext->setObjectName(QStringLiteral("pref_markdownFileExtension"));
    ext->setMaximumWidth(120);
    connect(ext, &QLineEdit::textEdited, this,
            [](const QString& text) { store().setString(text.toStdString(), "markdownFileExtension"); });
    reloaders_.push_back([ext] {
        QSignalBlocker block(ext);
        ext->setText(QString::fromStdString(store().stringValue("markdownFileExtension")));
    });
    form->addRow(tr("Markdown file extension:"), ext);
    return page;
}

QWidget* PreferencesSheet::buildCrawlPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("crawlPrefsPage"));
    auto* form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    auto recalc = [this] {
        if (auto* side = delegate_.crawlSide()) side->recalcDelay();
        reloadFromSettings();
    };
    addSpin(form, tr("Threads:"), "numberOfThreads", 1, 64, QString(), "threads", recalc);
    addSpin(form, tr("Time-out:"), "timeout", 1, 600, tr(" s"), "threads");
    auto* limit = addCheck(form, tr("Limit the requests per minute"), "limitRPM", nullptr, recalc);
    auto* maxRpm = addSpin(form, tr("Requests per minute:"), "maxRPM", 1, 100000, QString(), nullptr, recalc);
    maxRpm->setEnabled(false);
    connect(limit, &QCheckBox::toggled, maxRpm, &QWidget::setEnabled);
    reloaders_.push_back([limit, maxRpm] { maxRpm->setEnabled(limit->isChecked()); });
    addSpin(form, tr("Levels limit:"), "levelsLimit", 1, 100000, QString(), "levelslimit");
    addSpin(form, tr("Links limit:"), "linksLimit", 1, 100000000, QString(), "linkslimit");
    addCheck(form, tr("Internal links only"), "internalOnly", "internal");
    addCheck(form, tr("Treat www and the bare domain as one site"), "followSubdomains", "subdomain");
    addCheck(form, tr("Ignore a trailing slash"), "shouldIgnoreSlash", "trailingSlash");
    addCheck(form, tr("Ignore query strings"), "trimQuery", "querystring");
    addCheck(form, tr("Don't follow links marked nofollow"), "dontFollowNofollowLinks", "nofollow");
    addCheck(form, tr("Obey robots.txt"), "observeRobotsTxt", "robots");
    addCheck(form, tr("Download the site's images"), "downloadImages", "loadImages");
    addCheck(form, tr("Export the archive when the crawl finishes"), "saveOnComplete", "archive");
    return page;
}

QWidget* PreferencesSheet::buildUserAgentPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    userAgentField_ = new QLineEdit(row);
    userAgentField_->setObjectName(QStringLiteral("userAgentString"));
    userAgentField_->setMinimumWidth(300);
    userAgentField_->setCursorPosition(0);
    connect(userAgentField_, &QLineEdit::textEdited, this,
            [](const QString& text) { store().setString(text.toStdString(), "userAgentString"); });
    reloaders_.push_back([this] {
        QSignalBlocker block(userAgentField_);
        userAgentField_->setText(QString::fromStdString(store().stringValue("userAgentString")));
        userAgentField_->setCursorPosition(0);
    });
    presetsButton_ = new QToolButton(row);
    presetsButton_->setObjectName(QStringLiteral("uaPresets"));
    presetsButton_->setText(tr("Presets"));
    presetsButton_->setPopupMode(QToolButton::InstantPopup);
    presetsButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    h->addWidget(userAgentField_, 1);
    h->addWidget(presetsButton_);
    if (delegate_.manual) h->addWidget(delegate_.manual->makeHelpButton("useragent", row));
    form->addRow(tr("User-Agent:"), row);
    auto* note = new QLabel(tr("Sent with every request of a single page and of a crawl. Pick a preset or "
                               "type a string of your own."));
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    form->addRow(QString(), note);
    return page;
}

void PreferencesSheet::reloadFromSettings() {
    for (const auto& reload : reloaders_) reload();
}

}  // namespace app
