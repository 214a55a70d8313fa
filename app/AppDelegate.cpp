#include "app/AppDelegate.h"

#include "app/MainWindow.h"
#include "app/PreferencesSheet.h"
#include "converter/CorvMarkdownParser.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/Url.h"
#include "single/Dispatch.h"
#include "single/gui/LocalPaths.h"
#include "single/gui/MDStartingPointView.h"
#include "ui/Manual.h"
#include "ui/ProgBarTextFieldCell.h"
#include "ui/Spinner.h"
#include "ui/UAStringManager.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

namespace app {

namespace {

// The Markdown of a page fetched from `address` (HTTP(S) or file); "" when it cannot be loaded.
std::string convertAddress(const std::string& address, const std::string& userAgent) {
    auto parser = converter::CorvMarkdownParser::initWithUrl(address, userAgent,
                                                             converter::optionsFrom(platform::Settings::standard()));
    if (!parser) return {};
    parser->preProcessForMarkdown();
    return parser->getPostProcessedTextContent();
}

// The Markdown of HTML text held in memory.
std::string convertPasted(const std::string& text, const std::string& userAgent) {
    auto parser = converter::CorvMarkdownParser::initWithData(std::string_view(text), userAgent, false, false,
                                                              false, false, platform::enc::UTF8,
                                                              converter::optionsFrom(platform::Settings::standard()));
    if (!parser) return {};
    parser->preProcessForMarkdown();
    return parser->getPostProcessedTextContent();
}

// The text view's whole text as typed: blocks joined by "\n", no-break spaces kept.
std::string wholeText(const QPlainTextEdit* view) {
    QString raw = view->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    raw.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return raw.toStdString();
}

// The start tab's visible hint: a dashed drop zone, outlined in the highlight colour while
// something is dragged over it.
class DropHint : public QFrame {
public:
    void setHighlighted(bool on) {
        highlighted_ = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(highlighted_ ? QPalette::Highlight : QPalette::Mid), highlighted_ ? 2.5 : 1.5,
                 Qt::DashLine);
        p.setPen(pen);
        p.drawRoundedRect(QRectF(rect()).adjusted(24, 24, -24, -24), 10, 10);
    }

private:
    bool highlighted_ = false;
};

QFont systemFontAt(double points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(points);
    return font;
}

}  // namespace

QString AppDelegate::goTitle() { return QString::fromStdString(platform::localizedString("Go", "Corvane")); }
QString AppDelegate::pauseTitle() { return QString::fromStdString(platform::localizedString("Pause", "Corvane")); }
QString AppDelegate::continueTitle() {
    return QString::fromStdString(platform::localizedString("Continue", "Corvane"));
}

AppDelegate::AppDelegate(ui::ModalThings& modal, QObject* parent) : QObject(parent), modal_(modal) {
    loadPool_.setMaxThreadCount(4);
    loadWindowLayout();
    awakeFromNib();
}

AppDelegate::~AppDelegate() {
    // A page still loading finishes on its thread; its result is dropped with this object.
    loadPool_.waitForDone();
    // No focus or menu updates reach a window being taken apart.
    disconnect(qApp, nullptr, this, nullptr);
    crawlSide_.reset();
    delete manual;
    manual = nullptr;
    window_.reset();
}

void AppDelegate::awakeFromNib() {
    platform::Log("awokenFromNIB");
    uaStringManager->awakeFromNib();
}

