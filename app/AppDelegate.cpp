/*
 * Builds the main window and turns its buttons, menus, drops and pastes into page conversions,
 * crawls and saves. The constructor lays out the widgets; applicationDidFinishLaunching then
 * connects the settings and creates the crawl half, so members that depend on either test for null
 * or run after launch. A single page goes from MarkDownGo through startConversion to a pool thread
 * and returns to finishPageLoad on the main thread, where a generation number decides whether its
 * result is still wanted. Crawl requests are handed to crawlSide_, which also answers whether
 * unsaved pages may be dropped.
 */
#include "app/AppDelegate.h"

#include "app/MainWindow.h"
#include "app/PreferencesSheet.h"
#include "crawl/gui/ArchiveDataSource.h"
#include "crawl/gui/CrawlWindowSide.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/Url.h"
#include "single/Dispatch.h"
#include "single/gui/LoadStatus.h"
#include "single/gui/LocalPaths.h"
#include "single/gui/MDStartingPointView.h"
#include "single/gui/SaveName.h"
#include "ui/Manual.h"
#include "ui/WindowSettings.h"
#include "ui/ProgBarTextFieldCell.h"
#include "ui/Spinner.h"
#include "ui/UAStringManager.h"

#include <QAction>
#include <QDialog>
#include <QIcon>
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
#include <QStatusBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

// The resources of a static library are registered by hand (outside any namespace).
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace app {

namespace {

// The text view's whole text as typed: blocks joined by "\n", no-break spaces kept.
std::string wholeText(const QPlainTextEdit* view) {
    // toPlainText() would turn no-break spaces into ordinary ones, so the raw text is taken and
    // its Unicode paragraph and line separators are replaced here instead.
    QString raw = view->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    raw.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return raw.toStdString();
}

// The start tab's visible hint: a dashed drop zone, outlined in the highlight colour while
// something is dragged over it.
class DropHint : public QFrame {
public:
    // update() queues a repaint; paintEvent then reads the flag to pick the pen's colour and
    // width.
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
        // The outline sits 24 pixels inside the frame: a 400 by 300 hint gets a 352 by 252
        // rectangle starting at (24, 24).
        p.drawRoundedRect(QRectF(rect()).adjusted(24, 24, -24, -24), 10, 10);
    }

private:
    bool highlighted_ = false;
};

}  // namespace

// These three titles double as state. MarkDownGo compares the Go button's text with the Pause and
// Continue titles to decide what a press means, so a label set on that button has to come from
// these functions, or the comparison fails in a translated interface.
QString AppDelegate::goTitle() { return QString::fromStdString(platform::localizedString("Go", "Corvane")); }
QString AppDelegate::pauseTitle() { return QString::fromStdString(platform::localizedString("Pause", "Corvane")); }
QString AppDelegate::continueTitle() {
    return QString::fromStdString(platform::localizedString("Continue", "Corvane"));
}

// The order matters: the icons must be registered before the layout loads them, and the layout
// creates the uaStringManager that awakeFromNib uses. The settings are not connected yet; defaults
// is set in applicationDidFinishLaunching.
AppDelegate::AppDelegate(ui::ModalThings& modal, QObject* parent) : QObject(parent), modal_(modal) {
    initResources();
    // Up to four pages load at once; a fifth waits in the pool's queue until a thread is free.
    loadPool_.setMaxThreadCount(4);
    loadWindowLayout();
    awakeFromNib();
}

// The workers post to this object, so they must end before anything is taken apart, and closing
// can take as long as the slowest load. The crawl half goes before the window whose widgets it
// drives through this object, and the help controller is deleted by hand so that it does not
// outlive the window.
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
    // The manager is created at the end of loadWindowLayout, so this may not run before it.
    uaStringManager->awakeFromNib();
}

