/*
 * Runs a crawl from the Go button to the export: it starts and pauses the engine, stores what the
 * engine delivers, keeps the view up to date and offers to save. Control comes in through the
 * user's actions, such as go(), and through the engine notifications registered in the
 * constructor. go() clears the old archive and fixes the settings before the hub starts; each page
 * or image then gets its name from a registry and is written to the archive folder. offlineLinks_
 * collects the same names along the way, for saveArchive to hand to the export.
 */
#include "crawl/CrawlSession.h"

#include "converter/CorvMarkdownParser.h"
#include "engine/CorvHub.h"
#include "engine/CrawlSettings.h"
#include "platform/SettingKeys.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/Url.h"


namespace crawl {
namespace {

// any_cast matches the exact type held, and a shared_ptr to a const link is a different type from
// one to a plain link, so both are tried. The pointer form gives null on a mismatch instead of
// throwing, and the caller then gets null.
std::shared_ptr<const engine::CorvLink> linkOf(const platform::Notification& n) {
    if (auto p = std::any_cast<std::shared_ptr<const engine::CorvLink>>(&n.object)) return *p;
    if (auto p = std::any_cast<std::shared_ptr<engine::CorvLink>>(&n.object)) return *p;
    return nullptr;
}

}  // namespace

// With 12 pages delivered, 3 lost, 1 of them too large and 2 empty, the text is "3 of 12 pages
// lost (1 too large to convert, 2 empty)". Reasons with a count of 0 are left out, and the result
// is "" when nothing was lost.
std::string lossSummary(const ArchiveCounts& c) {
    std::string text;
    if (c.pagesLost() > 0) {
        text = std::to_string(c.pagesLost()) + " of " + std::to_string(c.pagesDelivered) + " pages lost (";
        const std::pair<std::int64_t, const char*> reasons[] = {
            {c.pagesNotWritten, "could not be written"},
            {c.pagesTooLarge, "too large to convert"},
            {c.pagesEmpty, "empty"},
            {c.pagesWithoutName, "no file name for the address"},
        };
        bool first = true;
        for (const auto& [count, why] : reasons) {
            if (count == 0) continue;
            text += (first ? "" : ", ") + std::to_string(count) + " " + why;
            first = false;
        }
        text += ")";
    }
    if (c.imagesFailed > 0) {
        if (!text.empty()) text += "; ";
        text += std::to_string(c.imagesFailed) + " of " + std::to_string(c.imagesDelivered) + " images not stored";
    }
    return text;
}

std::string goTitleFor(GoState state) {
    switch (state) {
    case GoState::Idle: return platform::localizedString("Go", "Corvane");
    case GoState::Running: return platform::localizedString("Pause", "Corvane");
    case GoState::Paused: return platform::localizedString("Continue", "Corvane");
    }
    return {};
}

CrawlSession::CrawlSession(platform::Settings& settings, CrawlView& view, CrawlDialogs& dialogs)
    : CrawlSession(settings, view, dialogs, Options{}) {}

// writer_ is built from options_, not from the parameter, which has been moved from by then.
// Members are initialized in the order of their declaration, so options_ has to stay declared
// before writer_.
CrawlSession::CrawlSession(platform::Settings& settings, CrawlView& view, CrawlDialogs& dialogs, Options options)
    : defaults_(&settings),
      view_(view),
      dialogs_(dialogs),
      options_(std::move(options)),
      writer_(settings, options_.runScopedSettings) {
    // The images folder's name is the archive's own: a page named so takes the next free name.
    pageNames_.reserve(platform::path::lastPathComponent(imagesFolder()));
    auto& center = platform::NotificationCenter::defaultCenter();
    // Each observer captures `this`, so its token is kept in observers_ for the destructor to
    // remove.
    auto on = [&](const char* name, void (CrawlSession::*handler)(const platform::Notification&)) {
        observers_.push_back(center.addObserver(name, [this, handler](const platform::Notification& n) { (this->*handler)(n); }));
    };
    on(engine::kDidUpdateLink, &CrawlSession::updateStatus);
    on(engine::kCrawlDidFinish, &CrawlSession::crawlDidFinish);
    on(engine::kCrawlDidStop, &CrawlSession::crawlDidStop);
    on(engine::kCrawlWillContinue, &CrawlSession::crawlWillContinue);
    on(engine::kUrlHasData, &CrawlSession::CorvUrlHasData);
    on(engine::kUrlHasImageData, &CrawlSession::CorvUrlHasImageData);
}

CrawlSession::~CrawlSession() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Observers go first, so a notification posted while the hub is being taken down no longer
    // reaches this session.
    for (auto token : observers_) center.removeObserver(token);
    // The engine's threads are joined before the rest of the session goes.
    hub_.reset();
}