void AppDelegate::loadWindowLayout() {
    window_ = std::make_unique<MainWindow>([this] { applicationWillTerminate(); });
    mainWindow = window_.get();
    mainWindow->setObjectName(QStringLiteral("mainWindow"));
    mainWindow->setWindowTitle(QStringLiteral("Tolvex[*]"));

    auto* central = new QWidget(mainWindow);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    // The address row: field, single-page switch, Go, indicator.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* addressLabel = new QLabel(tr("Address:"), central);
    urlField = new ui::ProgressAddressField(central);
    urlField->setObjectName(QStringLiteral("urlField"));
    urlField->setPlaceholderText(tr("Web address, file path, or HTML"));
    urlField->setClearButtonEnabled(true);
    addressLabel->setBuddy(urlField);
    pbtfc = &urlField->cell();
    followButton = new QCheckBox(tr("Single page"), central);
    followButton->setObjectName(QStringLiteral("followButton"));
    followButton->setToolTip(tr("On: convert this one page. Off: crawl the whole site into an archive."));
    followButton->setChecked(true);
    goButton = new QPushButton(goTitle(), central);
    goButton->setObjectName(QStringLiteral("goButton"));
    goButton->setMinimumWidth(90);
    visibilityProgressIndicator = new ui::Spinner(central);
    visibilityProgressIndicator->setObjectName(QStringLiteral("visibilityProgressIndicator"));
    row->addWidget(addressLabel);
    row->addWidget(urlField, 1);
    row->addWidget(followButton);
    row->addWidget(goButton);
    row->addWidget(visibilityProgressIndicator);
    column->addLayout(row);
    connect(goButton, &QPushButton::clicked, this, [this] { MarkDownGo(goButton); });
    connect(urlField, &QLineEdit::returnPressed, this, [this] { MarkDownGo(goButton); });

    // The tabs, shown in the order a user meets them; addressed by identifier only.
    mainTabView = new QTabWidget(central);
    mainTabView->setObjectName(QStringLiteral("mainTabView"));
    mainTabView->setDocumentMode(false);

    auto* startPage = new QWidget;
    startPage->setObjectName(QStringLiteral("startTab"));
    auto* stack = new QStackedLayout(startPage);
    stack->setStackingMode(QStackedLayout::StackAll);
    auto* hint = new DropHint;
    hint->setObjectName(QStringLiteral("startHint"));
    auto* hintLayout = new QVBoxLayout(hint);
    hintLayout->addStretch(2);
    auto* hintTitle = new QLabel(tr("Paste HTML here, or drop an HTML file"));
    hintTitle->setObjectName(QStringLiteral("startHintTitle"));
    QFont titleFont = hintTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    hintTitle->setFont(titleFont);
    hintTitle->setAlignment(Qt::AlignCenter);
    auto* hintText = new QLabel(
        tr("Press Ctrl+V to convert HTML or a web archive from the clipboard.\n"
           "Or type a web address or a file path above and press Go.\n"
           "Turn \u201cSingle page\u201d off to crawl a whole site into an archive."));
    hintText->setAlignment(Qt::AlignCenter);
    hintText->setForegroundRole(QPalette::PlaceholderText);
    hintLayout->addWidget(hintTitle);
    hintLayout->addSpacing(8);
    hintLayout->addWidget(hintText);
    hintLayout->addStretch(3);
    startingPointsView = new single::gui::MDStartingPointView(this, urlField);
    stack->addWidget(hint);
    stack->addWidget(startingPointsView);
    stack->setCurrentWidget(startingPointsView);
    connect(startingPointsView, &single::gui::MDStartingPointView::dragHighlightChanged, hint,
            [hint](bool on) { hint->setHighlighted(on); });

    MarkdownView = new QPlainTextEdit;
    MarkdownView->setObjectName(QStringLiteral("MarkdownView"));
    MarkdownView->setPlaceholderText(tr("The Markdown of a page appears here."));

    crawlTabPage = new QWidget;
    crawlTabPage->setObjectName(QStringLiteral("crawlTab"));
    archiveTabPage = new QWidget;
    archiveTabPage->setObjectName(QStringLiteral("archiveTab"));

    tabIdentifiers_ = {QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("2"), QStringLiteral("1")};
    mainTabView->addTab(startPage, tr("Start"));
    mainTabView->addTab(MarkdownView, tr("Markdown"));
    mainTabView->addTab(crawlTabPage, tr("Crawl"));
    mainTabView->addTab(archiveTabPage, tr("Archive"));
    connect(mainTabView, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(tabIdentifiers_.size())) tabViewDidSelectTabViewItem(tabIdentifiers_[index]);
    });
    column->addWidget(mainTabView, 1);
    mainWindow->setCentralWidget(central);

    // The help controller, the preferences sheet and its presets.
    manual = new ui::Manual(modal_, this);
    preferences = new PreferencesSheet(*this, mainWindow);
    prefsWindow = preferences;
    userAgentString = preferences->userAgentField();
    uaStringManager = new ui::UAStringManager(preferences->presetsButton(), userAgentString, this);

    buildMenus();
    mainWindow->resize(1000, 680);
}