void AppDelegate::loadWindowLayout() {
    // The window asks applicationShouldClose through this callback. window_ owns the window, while
    // mainWindow is a plain pointer to the same object and must not be deleted.
    window_ = std::make_unique<MainWindow>([this] { return applicationShouldClose(); });
    mainWindow = window_.get();
    mainWindow->setObjectName(QStringLiteral("mainWindow"));
    // The program's name once, with the desktop's mark for unsaved pages.
    mainWindow->setWindowTitle(QStringLiteral("Tolvex[*]"));
    mainWindow->setWindowIcon(applicationIcon());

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
    // The pointer leads into the address field's own cell and is valid for as long as the field
    // lives. setProgressProportion writes the crawl's progress through it.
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
    // Return in the field passes the Go button as sender too, so it does whatever the button's
    // current label says, including Pause or Continue.
    connect(goButton, &QPushButton::clicked, this, [this] { MarkDownGo(goButton); });
    connect(urlField, &QLineEdit::returnPressed, this, [this] { MarkDownGo(goButton); });

    // The tabs, shown in the order a user meets them; addressed by identifier only.
    mainTabView = new QTabWidget(central);
    mainTabView->setObjectName(QStringLiteral("mainTabView"));
    mainTabView->setDocumentMode(false);

    // The tab pages are made without a parent; addTab below gives them to the tab widget, which
    // then deletes them.
    auto* startPage = new QWidget;
    startPage->setObjectName(QStringLiteral("startTab"));
    auto* stack = new QStackedLayout(startPage);
    // StackAll keeps both widgets visible instead of showing one at a time. Making the starting
    // view current raises it above the hint, so drops and clicks reach the view and not the hint.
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
    startingPointsView = new single::gui::MDStartingPointView(*this, urlField);
    stack->addWidget(hint);
    stack->addWidget(startingPointsView);
    stack->setCurrentWidget(startingPointsView);
    // The view on top receives the drag, but the hint below draws the outline, so the state is
    // passed on by signal.
    connect(startingPointsView, &single::gui::MDStartingPointView::dragHighlightChanged, hint,
            [hint](bool on) { hint->setHighlighted(on); });

    MarkdownView = new QPlainTextEdit;
    MarkdownView->setObjectName(QStringLiteral("MarkdownView"));
    MarkdownView->setPlaceholderText(tr("The Markdown of a page appears here."));

    crawlTabPage_ = new QWidget;
    crawlTabPage_->setObjectName(QStringLiteral("crawlTab"));
    archiveTabPage_ = new QWidget;
    archiveTabPage_->setObjectName(QStringLiteral("archiveTab"));

    // Position i holds the identifier of tab i, so this list must follow the order of the addTab
    // calls: "3" is Start, "4" Markdown, "2" Crawl and "1" Archive. Moving a tab means moving its
    // entry here, and its entry in the View menu's arrays.
    tabIdentifiers_ = {QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("2"), QStringLiteral("1")};
    mainTabView->addTab(startPage, tr("Start"));
    mainTabView->addTab(MarkdownView, tr("Markdown"));
    mainTabView->addTab(crawlTabPage_, tr("Crawl"));
    mainTabView->addTab(archiveTabPage_, tr("Archive"));
    // Connected after the tabs are added, since adding the first one already changes the current
    // index and would set the focus while the window is half built.
    connect(mainTabView, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(tabIdentifiers_.size())) tabViewDidSelectTabViewItem(tabIdentifiers_[index]);
    });
    column->addWidget(mainTabView, 1);
    mainWindow->setCentralWidget(central);

    // The status bar says what happened: loads, failures, the crawl's end and the export.
    QStatusBar* status = mainWindow->statusBar();
    statusText_ = new QLabel(status);
    statusText_->setObjectName(QStringLiteral("statusText"));
    statusText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusText_->setMinimumWidth(100);
    // With the Ignored policy a long message or path does not widen the window; the label takes
    // the space that is left, down to its minimum of 100 pixels. The full text is in the tooltip.
    statusText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(statusText_, 1);
    openFolderButton_ = new QPushButton(tr("Open Folder"), status);
    openFolderButton_->setObjectName(QStringLiteral("openExportFolder"));
    openFolderButton_->setFlat(true);
    openFolderButton_->hide();
    status->addPermanentWidget(openFolderButton_);
    connect(openFolderButton_, &QPushButton::clicked, this, [this] {
        // The folder is read at the click, so the button opens the one given with the latest
        // status.
        if (!statusFolder_.isEmpty()) modal_.openUrl(platform::Url::fileUrlForPath(statusFolder_.toStdString()).absoluteString());
    });

    // The help controller, the preferences sheet and its presets.
    manual = new ui::Manual(modal_, this);
    preferences = new PreferencesSheet(*this, mainWindow);
    // Both names point to one object: preferences for the sheet's own methods, prefsWindow for
    // opening and closing it as a dialog.
    prefsWindow = preferences;
    userAgentString = preferences->userAgentField();
    uaStringManager = new ui::UAStringManager(preferences->presetsButton(), userAgentString, this);

    buildMenus();
    mainWindow->resize(1000, 680);
}