// The parent of the archive folder in the options, which need not be the application's own data
// folder. Inside the class this member hides the free function of the same name.
std::string CrawlSession::baseFolder() const { return platform::path::deletingLastPathComponent(options_.archiveFolder); }

std::string CrawlSession::pagesText() const { return scrapeCount_ == 0 ? std::string() : std::to_string(scrapeCount_); }

// The state and the button's title change together here, so the title shows what the next press
// will do.
void CrawlSession::setState(GoState state) {
    state_ = state;
    view_.setGoTitle(goTitleFor(state));
}

// Keeps the stored setting, the member and the window's mark in step; changing only one of them
// would let the prompt and the window disagree.
void CrawlSession::setUnsaved(bool unsaved) {
    writer_.setBool("unsavedChanges", unsaved);
    edited_ = unsaved;
    view_.setEdited(unsaved);
}

// ---- Crawl control ----------------------------------------------------------------------

void CrawlSession::go(std::string_view addressFieldText) {
    // A paused or running crawl must return before the clearing below, which would delete its
    // pages. Neither branch sets the state; that happens when the engine reports that it stopped
    // or went on.
    if (state_ == GoState::Paused) {
        continueCrawl();
        return;
    }
    if (state_ == GoState::Running) {
        stop();
        return;
    }
    setUnsaved(false);
    clearForRestart();
    std::string address(platform::asciiTrimmed(addressFieldText));
    std::optional<std::string> stored = defaults_->stringForKey("startingUrl");
    platform::Log("startingUrl default is %@ and transformed is %@", stored ? stored->c_str() : nullptr, address);
    // The stored "startingUrl" only has to exist; the crawl starts from the trimmed text of the
    // address field.
    if (!stored || address.empty()) {
        view_.beep();
        platform::Log("no starting url");
        return;
    }
    writer_.removeList("followWhitelistArray");
    writer_.removeList("ignoreArray");
    // One user setting drives three engine settings: with images on, loadImages and checkImages
    // are on and internalOnly is off, and the other way round with images off. They are written
    // before the crawl's settings are read below.
    const bool images = defaults_->boolForKey("downloadImages");
    writer_.setBool("loadImages", images);
    writer_.setBool("checkImages", images);
    writer_.setBool("internalOnly", !images);

    finished_ = false;
    // The archived addresses are normalised as the engine normalises them for this crawl.
    const auto crawlSettings = engine::CrawlSettings::fromStore(*defaults_);
    offlineLinks_.reset(engine::NormalizeOptions{crawlSettings.shouldIgnoreSlash, crawlSettings.trimQuery,
                                                 crawlSettings.ignoreSessid, crawlSettings.sessidParam});
    // A snapshot that pageConversionAtStart passes to the engine and archivePage uses for pages it
    // converts itself, so a change of the settings during the crawl does not mix two styles. It
    // has to be taken before the hub gets its conversion.
    conversion_ = converter::optionsFrom(*defaults_);
    hub_ = engine::CorvHub::initWithStartingUrl(address);
    hub_->setPageConversion(pageConversionAtStart());
    hub_->go();
    // Called directly so that the button and the activity display change at once, without waiting
    // for a notification.
    crawlWillContinue();
}

void CrawlSession::pauseIfNecessary() {
    // In the running state go() only stops the crawl and does not look at the address, so an empty
    // one will do.
    if (state_ == GoState::Running) go({});
}

void CrawlSession::stop() {
    // The state stays Running until crawlDidStop arrives. Before the first crawl there is no hub,
    // and the call does nothing.
    if (hub_) hub_->stop();
}

void CrawlSession::continueCrawl() {
    if (hub_) hub_->continueCrawl();
}

// The qualification is needed: a bare recalcDelay would find this member, which takes no argument.
RequestRate CrawlSession::recalcDelay() { return crawl::recalcDelay(writer_); }

// Resets the counts and displays of the last crawl and deletes its files. The hub and the
// conversion options are left alone, since go() replaces them.
void CrawlSession::clearForRestart() {
    setState(GoState::Idle);
    scrapeCount_ = 0;
    imageCount_ = 0;
    counts_ = {};
    storedAsFetched_ = false;
    view_.setPagesText({});
    proportion_ = 0;
    view_.setProgressProportion(0);
    setUnsaved(false);
    removeArchiveFolders();
}