void AppDelegate::buildMenus() {
    QMenuBar* bar = mainWindow->menuBar();
    auto addAction = [this](QMenu* menu, const QString& text, const char* name, QKeySequence keys, int tag,
                            std::function<void()> run) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setProperty("tag", tag);
        if (!keys.isEmpty()) a->setShortcut(keys);
        connect(a, &QAction::triggered, this, [run] { run(); });
        return a;
    };

    QMenu* file = bar->addMenu(tr("&File"));
    addAction(file, tr("&Save\u2026"), "saveMenuItem", QKeySequence::Save, 0, [this] { saveMenuItem(); });
    file->addSeparator();
    addAction(file, tr("&Quit"), "quitMenuItem", QKeySequence::Quit, 0, [this] { mainWindow->close(); });

    QMenu* edit = bar->addMenu(tr("&Edit"));
    auto addEdit = [&](const QString& text, const char* name, QKeySequence keys, int tag, const char* which) {
        QAction* a = addAction(edit, text, name, keys, tag, [this, which] { editCommand(QLatin1String(which)); });
        editActions_.push_back(a);
    };
    addEdit(tr("&Undo"), "undoMenuItem", QKeySequence::Undo, 0, "undo");
    addEdit(tr("&Redo"), "redoMenuItem", QKeySequence::Redo, 0, "redo");
    edit->addSeparator();
    addEdit(tr("Cu&t"), "cutMenuItem", QKeySequence::Cut, 0, "cut");
    addEdit(tr("&Copy"), "copyMenuItem", QKeySequence::Copy, 0, "copy");
    addEdit(tr("&Paste"), "pasteMenuItem", QKeySequence::Paste, 1, "paste");
    addEdit(tr("&Delete"), "deleteMenuItem", QKeySequence(), 0, "delete");
    edit->addSeparator();
    addEdit(tr("Select &All"), "selectAllMenuItem", QKeySequence::SelectAll, 0, "selectAll");
    connect(edit, &QMenu::aboutToShow, this, [this] { updateEditActions(); });
    connect(qApp, &QApplication::focusChanged, this, [this] { updateEditActions(); });

    QMenu* settings = bar->addMenu(tr("&Settings"));
    addAction(settings, tr("&Preferences\u2026"), "prefsMenuItem", QKeySequence(Qt::CTRL | Qt::Key_Comma), 0,
              [this] { beginPrefsDialog(); });

    QMenu* help = bar->addMenu(tr("&Help"));
    addAction(help, tr("Tolvex &Web Page"), "visitWebPageMenuItem", QKeySequence(), 0, [this] { visitWebPage(); });
    addAction(help, tr("&Start Page"), "startPageMenuItem", QKeySequence(), 0, [this] { selectStartingPoints(); });
    help->addSeparator();
    addAction(help, tr("&About Tolvex"), "aboutMenuItem", QKeySequence(), 0, [this] {
        QMessageBox::about(mainWindow, tr("About Tolvex"),
                           tr("<b>Tolvex</b> %1<br>Turns web pages into Markdown.")
                               .arg(QString::fromStdString(bundleVersionNumber())));
    });
}

QAction* AppDelegate::action(const QString& objectName) const {
    return mainWindow->findChild<QAction*>(objectName);
}

void AppDelegate::updateEditActions() {
    QWidget* focus = mainWindow->focusWidget();
    if (focus && focus == startingPointsView) {
        for (QAction* a : editActions_) a->setEnabled(startingPointsView->validateMenuItem(a));
        return;
    }
    // In menu order: undo, redo, cut, copy, paste, delete, select all.
    auto set = [&](std::initializer_list<bool> states) {
        int i = 0;
        for (bool on : states) editActions_[i++]->setEnabled(on);
    };
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        const bool sel = line->hasSelectedText(), ro = line->isReadOnly();
        set({line->isUndoAvailable(), line->isRedoAvailable(), sel && !ro, sel, !ro, sel && !ro, true});
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) {
        const bool sel = text->textCursor().hasSelection(), ro = text->isReadOnly();
        set({!ro && text->document()->isUndoAvailable(), !ro && text->document()->isRedoAvailable(), sel && !ro, sel,
             !ro, sel && !ro, true});
    } else {
        set({false, false, false, false, false, false, false});
    }
}