void AppDelegate::buildMenus() {
    QMenuBar* bar = mainWindow->menuBar();
    // The object name is the key by which action() finds an item later, so it has to stay unique
    // within the window. An empty key sequence leaves the item without a shortcut.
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
    // The command word is captured as a bare pointer, which holds because the callers pass string
    // literals. The order of the addEdit calls is the order of editActions_, and updateEditActions
    // relies on it by index.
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
    // The items are brought up to date when the menu opens and when the focus moves, because what
    // they can do depends on the focused widget and its selection.
    connect(edit, &QMenu::aboutToShow, this, [this] { updateEditActions(); });
    connect(qApp, &QApplication::focusChanged, this, [this] { updateEditActions(); });

    QMenu* settings = bar->addMenu(tr("&Settings"));
    addAction(settings, tr("&Preferences\u2026"), "prefsMenuItem", QKeySequence(Qt::CTRL | Qt::Key_Comma), 0,
              [this] { beginPrefsDialog(); });

    QMenu* help = bar->addMenu(tr("&Help"));
    addAction(help, tr("Tolvex &Web Page"), "visitWebPageMenuItem", QKeySequence(), 0, [this] { visitWebPage(); });
    addAction(help, tr("&Start Page"), "startPageMenuItem", QKeySequence(), 0, [this] { selectStartingPoints(); });
    help->addSeparator();
    addAction(help, tr("&About Tolvex"), "aboutMenuItem", QKeySequence(), 0, [this] { showAboutBox(); });

    // The Markdown views' zoom, kept in the settings.
    QMenu* view = bar->addMenu(tr("&View"));
    QAction* zoomIn = addAction(view, tr("Zoom &In"), "zoomInMenuItem", QKeySequence::ZoomIn, 0, [this] { zoomMarkdown(1); });
    // Ctrl+= too, where "+" needs Shift.
    zoomIn->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    // A step of 0, used by Normal Size below, means dropping the zoom rather than changing it by
    // nothing.
    addAction(view, tr("Zoom &Out"), "zoomOutMenuItem", QKeySequence::ZoomOut, 0, [this] { zoomMarkdown(-1); });
    addAction(view, tr("&Normal Size"), "actualSizeMenuItem", QKeySequence(Qt::CTRL | Qt::Key_0), 0,
              [this] { zoomMarkdown(0); });
    view->addSeparator();
    // The tabs from anywhere in the window, in the order they are shown.
    const char* tabNames[] = {"showStartTab", "showMarkdownTab", "showCrawlTab", "showArchiveTab"};
    const QString tabTitles[] = {tr("&Start"), tr("&Markdown"), tr("&Crawl"), tr("&Archive")};
    // i runs from 0 to 3 and serves as tab index and key offset at once: i = 2 gives Ctrl+3 and
    // opens the Crawl tab.
    for (int i = 0; i < 4; ++i) {
        QAction* a = addAction(view, tabTitles[i], tabNames[i], QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)), 0,
                               [this, i] { mainTabView->setCurrentIndex(i); });
        a->setShortcutContext(Qt::WindowShortcut);
    }
    addAction(view, tr("Next Tab"), "nextTab", QKeySequence(Qt::CTRL | Qt::Key_Tab), 0, [this] {
        // The remainder wraps past the end: with four tabs, index 3 goes to (3 + 1) % 4 = 0.
        mainTabView->setCurrentIndex((mainTabView->currentIndex() + 1) % mainTabView->count());
    });
    // Shift+Tab can arrive as Backtab or as Tab with Shift held, so both forms are registered;
    // setShortcuts replaces the single one given to addAction.
    addAction(view, tr("Previous Tab"), "previousTab", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), 0, [this] {
        // The count is added first because the remainder of a negative number is negative in C++:
        // from index 0 this gives (0 + 4 - 1) % 4 = 3 instead of -1.
        mainTabView->setCurrentIndex((mainTabView->currentIndex() + mainTabView->count() - 1) % mainTabView->count());
    })->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)});
    addAction(view, tr("Go to the &Address"), "focusAddressField", QKeySequence(Qt::CTRL | Qt::Key_L), 0, [this] {
        urlField->setFocus(Qt::ShortcutFocusReason);
        urlField->selectAll();
    });
    // The menu bar is the window's child, so these shortcuts work wherever the focus is in it.
}