void CrawlSession::removeArchiveFolders() {
    // The names are forgotten even when there is no folder on disk; otherwise pages of the next
    // crawl would be numbered around files that are gone. The reserved images name survives the
    // clearing.
    pageNames_.clear();
    imageNames_.clear();
    // Resetting needs the normalising options, so the current ones are passed back in and only the
    // records are dropped.
    offlineLinks_.reset(offlineLinks_.normalizeOptions());
    if (!platform::files::exists(baseFolder())) return;
    if (!platform::files::exists(options_.archiveFolder)) return;
    std::string error;
    if (!platform::files::removeTree(options_.archiveFolder, &error)) {
        platform::Log("Unable to clear archive: %@", error);
    }
    // Also told after a removal that failed, since part of the tree may be gone by then.
    view_.archiveDidChange();
}

// ---- Engine notifications ---------------------------------------------------------------

void CrawlSession::updateStatus(const platform::Notification&) {
    // With 25 links checked of 100 known the proportion is 0.25. It can fall again when the known
    // links grow faster than the checked ones.
    if (hub_) {
        float done = static_cast<float>(hub_->getCheckedLinkCount());
        float known = static_cast<float>(hub_->getTotalLinkCount());
        // Nothing known yet means nothing to show, not a bar of an undefined length.
        proportion_ = known > 0 ? done / known : 0.0f;
        view_.setProgressProportion(proportion_);
    }
    view_.setPagesText(pagesText());
}

void CrawlSession::crawlWillContinue(const platform::Notification&) {
    view_.setActivityShown(true);
    setState(GoState::Running);
}

// A stop counts as a pause: the hub is kept, so the next press can continue the same crawl.
void CrawlSession::crawlDidStop(const platform::Notification&) {
    view_.setActivityShown(false);
    view_.setGoEnabled(true);
    setState(GoState::Paused);
}

// The state is Idle and the view is finished before saveArchive runs, because that call waits for
// the user to choose a folder. The next press of the button starts a new crawl.
void CrawlSession::crawlDidFinish(const platform::Notification&) {
    updateStatus();
    view_.setActivityShown(false);
    setState(GoState::Idle);
    finished_ = true;
    view_.selectTab("1");
    view_.selectAndShowFirstArchiveItem();
    view_.crawlFinished();
    if (defaults_->boolForKey("saveOnComplete")) saveArchive();
}

void CrawlSession::CorvUrlHasData(const platform::Notification& n) {
    if (auto link = linkOf(n)) archivePage(*link);
    setUnsaved(true);
    // Counts deliveries, stored or not; how each page fared is kept in counts_.
    ++scrapeCount_;
}

// conversion_ must be set before this is called, since it is copied here as it stands.
engine::PageConversion CrawlSession::pageConversionAtStart() const {
    engine::PageConversion conversion;
    conversion.toMarkdown = archiveAsMarkdown_;
    conversion.options = conversion_;
    // The export may be asked to read offline whatever the setting says now.
    conversion.recordTargets = options_.recordWrittenTargets;
    return conversion;
}

