// Exporting the archive into a folder the user chose: a new folder "Tolvex archived pages "
// plus a time stamp, holding either a copy of the archive or one consolidated Markdown file
// (with the images beside it when image downloading is on).
#pragma once

#include "crawl/SettingsWriter.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crawl {

class OfflineLinks;

inline constexpr std::string_view kExportFolderPrefix = "Tolvex archived pages ";
// Put after each page of the consolidated file except the last entry of the listing.
inline constexpr std::string_view kPageSeparator = "\n\n\n\n\n";

// The local date and time as "yyyyMMddHHmmss".
std::string uniqueStringUsingDateAndTime();

// The consolidated text of the page files among `entries` (names in `location`, in the order
// given): each file with the extension `extension` contributes its UTF-8 text (nothing, and a
// log line, when it cannot be read) and then, unless it is the last of all entries, a separator.
std::string consolidatedText(const std::string& location, const std::vector<std::string>& entries,
                             std::string_view extension);

struct ExportSource {
    std::string archiveFolder;                // copied as a whole in the separate-files mode
    std::optional<std::string> fileLocation;  // the browser's folder, read by the consolidated mode
    std::string fileExtension;                // the browser's page extension
    // The archive is deleted after the export anyway: its files are moved into the export
    // folder when that is on the same file system (copied otherwise).
    bool moveFiles = false;
    // When set, the exported pages are relinked for offline reading (crawl/OfflineLinks.h).
    const OfflineLinks* offlineLinks = nullptr;
};

// How many numbered names ("-2" up to this) an export tries before it gives up.
inline constexpr int kMaxExportFolderNumber = 10000;

enum class ExportStatus {
    Exported,         // the copy or the consolidated file was written: "unsavedChanges" is NO
    Failed,           // logged; "unsavedChanges" unchanged
    NothingToExport,  // no archive (or, consolidated, no browser folder): nothing done
    Cancelled,        // the folder panel was cancelled
};

struct ExportResult {
    ExportStatus status = ExportStatus::NothingToExport;
    std::string exportFolder;  // E, once chosen: the folder really made (or last tried)
    std::string outputPath;    // the copied archive or the consolidated file
};

// Exports into a new folder inside `chosenFolder`, by "consolidateOutput", and on success stores
// NO under "unsavedChanges" through `writer`. The caller clears the window's edited mark. The
// folder is created exclusively: when its name is taken the next free numbered name is used
// ("... <time stamp>-2"), and every file in it is created there, never through a link.
ExportResult exportArchive(const ExportSource& source, const std::string& chosenFolder, const SettingsWriter& writer);

}  // namespace crawl
