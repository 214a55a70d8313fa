// The application's controller: owns the main window and the preferences sheet, runs start-up
// and shut-down, switches the tabs, converts single pages (typed, pasted or dropped), saves the
// Markdown, and hands the crawl half its work.
#pragma once

#include "crawl/CrawlSession.h"
#include "crawl/gui/CrawlWindowControls.h"
#include "single/SourceConversion.h"
#include "single/gui/StartingPointActions.h"
#include "ui/ModalThings.h"

#include <QFont>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace platform {
class Settings;
}
namespace crawl::gui {
class CrawlWindowSide;
}
namespace single::gui {
class MDStartingPointView;
}
namespace ui {
class Manual;
class ProgBarTextFieldCell;
class ProgressAddressField;
class Spinner;
class UAStringManager;
}  // namespace ui

namespace app {

class MainWindow;
class PreferencesSheet;

class AppDelegate : public QObject, public single::gui::StartingPointActions, public crawl::gui::CrawlWindowControls {
    Q_OBJECT
public:
    // Builds the window and the sheet (nothing is shown yet). `modal` answers every dialog.
    explicit AppDelegate(ui::ModalThings& modal, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Start-up: observers, registered defaults and migrations, the Markdown view's font, the
    // start tab.
    void applicationDidFinishLaunching();
    // Closing the window (Quit): the unsaved-changes prompt, then the archive folder is removed;
    // false when the prompt was cancelled and the window stays open.
    bool applicationShouldClose();
    // Shut-down (once, if the window's close has not done it): the prompt, then the archive
    // folder is removed.
    void applicationWillTerminate();
    void awakeFromNib();

    // ---- Actions ----
    void MarkDownGo(QAbstractButton* sender);
    void MarkDownFileDropped(const std::string& path) override;
    void MarkDownStuffPasted(const std::string& text) override;
    void saveMenuItem();
    void selectStartingPoints();
    void beginPrefsDialog();
    void cancelPrefsDialog();
    void visitWebPage();
    void go(QAbstractButton* sender);
    void clearForRestart();
    void saveArchive();
    bool checkForUnsavedChangesAndShowWarningIfNecessary();
    // The same prompt with its full answer; on Cancelled the caller does not go on.
    crawl::UnsavedChoice askAboutUnsavedChanges();
    // "2.1 (45)".
    std::string bundleVersionNumber() const;

    // ---- Tabs ----
    void selectTabViewItemWithIdentifier(const QString& identifier);
    QString selectedTabIdentifier() const;
    void tabViewDidSelectTabViewItem(const QString& identifier);

    // The window's edited mark (the title's unsaved indicator).
    void setDocumentEdited(bool edited);
    bool isDocumentEdited() const;

    // The localised button titles ("Corvane" table).
    static QString goTitle();
    static QString pauseTitle();
    static QString continueTitle();

    // The Markdown view's whole text as it is saved (no-break spaces kept).
    std::string markdownViewText() const;

    // True while a single page is being fetched and converted.
    bool isLoadingPage() const { return loadsRunning_ > 0 && pendingGeneration_ != 0; }

    // ---- Fields ----
    platform::Settings* defaults = nullptr;
    ui::ProgressAddressField* urlField = nullptr;
    QCheckBox* followButton = nullptr;
    QPushButton* goButton = nullptr;
    QTabWidget* mainTabView = nullptr;
    single::gui::MDStartingPointView* startingPointsView = nullptr;
    ui::Spinner* visibilityProgressIndicator = nullptr;
    QPlainTextEdit* MarkdownView = nullptr;
    QLineEdit* userAgentString = nullptr;
    QDialog* prefsWindow = nullptr;
    QWidget* archiveAccessoryView = nullptr;
    MainWindow* mainWindow = nullptr;
    QLabel* pagesCrawled = nullptr;
    QButtonGroup* archiveFormat = nullptr;
    ui::ProgBarTextFieldCell* pbtfc = nullptr;
    std::vector<std::string> checkBlacklistArray, followWhitelistArray, followBlacklistArray,
        robotsBlacklistArray, ignoreArray;

    // The help controller, the presets and the sheet.
    ui::Manual* manual = nullptr;
    ui::UAStringManager* uaStringManager = nullptr;
    PreferencesSheet* preferences = nullptr;
    crawl::gui::CrawlWindowSide* crawlSide() const { return crawlSide_.get(); }
    ui::ModalThings& modal() override { return modal_; }

    // ---- What the crawl half drives ----
    QWidget* crawlTabPage() const override { return crawlTabPage_; }
    QWidget* archiveTabPage() const override { return archiveTabPage_; }
    QWidget* dialogParent() const override;
    QString addressFieldText() const override;
    void setGoTitle(const QString& title) override;
    void setGoEnabled(bool enabled) override;
    void setActivityShown(bool shown) override;
    void setProgressProportion(float proportion) override;
    void setEdited(bool edited) override { setDocumentEdited(edited); }
    void selectTab(const QString& identifier) override { selectTabViewItemWithIdentifier(identifier); }
    void showStatus(const QString& text, const QString& folder = {}) override;
    // The status bar's text, and the button that opens the folder it names (hidden without one).
    QString statusText() const;
    QPushButton* openFolderButton() const { return openFolderButton_; }

    // The packaged icon (the desktop's installed copy when there is one).
    static QIcon applicationIcon();
    // The About box: icon, version, what the program does and its web page.
    void showAboutBox();
    // The Markdown views' font: the desktop's own, at the zoomed size the settings keep.
    QFont markdownFont() const;
    // Zoom in (+1), out (-1) or back to the desktop's size (0).
    void zoomMarkdown(int step);

    // Menu commands, by object name ("saveMenuItem", "pasteMenuItem", ...).
    QAction* action(const QString& objectName) const;
    // Recomputes which Edit commands are enabled for the widget that has focus.
    void updateEditActions();

signals:
    // A single-page result was put into the Markdown view (typed address, file, paste).
    void markdownShown();

private:
    void loadWindowLayout();
    void applyMarkdownFont();
    void buildMenus();
    void editCommand(const QString& which);
    // Completes the address field's text into an address before a crawl starts from it.
    void completeCrawlAddress();
    // Runs one conversion on the pool; its result reaches finishPageLoad on the main thread.
    void startConversion(const std::string& source, std::function<single::ConversionResult()> work);
    void finishPageLoad(std::uint64_t generation, const single::ConversionResult& result);

    ui::ModalThings& modal_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<crawl::gui::CrawlWindowSide> crawlSide_;
    QWidget* crawlTabPage_ = nullptr;
    QWidget* archiveTabPage_ = nullptr;
    std::vector<QAction*> editActions_;
    std::vector<QString> tabIdentifiers_;
    bool terminated_ = false;
    bool launched_ = false;

    // Single-page loads run on the pool; the newest one's result wins, older ones are dropped.
    QThreadPool loadPool_;
    std::uint64_t generation_ = 0;
    std::uint64_t pendingGeneration_ = 0;
    std::string pendingSource_;
    // The address of the page loading, and of the page the Markdown view shows ("" for pasted
    // HTML), for the name Save proposes.
    std::string pendingAddress_;
    std::string shownAddress_;
    QLabel* statusText_ = nullptr;
    QPushButton* openFolderButton_ = nullptr;
    QString statusFolder_;
    int loadsRunning_ = 0;
};

}  // namespace app