void AppDelegate::editCommand(const QString& which) {
    QWidget* focus = mainWindow->focusWidget();
    if (focus && focus == startingPointsView) {
        if (which == QLatin1String("paste")) startingPointsView->paste();
        return;
    }
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        if (which == "undo") line->undo();
        else if (which == "redo") line->redo();
        else if (which == "cut") line->cut();
        else if (which == "copy") line->copy();
        else if (which == "paste") line->paste();
        else if (which == "delete") line->del();
        else if (which == "selectAll") line->selectAll();
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) {
        if (which == "undo") text->undo();
        else if (which == "redo") text->redo();
        else if (which == "cut") text->cut();
        else if (which == "copy") text->copy();
        else if (which == "paste") text->paste();
        else if (which == "delete") text->textCursor().removeSelectedText();
        else if (which == "selectAll") text->selectAll();
    }
}

void AppDelegate::applicationDidFinishLaunching() {
    if (launched_) return;
    launched_ = true;
    defaults = &platform::Settings::standard();
    platform::Log("appDidFinishLaunching");
    // Notifications posted from the engine's threads are delivered through the event loop.
    platform::NotificationCenter::defaultCenter().setDispatcher([](std::function<void()> call) {
        QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
    });
    // The crawl half registers its notification observers when it is made.
    crawlSide_ = makeCrawlSide(*this);
    platform::prepareSettingsAtLaunch(*defaults);
    setDocumentEdited(false);
    MarkdownView->setFont(systemFontAt(13.0));
    preferences->reloadFromSettings();
    // "startingUrl" follows the address field, so a crawl can always start from what it shows.
    connect(urlField, &QLineEdit::textChanged, this,
            [this](const QString& text) { defaults->setString(text.toStdString(), "startingUrl"); });
    selectStartingPoints();
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_ || !launched_) return;
    terminated_ = true;
    checkForUnsavedChangesAndShowWarningIfNecessary();
    if (crawlSide_) crawlSide_->removeArchiveFoldersAtQuit();
}

// ---- Tabs -----------------------------------------------------------------------------------

void AppDelegate::selectTabViewItemWithIdentifier(const QString& identifier) {
    for (std::size_t i = 0; i < tabIdentifiers_.size(); ++i) {
        if (tabIdentifiers_[i] != identifier) continue;
        if (mainTabView->currentIndex() == static_cast<int>(i)) {
            // Selecting the tab shown already still focuses what it holds.
            tabViewDidSelectTabViewItem(identifier);
        } else {
            mainTabView->setCurrentIndex(static_cast<int>(i));
        }
        return;
    }
}

QString AppDelegate::selectedTabIdentifier() const {
    const int index = mainTabView->currentIndex();
    if (index < 0 || index >= static_cast<int>(tabIdentifiers_.size())) return {};
    return tabIdentifiers_[index];
}

void AppDelegate::tabViewDidSelectTabViewItem(const QString& identifier) {
    if (identifier == QLatin1String("3")) startingPointsView->setFocus(Qt::OtherFocusReason);
}

void AppDelegate::selectStartingPoints() {
    checkForUnsavedChangesAndShowWarningIfNecessary();
    if (goButton->text() == pauseTitle()) return;
    selectTabViewItemWithIdentifier(QStringLiteral("3"));
}

void AppDelegate::setDocumentEdited(bool edited) { mainWindow->setWindowModified(edited); }
bool AppDelegate::isDocumentEdited() const { return mainWindow->isWindowModified(); }

// ---- Single pages ---------------------------------------------------------------------------

void AppDelegate::MarkDownGo(QAbstractButton* sender) {
    if (!sender) sender = goButton;
    const std::string title = sender->text().toStdString();
    const std::string pause = pauseTitle().toStdString(), cont = continueTitle().toStdString();
    const std::string text = urlField->text().toStdString();
    single::GoInput input{title, pause, cont, text, followButton->isChecked() ? 1 : 0};
    single::GoAction decision = single::classifyGo(input);
    if (decision == single::GoAction::ForwardToCrawlControl) {
        go(goButton);
        return;
    }
    checkForUnsavedChangesAndShowWarningIfNecessary();
    switch (decision) {
    case single::GoAction::ForwardToCrawlControl:
    case single::GoAction::Nothing:
        return;
    case single::GoAction::ConvertPastedHtml:
        MarkDownStuffPasted(text);
        return;
    case single::GoAction::StartCrawl:
        selectTabViewItemWithIdentifier(QStringLiteral("2"));
        go(goButton);
        return;
    case single::GoAction::ConvertSinglePage:
        break;
    }
    selectTabViewItemWithIdentifier(QStringLiteral("4"));
    const auto address = single::gui::normalizeAddressOnDesktop(text, platform::files::homeFolder());
    if (!address) {
        platform::Log(single::kNormalisationFailedLog);
        return;
    }
    urlField->setText(QString::fromStdString(*address));
    startPageLoad(*address, userAgentString->text().toStdString());
}

