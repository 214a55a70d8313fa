/*
 * Writes the crawl's archive into a newly made, time-stamped folder, as a copy of the whole tree
 * or as one joined text file. exportArchive picks the branch from "consolidateOutput". Both
 * branches take their folder from createExportFolder, which also fills in result.exportFolder, and
 * then write through the handle it returns rather than through the path. An ExportResult that
 * starts as NothingToExport is handed along by value and gets its final status at the end of the
 * branch. "unsavedChanges" is cleared only after the copy or the text file has been written.
 */
#include "crawl/ArchiveExport.h"

#include "crawl/ArchiveNames.h"
#include "crawl/OfflineLinks.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Url.h"

#include <cerrno>
#include <ctime>

namespace crawl {
namespace {

using platform::files::FolderHandle;

// The export folder, made exclusively inside the chosen folder: "<prefix><time stamp>", or when
// that name is taken (an export in the same second, or anything else put there) the next free
// one of "-2", "-3", ... Sets `result.exportFolder` to the name tried last.
FolderHandle createExportFolder(const std::string& chosenFolder, ExportResult& result, std::string* error) {
    // The stamp counts whole seconds, so two exports in the same second begin with the same stem
    // and the loop below has to separate them.
    const std::string stem = std::string(kExportFolderPrefix) + uniqueStringUsingDateAndTime();
    // Set before the first step that can fail, so the caller has a path to log even when no folder
    // was made.
    result.exportFolder = platform::path::appendingPathComponent(chosenFolder, stem);
    // The chosen folder may be missing still (the command line names one to be made).
    if (!platform::files::isDirectory(chosenFolder) && !platform::files::createDirectory(chosenFolder, true, error)) {
        return FolderHandle();
    }
    // The parent is opened once and each attempt is made relative to this handle, so all the tries
    // land in the same folder even if its path is renamed meanwhile.
    FolderHandle parent(platform::files::openFolder(chosenFolder, false, error));
    if (!parent) return FolderHandle();
    // The first try is the bare stem and the later ones add "-2", "-3" and so on up to "-10000",
    // which makes 10000 attempts at most.
    for (int n = 1; n <= kMaxExportFolderNumber; ++n) {
        std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
        result.exportFolder = platform::path::appendingPathComponent(chosenFolder, name);
        FolderHandle folder(platform::files::createFolderExclusivelyAt(parent.fd(), name, error));
        // Only a taken name moves on to the next number; another error would come back for each of
        // them. The test reads the errno left by the creation, so no call that could change it may
        // be put between the two lines.
        if (folder || errno != EEXIST) return folder;
    }
    return FolderHandle();
}

// Tries the cheap rename first and falls back to a copy; `copied` stands for either. The export
// folder itself is the output path in this mode.
ExportResult exportSeparateFiles(const ExportSource& source, const std::string& chosenFolder, ExportResult result,
                                 const SettingsWriter& writer) {
    std::string error;
    FolderHandle folder = createExportFolder(chosenFolder, result, &error);
    const std::string& e = result.exportFolder;
    result.outputPath = e;
    bool copied = false;
    // Relinked pages are written anew, so they are never moved.
    if (folder && source.moveFiles && !source.offlineLinks) {
        // The export folder was just made and is empty: on the same file system the archive takes
        // its place in one rename. Otherwise (or when the rename is refused) it is copied.
        FolderHandle parent(platform::files::openFolder(chosenFolder, false, nullptr));
        // Any answer but Moved leads to the copy below. After a move, `folder` still refers to the
        // empty folder that was replaced, so nothing may be written through that handle from then
        // on.
        copied = parent && platform::files::moveFolderOnto(source.archiveFolder, parent.fd(),
                                                           platform::path::lastPathComponent(e)) ==
                               platform::files::MoveResult::Moved;
    }
    if (!copied) {
        // Without a folder this stays false and no copy is attempted, so a failed creation and a
        // failed copy share the error exit below.
        copied = folder && (source.offlineLinks
                                ? source.offlineLinks->copyArchiveRelinkedInto(source.archiveFolder, folder.fd(), &error)
                                : platform::files::copyTreeInto(source.archiveFolder, folder.fd(), &error));
    }
    // A copy that breaks off half-way is taken away again so no partial export is left behind.
    if (folder && !copied) platform::files::removeTree(e);
    if (!copied) {
        platform::Log("Unsuccessful saving %@\n", e);
        result.status = ExportStatus::Failed;
        return result;
    }
    platform::Log("Successful saving data to %@\n", e);
    // Reached only after a complete move or copy; the failure exit above leaves the setting as it
    // was.
    writer.setBool("unsavedChanges", false);
    result.status = ExportStatus::Exported;
    return result;
}

// Puts the archive's images beside the consolidated file. It returns nothing: trouble here is
// logged, and the status the caller set for the text file stands.
void copyImages(const ExportSource& source, const FolderHandle& exportFolder, const std::string& e) {
    std::string d = platform::path::appendingPathComponent(e, "images");
    std::string error;
    FolderHandle images(platform::files::createFolderExclusivelyAt(exportFolder.fd(), "images", &error));
    if (!images) {
        platform::Log("Unable to create destination directory for images:%@ because:%@", d, error);
        return;
    }
    std::string s = imagesFolderIn(source.archiveFolder);
    // An archive without images ends here, and the export keeps an empty "images" folder.
    if (!platform::files::exists(s)) return;
    // The images folder just made is empty: moving the archive's one onto it is one rename.
    const bool moved = source.moveFiles && platform::files::moveFolderOnto(s, exportFolder.fd(), "images") ==
                                               platform::files::MoveResult::Moved;
    // `moved` is tested first so that the copy is skipped after a rename, when the source folder
    // is no longer in its old place.
    if (moved || platform::files::copyTreeInto(s, images.fd(), &error)) platform::Log("Successful saving images to %@\n", d);
    else platform::Log("Unable to find images at %@\n", s);
}

// The whole text is put together before the export folder is made, so a listing that fails leaves
// no empty folder behind.
ExportResult exportConsolidated(const ExportSource& source, const std::string& chosenFolder, ExportResult result,
                                const SettingsWriter& writer) {
    const platform::Settings& settings = writer.settings();
    if (!source.fileLocation || !platform::files::exists(*source.fileLocation)) return result;
    const std::string& location = *source.fileLocation;
    std::string error;
    auto entries = platform::files::listDirectory(location, &error);
    if (!entries) {
        platform::Log("can't get directory contents of: %@ because: %@", location, error);
        result.status = ExportStatus::Failed;
        return result;
    }
    std::string text = source.offlineLinks
                           ? source.offlineLinks->consolidatedTextRelinked(location, *entries, source.fileExtension,
                                                                            settings.boolForKey("downloadImages"))
                           : consolidatedText(location, *entries, source.fileExtension);

    FolderHandle folder = createExportFolder(chosenFolder, result, &error);
    const std::string& e = result.exportFolder;
    if (!folder) {
        platform::Log("Unable to create destination directory:%@ because:%@", e, error);
        result.status = ExportStatus::Failed;
        return result;
    }
    // The file's extension comes from the setting as it is now, while the pages were picked by
    // source.fileExtension; the two can differ when the setting changed after the crawl. With
    // "mdown" the name is "website.mdown".
    const std::string name = "website." + settings.stringValue("markdownFileExtension");
    std::string file = platform::path::appendingPathComponent(e, name);
    result.outputPath = file;
    // Unlike the archive's scratch files, this one is synced to disk, and it does not replace a
    // file that already has the name.
    if (platform::files::writeAtomicallyAt(folder.fd(), name, text, &error, {.replace = false, .sync = true})) {
        writer.setBool("unsavedChanges", false);
        result.status = ExportStatus::Exported;
    } else {
        platform::Log("unable to write consolidated file to %@ because: %@", file, error);
        result.status = ExportStatus::Failed;
    }
    if (settings.boolForKey("downloadImages")) copyImages(source, folder, e);
    return result;
}

}  // namespace

// Fourteen digits from year down to second, so folder names sort by local time as plain text; the
// buffer of 32 leaves room to spare.
std::string uniqueStringUsingDateAndTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
    return buf;
}

