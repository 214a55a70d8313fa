#include "crawl/ArchiveExport.h"

#include "crawl/ArchiveNames.h"
#include "crawl/OfflineLinks.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Url.h"

#include <ctime>
#include <filesystem>
#include <system_error>

namespace crawl {
namespace {

ExportResult exportSeparateFiles(const ExportSource& source, ExportResult result, const SettingsWriter& writer) {
    const std::string& e = result.exportFolder;
    result.outputPath = e;
    std::string error;
    // A folder already there (a second export in the same second) is never touched; a copy that
    // breaks off half-way is taken away again so no partial export is left behind.
    bool copied = false;
    if (!platform::files::exists(e)) {
        copied = source.offlineLinks ? source.offlineLinks->copyArchiveRelinked(source.archiveFolder, e, &error)
                                     : platform::files::copyTree(source.archiveFolder, e, &error);
        if (!copied) platform::files::removeTree(e);
    }
    if (!copied) {
        platform::Log("Unsuccessful saving %@\n", e);
        result.status = ExportStatus::Failed;
        return result;
    }
    platform::Log("Successful saving data to %@\n", e);
    writer.setBool("unsavedChanges", false);
    result.status = ExportStatus::Exported;
    return result;
}

void copyImages(const ExportSource& source, const std::string& e) {
    std::string d = platform::path::appendingPathComponent(e, "images");
    std::string error;
    if (!platform::files::exists(d) && !platform::files::createDirectory(d, true, &error)) {
        platform::Log("Unable to create destination directory for images:%@ because:%@", d, error);
        return;
    }
    std::string s = imagesFolderIn(source.archiveFolder);
    if (!platform::files::exists(s)) return;
    std::error_code ec;
    bool ok = true;
    for (const auto& entry : std::filesystem::directory_iterator(s, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        std::filesystem::copy_file(entry.path(), std::filesystem::path(d) / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            ok = false;
            break;
        }
    }
    if (ec) ok = false;
    if (ok) platform::Log("Successful saving images to %@\n", d);
    else platform::Log("Unable to find images at %@\n", s);
}

ExportResult exportConsolidated(const ExportSource& source, ExportResult result, const SettingsWriter& writer) {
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

    const std::string& e = result.exportFolder;
    if (!platform::files::exists(e) && !platform::files::createDirectory(e, true, &error)) {
        platform::Log("Unable to create destination directory:%@ because:%@", e, error);
        result.status = ExportStatus::Failed;
        return result;
    }
    std::string file = platform::path::appendingPathComponent(
        e, "website." + settings.stringValue("markdownFileExtension"));
    result.outputPath = file;
    if (platform::files::writeAtomically(file, text, &error)) {
        writer.setBool("unsavedChanges", false);
        result.status = ExportStatus::Exported;
    } else {
        platform::Log("unable to write consolidated file to %@ because: %@", file, error);
        result.status = ExportStatus::Failed;
    }
    if (settings.boolForKey("downloadImages")) copyImages(source, e);
    return result;
}

}  // namespace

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
        if (lastExtension(entries[i]) != extension) continue;
        std::string path = platform::path::appendingPathComponent(location, entries[i]);
        std::string error;
        if (auto page = platform::files::readUTF8File(path, &error)) {
            text += *page;
        } else {
            platform::Log("unable to read the contents of: %@ because: %@", path,
                          error.empty() ? std::string("the file is not UTF-8 text") : error);
        }
        if (i + 1 < entries.size()) text += kPageSeparator;
    }
    return text;
}

ExportResult exportArchive(const ExportSource& source, const std::string& chosenFolder, const SettingsWriter& writer) {
    ExportResult result;
    result.exportFolder = platform::path::appendingPathComponent(
        chosenFolder, std::string(kExportFolderPrefix) + uniqueStringUsingDateAndTime());
    if (writer.settings().intValue("consolidateOutput") == 0) return exportSeparateFiles(source, result, writer);
    return exportConsolidated(source, result, writer);
}

}  // namespace crawl