// Returns the path of the written file, or nothing when the page was not stored. Each page
// delivered ends in exactly one counter: stored, too large, empty, not written or without a name.
// A new exit needs a counter too, or the loss summary no longer adds up.
std::optional<std::string> CrawlSession::archivePage(const engine::CorvLink& link) {
    const std::string extension = defaults_->stringValue("markdownFileExtension");
    // The listing filters by this extension, so it has to follow the one the pages are stored
    // with.
    listing_.fileExtension = extension;
    ++counts_.pagesDelivered;

    std::optional<converter::RecordedMarkdown> converted;
    // Points at the link's data at first and at converted->markdown later, so `converted` has to
    // live as long as `bytes` is used. Pages kept as fetched skip the conversion and are written
    // from the link's data.
    const std::string* bytes = link.getData();
    // A page of fewer than 2 bytes is not converted; it falls through to the check below and
    // counts as empty.
    if (archiveAsMarkdown_ && bytes && bytes->size() >= 2) {
        bool tooLarge = link.isTooLargeToConvert();
        if (link.hasConversion()) {
            // Converted by the engine's worker, with the settings of the crawl's start; the
            // targets it wrote come along for an export that reads offline.
            if (const std::string* markdown = link.getMarkdown()) {
                converted = converter::RecordedMarkdown{*markdown, link.getWrittenTargets()};
            }
        } else {
            // The page's own encoding; the engine's (that of the starting page) only when the
            // page brought none.
            platform::StringEncoding encoding = link.getDetectedEncoding();
            if (encoding == 0 && hub_) encoding = hub_->getDetectedEncoding();
            auto parser = converter::CorvMarkdownParser::initWithData(*bytes, "", false, false, false, false, encoding,
                                                                      conversion_);
            // Has to come before the size check, which judges the page as this step leaves it.
            if (parser) parser->preProcessForMarkdown();
            // The text extraction gives no text for a page this large once its links are written.
            tooLarge = parser && parser->l > converter::kLargestExtractedPage;
            // The targets the conversion wrote are kept for an export that reads offline.
            if (parser && !tooLarge) {
                // Recording converts again from the raw bytes, because the parser's text does not
                // say where its targets are. Without recording, the parser's result is used with
                // an empty list.
                if (options_.recordWrittenTargets) {
                    converted = converter::convertToMarkdownRecordingTargets(*bytes, encoding, conversion_);
                } else {
                    converted = converter::RecordedMarkdown{parser->getPostProcessedTextContent(), {}};
                }
            }
        }
        if (tooLarge) {
            platform::Log("the page %@ is too large to convert; it is not stored", link.getActualLinkUrl());
            ++counts_.pagesTooLarge;
            return std::nullopt;
        }
        // A conversion that gave nothing sets this to null, and the page is then counted as empty
        // instead of being stored unconverted.
        bytes = converted ? &converted->markdown : nullptr;
    }
    if (!bytes || bytes->size() < 2) {
        ++counts_.pagesEmpty;
        return std::nullopt;
    }

    const std::string& folder = options_.archiveFolder;
    std::string error;
    // The folder is made when the first page with content arrives, and again after the archive was
    // cleared.
    if (!platform::files::isDirectory(folder) && !platform::files::createDirectory(folder, true, &error)) {
        platform::Log("Unable to create destination directory:%@ because:%@", folder, error);
        ++counts_.pagesNotWritten;
        return std::nullopt;
    }
    // Set only once the folder exists; until then the browser has nothing to list.
    listing_.fileLocation = folder;

    const std::string& address = link.getActualLinkUrl();
    std::string pageName = pageFileName(address);
    // The page name is tested before the extension is added, since an empty name would become
    // ".mdown" and look usable.
    std::string candidate = pageName.empty() ? std::string() : fitFileName(storedPageName(pageName, archiveAsMarkdown_, extension));
    if (candidate.empty()) {
        platform::Log("no file name for the page %@; it is not stored", address);
        ++counts_.pagesWithoutName;
        return std::nullopt;
    }
    // Asked for last, so a page that is dropped earlier uses up no name. An address delivered
    // twice with the same candidate gets the same name and replaces its own file.
    std::string name = pageNames_.nameFor(address, candidate);
    std::optional<std::string> written;
    // Not synced to disk: the archive is scratch space that is cleared at the next crawl, and a
    // sync per page would cost more than converting it.
    if (platform::files::writeAtomically(platform::path::appendingPathComponent(folder, name), *bytes, &error,
                                         {.replace = true, .sync = false})) {
        written = platform::path::appendingPathComponent(folder, name);
        ++counts_.pagesStored;
        if (!archiveAsMarkdown_) storedAsFetched_ = true;
        // Pages kept as fetched have no `converted` and so are not recorded for relinking.
        if (converted && options_.recordWrittenTargets) {
            // `bytes` refers to the Markdown inside `converted`, while only the targets are moved
            // out, so the text is still whole when it is passed.
            offlineLinks_.recordPage(name, {address, link.getRequestedLinkUrl()}, *bytes, std::move(converted->targets));
        }
    } else {
        platform::Log("unable to write the page %@ to %@ because: %@", address,
                      platform::path::appendingPathComponent(folder, name), error);
        ++counts_.pagesNotWritten;
    }
    view_.archiveDidChange();
    return written;
}