QIcon AppDelegate::applicationIcon() {
    QIcon packaged;
    // Giving several sizes lets Qt pick a close match for a title bar or a task switcher instead
    // of scaling one picture.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) packaged.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    // The desktop's own copy of the installed icon when it has one, else the one built in.
    return QIcon::fromTheme(QStringLiteral("org.example.tolvex"), packaged);
}

// The dialog is built anew at each call and deletes itself when closed, so no pointer to it is
// kept. open() returns at once and blocks input to the main window without a nested event loop.
void AppDelegate::showAboutBox() {
    auto* box = new QDialog(mainWindow);
    box->setObjectName(QStringLiteral("aboutDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("About Tolvex"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(20, 20, 20, 16);
    row->setSpacing(18);
    auto* icon = new QLabel(box);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(applicationIcon().pixmap(64, 64));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    // The label is rich text, so the version is escaped; a "<" or "&" in it would otherwise be
    // read as markup.
    auto* name = new QLabel(tr("<b>Tolvex</b> %1").arg(QString::fromStdString(bundleVersionNumber()).toHtmlEscaped()), box);
    name->setObjectName(QStringLiteral("aboutName"));
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    name->setFont(big);
    auto* description = new QLabel(tr("Turns web pages into Markdown."), box);
    description->setObjectName(QStringLiteral("aboutDescription"));
    const QString page = QString::fromStdString(platform::productWebPageUrl());
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(page.toHtmlEscaped()), box);
    link->setObjectName(QStringLiteral("aboutWebPage"));
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The label would otherwise open the link by itself; with this off, linkActivated is emitted
    // and the address goes through modal_ like the program's other links.
    link->setOpenExternalLinks(false);
    connect(link, &QLabel::linkActivated, this, [this](const QString& url) { modal_.openUrl(url.toStdString()); });
    auto* close = new QPushButton(tr("Close"), box);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, box, &QDialog::accept);
    column->addWidget(name);
    column->addWidget(description);
    column->addWidget(link);
    column->addSpacing(8);
    column->addWidget(close, 0, Qt::AlignRight);
    row->addLayout(column);
    box->open();
}

QFont AppDelegate::markdownFont() const {
    // The desktop's own interface font at its own size, unless the user zoomed.
    QFont font = QApplication::font();
    // A stored size of 0 means no zoom. Before launch has set defaults the result is the same, so
    // the font can be asked for at any time.
    const auto points = defaults ? defaults->integerForKey(ui::window_settings::kMarkdownFontPointSize) : 0;
    if (points > 0) font.setPointSize(static_cast<int>(points));
    return font;
}

void AppDelegate::applyMarkdownFont() {
    const QFont font = markdownFont();
    MarkdownView->setFont(font);
    // The archive's text view exists only with the crawl half and its data source, so either may
    // be absent here.
    if (crawlSide_ && crawlSide_->archiveDataSource()) crawlSide_->archiveDataSource()->markdownTextView()->setFont(font);
}

// A step of 1 or -1 starts from the size the view shows now: from 11 points, zooming in stores 12.
// At either limit the clamp makes a further step change nothing.
void AppDelegate::zoomMarkdown(int step) {
    using namespace ui::window_settings;
    int points = 0;  // back to the desktop's size
    if (step != 0) {
        // pointSize() is -1 for a font whose size is set in pixels; 10 then serves as the starting
        // point.
        const int now = MarkdownView->font().pointSize() > 0 ? MarkdownView->font().pointSize() : 10;
        points = std::clamp(now + step, kSmallestFontPointSize, kLargestFontPointSize);
    }
    // The size must be stored first, because applyMarkdownFont reads it back from the settings.
    defaults->setInteger(points, kMarkdownFontPointSize);
    applyMarkdownFont();
}

QAction* AppDelegate::action(const QString& objectName) const {
    return mainWindow->findChild<QAction*>(objectName);
}