void AppDelegate::startPageLoad(const std::string& address, const std::string& userAgent) {
    const std::uint64_t generation = ++generation_;
    pendingGeneration_ = generation;
    ++loadsRunning_;
    visibilityProgressIndicator->setIndeterminate(true);
    visibilityProgressIndicator->show();
    visibilityProgressIndicator->startAnimation();
    // The fetch and the conversion run off the main thread so the window keeps responding; the
    // result comes back through the event loop.
    loadPool_.start([this, generation, address, userAgent] {
        std::string markdown = convertAddress(address, userAgent);
        QMetaObject::invokeMethod(
            this, [this, generation, md = std::move(markdown)] { finishPageLoad(generation, md); },
            Qt::QueuedConnection);
    });
}

void AppDelegate::finishPageLoad(std::uint64_t generation, const std::string& markdown) {
    --loadsRunning_;
    // A newer Go, paste or drop has taken over: this result is not shown.
    if (generation != pendingGeneration_) return;
    pendingGeneration_ = 0;
    visibilityProgressIndicator->stopAnimation();
    MarkdownView->setPlainText(QString::fromStdString(markdown));
    emit markdownShown();
}

void AppDelegate::MarkDownFileDropped(const std::string& path) {
    urlField->setText(QString::fromStdString(path));
    followButton->setChecked(true);
    goButton->setText(goTitle());
    MarkDownGo(goButton);
}

void AppDelegate::MarkDownStuffPasted(const std::string& text) {
    if (pendingGeneration_ != 0) {
        // The pasted page replaces a page still loading.
        pendingGeneration_ = 0;
        visibilityProgressIndicator->stopAnimation();
    }
    ++generation_;
    MarkdownView->setPlainText(QString::fromStdString(convertPasted(text, userAgentString->text().toStdString())));
    selectTabViewItemWithIdentifier(QStringLiteral("4"));
    emit markdownShown();
}

std::string AppDelegate::markdownViewText() const { return wholeText(MarkdownView); }

// ---- Saving ---------------------------------------------------------------------------------

void AppDelegate::saveMenuItem() {
    const QString tab = selectedTabIdentifier();
    if (followButton->isChecked()) {
        if (tab != QLatin1String("4")) return;
        const std::string extension = defaults->stringValue("markdownFileExtension");
        auto chosen = modal_.runSavePanel(mainWindow, extension);
        if (!chosen || chosen->empty()) return;
        std::string path = *chosen;
        // The panel offers only this extension; a name typed with another one gets it added.
        if (!extension.empty() && platform::path::pathExtension(path) != extension) path += "." + extension;
        std::string error;
        if (!platform::files::writeAtomically(path, wholeText(MarkdownView), &error) &&
            defaults->integerForKey("verbosity") > 0) {
            platform::Log("Unsuccessful exporting markdown for simgle page to %@\n",
                          platform::Url::fileUrlForPath(path).absoluteString());
        }
        return;
    }
    if (tab == QLatin1String("1")) saveArchive();
}

// ---- The crawl half -------------------------------------------------------------------------

void AppDelegate::go(QAbstractButton*) {
    if (crawlSide_) crawlSide_->go();
}

void AppDelegate::clearForRestart() {
    if (crawlSide_) crawlSide_->clearForRestart();
}

void AppDelegate::saveArchive() {
    if (crawlSide_) crawlSide_->saveArchive();
}

bool AppDelegate::checkForUnsavedChangesAndShowWarningIfNecessary() {
    return crawlSide_ ? crawlSide_->checkForUnsavedChangesAndShowWarningIfNecessary() : false;
}

// ---- Small services -------------------------------------------------------------------------

void AppDelegate::beginPrefsDialog() {
    preferences->reloadFromSettings();
    prefsWindow->open();
}

void AppDelegate::cancelPrefsDialog() {
    prefsWindow->done(1);
    prefsWindow->hide();
}

void AppDelegate::visitWebPage() { modal_.openUrl(platform::productWebPageUrl()); }

std::string AppDelegate::bundleVersionNumber() const {
    return platform::versionString() + " (" + platform::bundleVersionString() + ")";
}

}  // namespace app