std::string consolidatedText(const std::string& location, const std::vector<std::string>& entries,
                             std::string_view extension) {
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An exact, case-sensitive comparison without the "."; "images" has no extension and so
        // drops out when pages have one.
        if (lastExtension(entries[i]) != extension) continue;
        std::string path = platform::path::appendingPathComponent(location, entries[i]);
        std::string error;
        if (auto page = platform::files::readUTF8File(path, &error)) {
            text += *page;
        } else {
            platform::Log("unable to read the contents of: %@ because: %@", path,
                          error.empty() ? std::string("the file is not UTF-8 text") : error);
        }
        // The test looks at the position among all entries, not among pages. For "a.mdown",
        // "b.mdown", "images" a separator follows both pages; with "images" listed first, none
        // follows "b.mdown". A page that could not be read still gets its separator.
        if (i + 1 < entries.size()) text += kPageSeparator;
    }
    return text;
}

// Any value other than 0 selects the consolidated file.
ExportResult exportArchive(const ExportSource& source, const std::string& chosenFolder, const SettingsWriter& writer) {
    ExportResult result;
    if (writer.settings().intValue("consolidateOutput") == 0) return exportSeparateFiles(source, chosenFolder, result, writer);
    return exportConsolidated(source, chosenFolder, result, writer);
}

}  // namespace crawl