// The window's own focusWidget() is used because it still names the field that had the focus while
// an open menu holds the keyboard.
void AppDelegate::updateEditActions() {
    QWidget* focus = mainWindow->focusWidget();
    if (focus && focus == startingPointsView) {
        // The starting view judges its items itself. The text rules below do not fit it, since it
        // is neither a line edit nor a plain text editor.
        for (QAction* a : editActions_) a->setEnabled(startingPointsView->validateMenuItem(a));
        return;
    }
    // In menu order: undo, redo, cut, copy, paste, delete, select all.
    auto set = [&](std::initializer_list<bool> states) {
        // The states are matched to editActions_ by position alone, so a list longer than the
        // actions would run past the end, and a new Edit item needs a value in all three lists
        // below.
        int i = 0;
        for (bool on : states) editActions_[i++]->setEnabled(on);
    };
    // Copy needs a selection; Cut and Delete need a selection and a field that can be edited;
    // Paste needs the latter alone. A read-only field with selected text therefore offers Copy and
    // Select All, but not Cut, Paste or Delete.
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
    // On the start tab Paste is the one command that does anything: it hands the clipboard to the
    // view for conversion. The others are dropped.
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
        // For "delete", textCursor() returns a copy, but removing its selection edits the document
        // itself, so the cursor need not be set back.
        if (which == "undo") text->undo();
        else if (which == "redo") text->redo();
        else if (which == "cut") text->cut();
        else if (which == "copy") text->copy();
        else if (which == "paste") text->paste();
        else if (which == "delete") text->textCursor().removeSelectedText();
        else if (which == "selectAll") text->selectAll();
    }
}

// Runs once; a second call returns at once. The steps depend on their order: defaults is needed by
// the later ones, and the dispatcher must be in place before the crawl half exists, or a
// notification could reach it on an engine thread.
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
    crawlSide_ = std::make_unique<crawl::gui::CrawlWindowSide>(*this);
    // These are pointers to things the crawl half made. They are borrowed, and stop being valid
    // when the destructor resets crawlSide_.
    pagesCrawled = crawlSide_->pagesCrawled();
    archiveFormat = crawlSide_->archiveFormat();
    archiveAccessoryView = crawlSide_->archiveAccessoryView();
    // The settings are prepared before the font and the preferences sheet are read from them.
    platform::prepareSettingsAtLaunch(*defaults);
    setDocumentEdited(false);
    applyMarkdownFont();
    preferences->reloadFromSettings();
    // "startingUrl" follows the address field, so a crawl can always start from what it shows.
    connect(urlField, &QLineEdit::textChanged, this,
            [this](const QString& text) { defaults->setString(text.toStdString(), "startingUrl"); });
    selectStartingPoints();
}

// Answers the window's request to close. Cancel keeps the program running and leaves terminated_
// unset, so the next attempt asks again. Once the answer is yes, terminated_ keeps
// applicationWillTerminate from asking a second time and removing the folders twice.
bool AppDelegate::applicationShouldClose() {
    if (terminated_ || !launched_) return true;
    if (askAboutUnsavedChanges() == crawl::UnsavedChoice::Cancelled) return false;
    terminated_ = true;
    if (crawlSide_) crawlSide_->removeArchiveFoldersAtQuit();
    return true;
}

// Does the work of applicationShouldClose when the end comes by another way. The flag is set
// before the question, so a close request arriving while the question is open passes straight
// through.
void AppDelegate::applicationWillTerminate() {
    if (terminated_ || !launched_) return;
    terminated_ = true;
    // The program ends here whatever the answer (a termination signal): "Cancel" keeps the
    // archive folder on disk rather than deleting pages the user wanted to keep.
    if (askAboutUnsavedChanges() == crawl::UnsavedChoice::Cancelled) return;
    if (crawlSide_) crawlSide_->removeArchiveFoldersAtQuit();
}

// ---- Tabs -----------------------------------------------------------------------------------

void AppDelegate::selectTabViewItemWithIdentifier(const QString& identifier) {
    // Finds the tab's position by its identifier; an unknown one changes nothing. Changing the
    // index emits currentChanged, which calls tabViewDidSelectTabViewItem, so the other branch has
    // to call it directly.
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
    // With no current tab the index is -1 and the result is an empty string, which matches none of
    // the identifiers.
    if (index < 0 || index >= static_cast<int>(tabIdentifiers_.size())) return {};
    return tabIdentifiers_[index];
}

void AppDelegate::tabViewDidSelectTabViewItem(const QString& identifier) {
    // The starting view needs the keyboard focus for Ctrl+V to reach it, because editCommand
    // follows the focus. The other tabs leave the focus where it is.
    if (identifier == QLatin1String("3")) startingPointsView->setFocus(Qt::OtherFocusReason);
}

