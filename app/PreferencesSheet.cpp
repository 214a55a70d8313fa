/*
 * Builds a three-tab dialog whose controls are tied to keys in the standard settings store. Each
 * control gets two paths: a signal handler that writes the user's change to the store, and a
 * closure in reloaders_ that copies the stored value back with the control's signals blocked.
 * Building the pages reads no setting, so the controls show plain widget defaults until
 * reloadFromSettings() runs. A change to the threads or the request limit also has the crawl half
 * recompute its delay, then refreshes the whole sheet.
 */
#include "app/PreferencesSheet.h"

#include "app/AppDelegate.h"
#include "crawl/gui/CrawlWindowSide.h"
#include "platform/Settings.h"
#include "ui/HelpTexts.h"
#include "ui/Manual.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QSpacerItem>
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

// The pages ask delegate_.manual for their help buttons while they are built, so a manual set on
// the delegate afterwards adds none. Only a reference to the delegate is kept, so it must outlive
// the sheet.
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
    // Close has the reject role, so its click arrives as rejected(); the sheet passes the request
    // to the delegate instead of closing itself.
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { delegate_.cancelPrefsDialog(); });
    layout->addWidget(buttons);
    // As large as the largest page needs, no larger.
    adjustSize();
}

namespace {
// One page of the sheet: a grid of rows with the label in the first column (right-aligned),
// the control in the second and its "?" in the third, so that all three line up down the page.
class PageGrid {
public:
    // The layout is installed on the page, which then owns it and the widgets added to it. A
    // PageGrid can therefore be a local that ends with the building method.
    explicit PageGrid(QWidget* page) : grid_(new QGridLayout(page)) {
        grid_->setColumnStretch(1, 1);
        grid_->setHorizontalSpacing(10);
        grid_->setVerticalSpacing(6);
        grid_->setContentsMargins(14, 14, 14, 14);
    }
    void addRow(const QString& label, QWidget* control, QWidget* help) {
        // An empty QGridLayout already reports one row, so the first control lands in row 1 and
        // row 0 stays empty. From then on this is the next free row.
        const int row = grid_->rowCount();
        if (!label.isEmpty()) {
            auto* l = new QLabel(label);
            l->setBuddy(control);
            grid_->addWidget(l, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        }
        grid_->addWidget(control, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        if (help) grid_->addWidget(help, row, 2, Qt::AlignRight | Qt::AlignVCenter);
    }
    // A line across the control and help columns (a note under a row).
    void addNote(QWidget* note) { grid_->addWidget(note, grid_->rowCount(), 1, 1, 2); }
    void addSpacing(int height) {
        grid_->addItem(new QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed), grid_->rowCount(), 0);
    }
    // Gives spare height to an empty row below the last one, so the rows stay together at the top.
    // Call it last: rows added later would land beneath the stretch.
    void finish() { grid_->setRowStretch(grid_->rowCount(), 1); }

private:
    QGridLayout* grid_;
};
}  // namespace

// Returns null when the key has no help action or the delegate has no manual; addRow() then leaves
// the third column empty.
QToolButton* PreferencesSheet::helpButton(const char* key, QWidget* parent) {
    const std::string_view action = ui::helpActionForSetting(key);
    if (action.empty() || !delegate_.manual) return nullptr;
    QToolButton* button = delegate_.manual->makeHelpButton(action, parent);
    button->setProperty("setting", QString::fromLatin1(key));
    return button;
}

// The box is made without a parent and gets one when it is put into a layout. The store is written
// before onChange runs, so the callback already sees the new value.
QCheckBox* PreferencesSheet::makeCheck(const QString& text, const char* key, std::function<void()> onChange) {
    auto* box = new QCheckBox(text);
    box->setObjectName(QStringLiteral("pref_") + QLatin1String(key));
    const std::string k = key;
    connect(box, &QCheckBox::toggled, this, [k, onChange](bool on) {
        store().setBool(on, k);
        if (onChange) onChange();
    });
    reloaders_.push_back([box, k] {
        // Without the blocker, showing a stored value that differs from the box would emit
        // toggled, write the value back and run onChange, which on the crawl page reloads the
        // sheet again.
        QSignalBlocker block(box);
        box->setChecked(store().boolForKey(k));
    });
    return box;
}

QSpinBox* PreferencesSheet::makeSpin(const char* key, int min, int max, const QString& suffix,
                                     std::function<void()> onChange) {
    auto* spin = new QSpinBox;
    spin->setObjectName(QStringLiteral("pref_") + QLatin1String(key));
    // A new spin box holds 0, so a range of 1 to 64 moves it to 1 and emits valueChanged. The
    // range is set before the handler is connected, which keeps that 1 from overwriting the stored
    // setting.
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
        // setValue() clamps to the range: a stored 0 for numberOfThreads shows as 1, while the
        // store keeps 0 because signals are blocked.
        spin->setValue(static_cast<int>(store().integerForKey(k)));
    });
    return spin;
}