void CrawlSession::CorvUrlHasImageData(const platform::Notification& n) {
    if (!defaults_->boolForKey("downloadImages")) return;
    auto link = linkOf(n);
    // Data that is not null also means that the link is there, which is why the link is used below
    // without another check.
    const std::string* data = link ? link->getData() : nullptr;
    ++counts_.imagesDelivered;
    if (!data || data->empty()) {
        platform::Log("CorvUrlHasImageData: but no image data");
        ++counts_.imagesFailed;
        return;
    }
    // The base folder may be the first of its parents to exist in a fresh home folder.
    platform::files::createDirectory(baseFolder(), true);
    // The folders are made from the outside in: base, archive, then images. An image can arrive
    // before the first page has made the archive folder.
    if (!platform::files::exists(options_.archiveFolder)) platform::files::createDirectory(options_.archiveFolder, false);
    const std::string images = imagesFolder();
    if (!platform::files::exists(images)) platform::files::createDirectory(images, false);

    const std::string& address = link->getActualLinkUrl();
    std::string candidate = fitFileName(imageFileName(address));
    if (candidate.empty()) {
        platform::Log("no file name for the image %@; it is not stored", address);
        ++counts_.imagesFailed;
        return;
    }
    // Images have a registry of their own because they live in a folder of their own; a page and
    // an image may share a name.
    std::string path = platform::path::appendingPathComponent(images, imageNames_.nameFor(address, candidate));
    platform::Log("destination path is %@", path);
    if (platform::files::writeAtomically(path, *data, nullptr, {.replace = true, .sync = false})) {
        ++imageCount_;
        ++counts_.imagesStored;
        // Recorded under the name really used, which may carry a number, and not under the
        // candidate.
        offlineLinks_.recordImage(platform::path::lastPathComponent(path), {address, link->getRequestedLinkUrl()});
    } else {
        ++counts_.imagesFailed;
        platform::Log("did not save image %@ to %@", address, path);
    }
}

// ---- Export -----------------------------------------------------------------------------

ExportResult CrawlSession::saveArchive() {
    ExportResult result;
    // Without an archive the status stays NothingToExport, and the user is not asked for a folder.
    if (!platform::files::exists(baseFolder()) || !platform::files::exists(options_.archiveFolder)) return result;
    auto chosen = dialogs_.chooseFolder(FolderPanelRequest{"Choose", "Archive pages"});
    if (!chosen || chosen->empty()) {
        result.status = ExportStatus::Cancelled;
        return result;
    }
    ExportSource source{options_.archiveFolder, listing_.fileLocation, listing_.fileExtension, options_.exportByMoving};
    // The export only borrows this pointer for the length of the call below; left null, pages are
    // exported with their links as they are.
    if (defaults_->boolForKey(platform::keys::exportForOfflineReading)) source.offlineLinks = &offlineLinks_;
    result = exportArchive(source, *chosen, writer_);
    if (result.status == ExportStatus::Exported) {
        // exportArchive has already cleared the stored setting, so only the member and the
        // window's mark are left to change.
        edited_ = false;
        view_.setEdited(false);
    }
    // The view hears of an export that was tried, whether it worked or not, but not of a cancelled
    // one or one with nothing to export.
    if (result.status == ExportStatus::Exported || result.status == ExportStatus::Failed) view_.archiveExported(result);
    return result;
}

UnsavedChoice CrawlSession::askAboutUnsavedChanges() {
    if (!defaults_->boolForKey("unsavedChanges")) return UnsavedChoice::NothingUnsaved;
    // "Save" is the default so that Enter keeps the pages; "Cancel" backs out of the action.
    const int answer = dialogs_.runAlert(AlertRequest{
        "Unsaved changes",
        "You have unsaved data. Do you want to continue without saving it, or save first?",
        {"Don't save", "Save", "Cancel"},
        1,
        2});
    if (answer == kAlertFirstButton) return UnsavedChoice::DontSave;
    // Any answer other than the first two buttons counts as backing out, so nothing is saved or
    // discarded.
    if (answer != kAlertSecondButton) return UnsavedChoice::Cancelled;
    // Only pages that reached an export (or the lack of any archive) stop counting as unsaved:
    // a cancelled or failed export leaves them marked, so the next prompt asks again.
    ExportResult result = saveArchive();
    // NothingToExport alone is not enough: the consolidated mode also reports it when an archive
    // exists but the listing has no folder, for instance when only images were stored. The mark is
    // cleared only when the archive folder is really absent.
    if (result.status == ExportStatus::NothingToExport && !platform::files::exists(options_.archiveFolder)) {
        setUnsaved(false);
    }
    return UnsavedChoice::Saved;
}

}  // namespace crawl