void AppDelegate::selectStartingPoints() {
    if (askAboutUnsavedChanges() == crawl::UnsavedChoice::Cancelled) return;
    // The Pause label means a crawl is under way, and the view then stays on the tab the user is
    // watching.
    if (goButton->text() == pauseTitle()) return;
    selectTabViewItemWithIdentifier(QStringLiteral("3"));
}

void AppDelegate::setDocumentEdited(bool edited) { mainWindow->setWindowModified(edited); }
bool AppDelegate::isDocumentEdited() const { return mainWindow->isWindowModified(); }

// ---- Single pages ---------------------------------------------------------------------------

void AppDelegate::MarkDownGo(QAbstractButton* sender) {
    // Called without a sender, it acts as if the Go button had been pressed.
    if (!sender) sender = goButton;
    const std::string title = sender->text().toStdString();
    const std::string pause = pauseTitle().toStdString(), cont = continueTitle().toStdString();
    const std::string text = urlField->text().toStdString();
    single::GoInput input{title, pause, cont, text, followButton->isChecked() ? 1 : 0};
    single::GoAction decision = single::classifyGo(input);
    // Steering a crawl goes ahead of the question about unsaved changes, so pausing or continuing
    // never brings up that dialog.
    if (decision == single::GoAction::ForwardToCrawlControl) {
        go(goButton);
        return;
    }
    // Asked before any tab or field changes, so Cancel leaves the window as it was.
    if (askAboutUnsavedChanges() == crawl::UnsavedChoice::Cancelled) return;
    switch (decision) {
    case single::GoAction::ForwardToCrawlControl:
    case single::GoAction::Nothing:
        return;
    case single::GoAction::ConvertPastedHtml:
        MarkDownStuffPasted(text);
        return;
    case single::GoAction::StartCrawl:
        // The address is completed before go() because setting the field's text also stores it as
        // "startingUrl", and the crawl should start from the completed form.
        selectTabViewItemWithIdentifier(QStringLiteral("2"));
        completeCrawlAddress();
        go(goButton);
        return;
    case single::GoAction::ConvertSinglePage:
        break;
    }
    selectTabViewItemWithIdentifier(QStringLiteral("4"));
    const auto address = single::gui::normalizeAddressOnDesktop(text, platform::files::homeFolder());
    // Nothing has been started at this point, so a load already running keeps its generation and
    // still shows its result.
    if (!address) {
        platform::Log(single::kNormalisationFailedLog);
        return;
    }
    urlField->setText(QString::fromStdString(*address));
    // Kept apart from shownAddress_ until the load succeeds. The worker below gets copies of the
    // address, user agent and options, so later edits in the window do not affect it and it
    // touches no widget.
    pendingAddress_ = *address;
    // The settings of the conversion are taken now, when the user asked for it.
    startConversion(*address, [address = *address, userAgent = userAgentString->text().toStdString(),
                               options = converter::optionsFrom(*defaults)] {
        return single::convertAddress(address, userAgent, {}, options);
    });
}

void AppDelegate::completeCrawlAddress() {
    // A crawl starts from the address a single page would load: "example.org/docs/" is completed
    // into "http://example.org/docs/" as the single page and the command line complete it.
    const QString typed = urlField->text().trimmed();
    // An empty field is left alone and does not count as a failed address in the log.
    if (typed.isEmpty()) return;
    if (auto address = single::gui::normalizeAddressOnDesktop(typed.toStdString(), platform::files::homeFolder())) {
        urlField->setText(QString::fromStdString(*address));
    } else {
        platform::Log(single::kNormalisationFailedLog);
    }
}

// The shared path for addresses and pasted HTML. work runs on a pool thread, so it must own what
// it uses and stay away from widgets; source is the text the status bar shows for it.
void AppDelegate::startConversion(const std::string& source, std::function<single::ConversionResult()> work) {
    // The latest generation wins. If page A gets 5 and page B then gets 6, A's result arrives with
    // 5, differs from the pending 6 and is dropped; B's is shown, whichever finishes first. The
    // older load is not stopped, just ignored.
    const std::uint64_t generation = ++generation_;
    pendingGeneration_ = generation;
    pendingSource_ = source;
    ++loadsRunning_;
    showStatus(QString::fromStdString(single::gui::loadingStatus(source)));
    visibilityProgressIndicator->setIndeterminate(true);
    visibilityProgressIndicator->show();
    visibilityProgressIndicator->startAnimation();
    // The fetch and the conversion run off the main thread so the window keeps responding; the
    // result comes back through the event loop.
    loadPool_.start([this, generation, work = std::move(work)] {
        // Naming this object as the receiver makes Qt run finishPageLoad in its thread, and
        // discard the call if the object is gone by then. The counters and pending fields are thus
        // touched on the main thread alone and need no lock.
        single::ConversionResult result = work();
        QMetaObject::invokeMethod(
            this, [this, generation, r = std::move(result)] { finishPageLoad(generation, r); }, Qt::QueuedConnection);
    });
}