QWidget* PreferencesSheet::buildMarkdownPage() {
    auto* page = new QWidget;
    PageGrid grid(page);
    // QT_TR_NOOP only marks the texts for translation; tr(k.text) looks them up when the row is
    // made.
    const struct {
        const char* text;
        const char* key;
    } keeps[] = {{QT_TR_NOOP("Links"), "includeLinksInMarkdown"},
                 {QT_TR_NOOP("Images"), "includeImagesInMarkdown"},
                 {QT_TR_NOOP("Leave out the navigation"), "parserContentIgnoreNav"},
                 {QT_TR_NOOP("Leave out the page header and footer"), "parserContentIgnoreHeader"},
                 {QT_TR_NOOP("Only the text of paragraphs"), "parserContentOnlyParas"}};
    bool first = true;
    for (const auto& k : keeps) {
        grid.addRow(first ? tr("The Markdown keeps:") : QString(), makeCheck(tr(k.text), k.key), nullptr);
        first = false;
    }
    grid.addSpacing(8);

    auto* ext = new QLineEdit;
    ext->setObjectName(QStringLiteral("pref_markdownFileExtension"));
    ext->setMaximumWidth(120);
    // textEdited fires for the user's edits, not for setText(), so the setting is written at each
    // keystroke but not on reload.
    connect(ext, &QLineEdit::textEdited, this,
            [](const QString& text) { store().setString(text.toStdString(), "markdownFileExtension"); });
    reloaders_.push_back([ext] {
        QSignalBlocker block(ext);
        ext->setText(QString::fromStdString(store().stringValue("markdownFileExtension")));
    });
    grid.addRow(tr("File extension:"), ext, nullptr);
    grid.finish();
    return page;
}