void AppDelegate::finishPageLoad(std::uint64_t generation, const single::ConversionResult& result) {
    // Counted down before the generation test, since a superseded load has also ended; after the
    // early return the count would never come back to zero.
    --loadsRunning_;
    // A newer Go, paste or drop has taken over: this result is not shown.
    if (generation != pendingGeneration_) return;
    // Zero marks that no load is pending. The indicator is stopped here and not above the test, so
    // an old result does not stop it while a newer page is loading.
    pendingGeneration_ = 0;
    visibilityProgressIndicator->stopAnimation();
    // A failure leaves the Markdown shown before in place, and the status bar says why.
    const bool keptPrevious = !result.markdown && !MarkdownView->document()->isEmpty();
    showStatus(QString::fromStdString(single::gui::resultStatus(pendingSource_, result, keptPrevious)));
    // An empty Markdown text still counts as a success and clears the view; a missing one is a
    // failure. shownAddress_ moves together with the text, so the name suggested at saving belongs
    // to the page on screen.
    if (result.markdown) {
        MarkdownView->setPlainText(QString::fromStdString(*result.markdown));
        shownAddress_ = pendingAddress_;
    }
    // Emitted after a failure as well, but not for a superseded load, so a listener must not take
    // it as proof of new text.
    emit markdownShown();
}

// Puts the window in the state of a typed path with Single page on, then presses Go. The label is
// reset first because a Pause or Continue label would make MarkDownGo treat the press differently.
void AppDelegate::MarkDownFileDropped(const std::string& path) {
    urlField->setText(QString::fromStdString(path));
    followButton->setChecked(true);
    goButton->setText(goTitle());
    MarkDownGo(goButton);
}

void AppDelegate::MarkDownStuffPasted(const std::string& text) {
    // Reached by a paste and also by MarkDownGo, when the address field holds HTML instead of an
    // address.
    selectTabViewItemWithIdentifier(QStringLiteral("4"));
    // Pasted HTML is UTF-8 text; it is converted as a page's bytes are, off the main thread.
    pendingAddress_.clear();
    // The text is copied into the task because the caller's string may be gone before a pool
    // thread starts. With the pending address cleared above, a successful result leaves
    // shownAddress_ empty and the save name is suggested without one.
    startConversion("the pasted HTML", [text, options = converter::optionsFrom(*defaults)] {
        return single::convertBytes(text, platform::enc::UTF8, options);
    });
}

std::string AppDelegate::markdownViewText() const { return wholeText(MarkdownView); }

// ---- Saving ---------------------------------------------------------------------------------

void AppDelegate::saveMenuItem() {
    // The Single page switch and the tab together decide what is saved: switched on, the Markdown
    // tab's text; switched off, the archive from the Archive tab. In other combinations nothing
    // happens.
    const QString tab = selectedTabIdentifier();
    if (followButton->isChecked()) {
        if (tab != QLatin1String("4")) return;
        const std::string extension = defaults->stringValue("markdownFileExtension");
        const std::string text = wholeText(MarkdownView);
        // The page's own name, in the folder saved into last.
        std::string folder = defaults->stringValue(ui::window_settings::kLastSaveFolder);
        // The remembered folder may have been deleted or unmounted since the last save, so it is
        // checked and the home folder takes its place.
        if (folder.empty() || !platform::files::isDirectory(folder)) folder = platform::files::homeFolder();
        const std::string suggested = platform::path::appendingPathComponent(
            folder, single::gui::suggestedFileName(text, shownAddress_, extension));
        auto chosen = modal_.runSavePanel(mainWindow, extension, suggested);
        // No value or an empty path means the panel was cancelled; the status bar keeps its
        // message.
        if (!chosen || chosen->empty()) return;
        // A name typed with another extension gets this one added; a Markdown one is kept.
        const std::string path = single::gui::withMarkdownExtension(*chosen, extension);
        std::string error;
        // The folder is remembered after a successful write, so a failed one does not change where
        // the next panel opens. Saving to "/tmp/notes/page.md" stores "/tmp/notes".
        if (platform::files::writeAtomically(path, text, &error)) {
            defaults->setString(platform::path::deletingLastPathComponent(path), ui::window_settings::kLastSaveFolder);
            showStatus(tr("Saved the Markdown to %1").arg(QString::fromStdString(path)));
            return;
        }
        showStatus(tr("Could not save the Markdown to %1: %2").arg(QString::fromStdString(path), QString::fromStdString(error)));
        if (defaults->integerForKey("verbosity") > 0) {
            platform::Log("Unsuccessful exporting markdown for simgle page to %@\n",
                          platform::Url::fileUrlForPath(path).absoluteString());
        }
        return;
    }
    if (tab == QLatin1String("1")) saveArchive();
}

// ---- The crawl half -------------------------------------------------------------------------

QWidget* AppDelegate::dialogParent() const { return mainWindow; }
QString AppDelegate::addressFieldText() const { return urlField->text(); }
// The crawl half changes the meaning of the next press through this label, which MarkDownGo reads
// back.
void AppDelegate::setGoTitle(const QString& title) { goButton->setText(title); }
void AppDelegate::setGoEnabled(bool enabled) { goButton->setEnabled(enabled); }

// A crawl shares this indicator with single-page loads, so hiding it here also hides it for a page
// that is still loading.
void AppDelegate::setActivityShown(bool shown) {
    if (shown) {
        visibilityProgressIndicator->startAnimation();
        visibilityProgressIndicator->show();
    } else {
        visibilityProgressIndicator->stopAnimation();
        visibilityProgressIndicator->hide();
    }
}

void AppDelegate::setProgressProportion(float proportion) {
    pbtfc->setProportion(proportion);
    // The field is asked to repaint after its cell has the new proportion, so the bar follows the
    // crawl.
    urlField->update();
}

// A status without a folder hides the Open Folder button and forgets the former folder, so the
// button never refers to an older message.
void AppDelegate::showStatus(const QString& text, const QString& folder) {
    statusText_->setText(text);
    statusText_->setToolTip(text);
    statusFolder_ = folder;
    openFolderButton_->setVisible(!folder.isEmpty());
}

QString AppDelegate::statusText() const { return statusText_->text(); }

void AppDelegate::go(QAbstractButton*) {
    // The sender is not used; the crawl half reads what it needs through this object. Before
    // launch there is no crawl half, and this and the next two calls do nothing.
    if (crawlSide_) crawlSide_->go();
}

void AppDelegate::clearForRestart() {
    if (crawlSide_) crawlSide_->clearForRestart();
}

void AppDelegate::saveArchive() {
    if (crawlSide_) crawlSide_->saveArchive();
}

bool AppDelegate::checkForUnsavedChangesAndShowWarningIfNecessary() {
    // True for Saved alone: both Cancelled and nothing to save give false. Code that wants to know
    // whether it may go on should compare askAboutUnsavedChanges with Cancelled, as the callers in
    // this class do.
    return askAboutUnsavedChanges() == crawl::UnsavedChoice::Saved;
}

crawl::UnsavedChoice AppDelegate::askAboutUnsavedChanges() {
    // Without a crawl half there are no crawled pages to lose, so callers go on without a
    // question.
    return crawlSide_ ? crawlSide_->askAboutUnsavedChanges() : crawl::UnsavedChoice::NothingUnsaved;
}

// ---- Small services -------------------------------------------------------------------------

void AppDelegate::beginPrefsDialog() {
    // Reloaded at each opening, so the sheet shows settings changed elsewhere since the last time.
    preferences->reloadFromSettings();
    prefsWindow->open();
}

void AppDelegate::cancelPrefsDialog() {
    // done() ends the modal state that open() began and gives the main window its input back.
    prefsWindow->done(1);
    prefsWindow->hide();
}

void AppDelegate::visitWebPage() { modal_.openUrl(platform::productWebPageUrl()); }

std::string AppDelegate::bundleVersionNumber() const {
    // The two parts read as one text: version "2.1" with bundle version "40" gives "2.1 (40)",
    // which the About box shows after the name.
    return platform::versionString() + " (" + platform::bundleVersionString() + ")";
}

}  // namespace app