QWidget* PreferencesSheet::buildCrawlPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("crawlPrefsPage"));
    PageGrid grid(page);
    // Runs after the control has stored its value. The crawl side may be absent; the reload
    // happens either way, so a value that was adjusted in the store appears in the controls at
    // once.
    auto recalc = [this] {
        if (auto* side = delegate_.crawlSide()) side->recalcDelay();
        reloadFromSettings();
    };
    grid.addRow(tr("Threads:"), makeSpin("numberOfThreads", 1, 64, QString(), recalc), helpButton("numberOfThreads", page));
    grid.addRow(tr("Time-out:"), makeSpin("timeout", 1, 600, tr(" s")), helpButton("timeout", page));

    // "Limit to [n]" on one row, the number only editable while the limit is on.
    auto* rpm = new QWidget;
    auto* rpmRow = new QHBoxLayout(rpm);
    rpmRow->setContentsMargins(0, 0, 0, 0);
    auto* limit = makeCheck(tr("Limit to"), "limitRPM", recalc);
    auto* maxRpm = makeSpin("maxRPM", 1, 100000, QString(), recalc);
    // Matches the unchecked box: toggled fires only on a change, so a box that stays unchecked
    // would never disable the number.
    maxRpm->setEnabled(false);
    connect(limit, &QCheckBox::toggled, maxRpm, &QWidget::setEnabled);
    // The box reloads with its signals blocked, so the connection above stays silent and the
    // enabled state is set here. This closure must come after the one makeCheck() registered,
    // because it reads the box's refreshed state.
    reloaders_.push_back([limit, maxRpm] { maxRpm->setEnabled(limit->isChecked()); });
    rpmRow->addWidget(limit);
    rpmRow->addWidget(maxRpm);
    grid.addRow(tr("Requests per minute:"), rpm, helpButton("maxRPM", page));

    grid.addRow(tr("Levels limit:"), makeSpin("levelsLimit", 1, 100000, QString()), helpButton("levelsLimit", page));
    grid.addRow(tr("Links limit:"), makeSpin("linksLimit", 1, 100000000, QString()), helpButton("linksLimit", page));
    grid.addSpacing(8);

    const struct {
        const char* text;
        const char* key;
    } follows[] = {{QT_TR_NOOP("Internal links only"), "internalOnly"},
                   {QT_TR_NOOP("Treat www and the bare domain as one site"), "followSubdomains"},
                   {QT_TR_NOOP("Ignore a trailing slash"), "shouldIgnoreSlash"},
                   {QT_TR_NOOP("Ignore query strings"), "trimQuery"},
                   {QT_TR_NOOP("Don't follow links marked nofollow"), "dontFollowNofollowLinks"},
                   {QT_TR_NOOP("Obey robots.txt"), "observeRobotsTxt"}};
    bool first = true;
    for (const auto& f : follows) {
        grid.addRow(first ? tr("Links:") : QString(), makeCheck(tr(f.text), f.key), helpButton(f.key, page));
        first = false;
    }
    grid.addSpacing(8);
    grid.addRow(tr("Images:"), makeCheck(tr("Download the site's images"), "downloadImages"),
                helpButton("downloadImages", page));
    grid.addRow(tr("When finished:"), makeCheck(tr("Export the archive when the crawl finishes"), "saveOnComplete"),
                helpButton("saveOnComplete", page));
    grid.finish();
    return page;
}

// Fills userAgentField_ and presetsButton_, which the header's accessors expose; both are null
// until this page is built. No menu is attached to the button here.
QWidget* PreferencesSheet::buildUserAgentPage() {
    auto* page = new QWidget;
    PageGrid grid(page);
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    userAgentField_ = new QLineEdit(row);
    userAgentField_->setObjectName(QStringLiteral("userAgentString"));
    userAgentField_->setMinimumWidth(360);
    userAgentField_->setCursorPosition(0);
    // Text put into the field by code with setText() does not pass through here, so such code has
    // to store the setting itself.
    connect(userAgentField_, &QLineEdit::textEdited, this,
            [](const QString& text) { store().setString(text.toStdString(), "userAgentString"); });
    reloaders_.push_back([this] {
        QSignalBlocker block(userAgentField_);
        userAgentField_->setText(QString::fromStdString(store().stringValue("userAgentString")));
        // setText() leaves the cursor at the end; moving it back shows the start of a string
        // longer than the field.
        userAgentField_->setCursorPosition(0);
    });
    presetsButton_ = new QToolButton(row);
    presetsButton_->setObjectName(QStringLiteral("uaPresets"));
    presetsButton_->setText(tr("Presets"));
    presetsButton_->setPopupMode(QToolButton::InstantPopup);
    presetsButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    h->addWidget(userAgentField_, 1);
    h->addWidget(presetsButton_);
    grid.addRow(tr("User-Agent:"), row, helpButton("userAgentString", page));
    auto* note = new QLabel(tr("Sent with every request of a single page and of a crawl. Pick a preset or "
                               "type a string of your own."));
    note->setObjectName(QStringLiteral("userAgentNote"));
    note->setWordWrap(true);
    // Wide enough for the sentence on one or two lines, not a narrow column.
    note->setMinimumWidth(420);
    note->setForegroundRole(QPalette::PlaceholderText);
    grid.addNote(note);
    grid.finish();
    return page;
}

// Runs the closures in the order they were registered, which the request-limit row depends on. It
// can be called from inside a control's change handler, since the blocked signals keep it from
// triggering itself.
void PreferencesSheet::reloadFromSettings() {
    for (const auto& reload : reloaders_) reload();
}

}  // namespace app
