// Every setting key with its kind, in one table. The registered defaults (platform/Defaults.cpp)
// come from the same table, so a key's spelling, kind and default are written exactly once.
// Code names keys through the constants in `platform::keys`, never as string literals.
#pragma once

#include <string_view>

namespace platform {

// The second argument of a table row is pasted after SettingKind::, so it must be spelt exactly
// like one of these names; a misspelt kind fails to compile. The kind describes how the value is
// held, not what it means: soft404Terms is a String whose four terms are separated by newlines, so
// Settings::stringArrayForKey gives an empty list for it and a reader has to split the text
// itself. StringArray is used by ignoreArray alone, which has no registered default.
enum class SettingKind { Boolean, Integer, Real, String, StringArray };

// A key and the kind of value it holds. Converts to the key's text, so the store's
// string-view operations take it as it is.
struct SettingKey {
    // A view, not a copy: the characters must outlive the key. The constants below meet this
    // because their names are string literals; a SettingKey made from a temporary std::string
    // would be left dangling.
    std::string_view name;
    // Settings takes only the key's text and does not check this kind. Reading an Integer key
    // through boolForKey compiles and converts, so a timeout of 30 reads as true. The getter has
    // to be matched to the kind by whoever writes the call.
    SettingKind kind;
    // Being implicit, it lets a constant be passed straight to a call such as
    // boolForKey(keys::trimQuery). The kind is lost in the conversion.
    constexpr operator std::string_view() const { return name; }
};

// The registered defaults in their registration order: REGISTERED(name, kind, default),
// and AGAIN(name) where the table registers a key a second time with the same value.
// The default is an expression of the kind's C++ type (I is std::int64_t, S std::string),
// evaluated each time the table is built.
#define TOLVEX_REGISTERED_SETTINGS(REGISTERED, AGAIN)                                            \
    REGISTERED(verbosity, Integer, I{1})                                                         \
    REGISTERED(shouldCheckForSoft404, Boolean, false)                                            \
    REGISTERED(plainTextMode, Boolean, false)                                                    \
    REGISTERED(trimQuery, Boolean, false)                                                        \
    REGISTERED(wordpressUrls, Boolean, false)                                                    \
    REGISTERED(defaultLocalFileName, String, S("index.html"))                                    \
    REGISTERED(robotstxtCheckBox, Boolean, false)                                                \
    REGISTERED(blacklistByRobotsTxt, Boolean, false)                                             \
    REGISTERED(singlePage, Boolean, false)                                                       \
    REGISTERED(numberOfThreads, Integer, I{12})                                                  \
    REGISTERED(timeout, Integer, I{30})                                                          \
    REGISTERED(delay, Real, 0.0)                                                                 \
    REGISTERED(blacklistShouldCheckContent, Boolean, false)                                      \
    REGISTERED(dontFollowNofollowLinks, Boolean, false)                                          \
    REGISTERED(observeRobotsTxt, Boolean, false)                                                 \
    REGISTERED(internalOnly, Boolean, true)                                                      \
    REGISTERED(levelsLimit, Integer, I{100})                                                     \
    REGISTERED(linksLimit, Integer, I{200000})                                                   \
    REGISTERED(checkErrorPages, Boolean, false)                                                  \
    REGISTERED(hashIsBad, Boolean, false)                                                        \
    REGISTERED(shouldIgnoreSlash, Boolean, true)                                                 \
    REGISTERED(followSubdomains, Boolean, false)                                                 \
    REGISTERED(trimWhitespace, Boolean, true)                                                    \
    REGISTERED(displayPageTitle, Boolean, false)                                                 \
    REGISTERED(limitOccurrences, Boolean, false)                                                 \
    REGISTERED(occurrencesLimit, Integer, I{1})                                                  \
    REGISTERED(httpIsExternal, Boolean, true)                                                    \
    REGISTERED(checkImages, Boolean, false)                                                      \
    REGISTERED(linkedFiles, Boolean, true)                                                       \
    REGISTERED(dontReportRedirects, Boolean, false)                                              \
    REGISTERED(soft404Terms, String, S("website-unavailable\nOpenDNS\nindex of /\nn'existe plus")) \
    AGAIN(shouldCheckForSoft404)                                                                 \
    REGISTERED(shouldArchive, Boolean, false)                                                    \
    REGISTERED(convertArchivedPages, Boolean, false)                                             \
    REGISTERED(userAgentString, String, quorvinUserAgentString())                                \
    REGISTERED(SEOEnabled, Boolean, true)                                                        \
    REGISTERED(suppressArchiveSaveDialog, Boolean, true)                                         \
    REGISTERED(attemptAuthenticate, Boolean, false)                                              \
    REGISTERED(handleCookies, Boolean, false)                                                    \
    REGISTERED(consolidateWhitespace, Boolean, true)                                             \
    REGISTERED(ignoreSessid, Boolean, false)                                                     \
    REGISTERED(sessidParam, String, S("sid"))                                                    \
    REGISTERED(includeImagesInMarkdown, Boolean, true)                                           \
    REGISTERED(includeLinksInMarkdown, Boolean, true)                                            \
    REGISTERED(mipContains, String, S())                                                         \
    REGISTERED(maxRPM, Integer, I{2000})                                                         \
    REGISTERED(limitRPM, Boolean, false)                                                         \
    REGISTERED(mipContainsMethod, Integer, I{0})                                                 \
    REGISTERED(mipContainsScope, Integer, I{0})                                                  \
    REGISTERED(downloadImages, Boolean, false)                                                   \
    REGISTERED(imageDownloadLocation, String, S())                                               \
    REGISTERED(downloadImageMatch, String, S())                                                  \
    REGISTERED(downloadImageMatchMethod, Integer, I{0})                                          \
    REGISTERED(parserContentIgnoreNav, Boolean, false)                                           \
    REGISTERED(parserContentIgnoreHeader, Boolean, false)                                        \
    REGISTERED(parserContentIncludeAltText, Boolean, true)                                       \
    REGISTERED(parserContentOnlyParas, Boolean, false)                                           \
    AGAIN(includeImagesInMarkdown)                                                               \
    AGAIN(includeLinksInMarkdown)                                                                \
    REGISTERED(saveOnComplete, Boolean, true)                                                    \
    REGISTERED(markdownFileExtension, String, S("mdown"))                                        \
    REGISTERED(consolidateOutput, Integer, I{0})                                                 \
    REGISTERED(exportForOfflineReading, Boolean, false)

// Keys that are read or written but have no registered default (nothing reads NO, 0 or "").
#define TOLVEX_UNREGISTERED_SETTINGS(KEY)       \
    KEY(unsavedChanges, Boolean)                \
    KEY(scopeDescriptive, String)               \
    KEY(startingUrl, String)                    \
    KEY(loadImages, Boolean)                    \
    KEY(ignoreArray, StringArray)                \
    KEY(parserContentConsolidateWhitespace, Boolean)

namespace keys {
// The row's identifier becomes both the constant and, through #name, the key's text: trimQuery
// gives a SettingKey named trimQuery holding "trimQuery" and SettingKind::Boolean. Renaming a row
// therefore also renames the key in the settings file, and a value saved under the old name is no
// longer found. The trailing dots swallow the default, so I, S and quorvinUserAgentString() need
// not be declared here, and they let the two-argument rows of the unregistered list share this
// macro. inline gives the whole program one object for each key.
#define TOLVEX_KEY_CONSTANT(name, kind, ...) inline constexpr SettingKey name{#name, SettingKind::kind};
// Expands to nothing, because a second constant with the same name would be a redefinition error.
// An AGAIN row thus relies on a REGISTERED row for its constant: shouldCheckForSoft404,
// includeImagesInMarkdown and includeLinksInMarkdown each have one earlier in the table.
#define TOLVEX_KEY_AGAIN(name)
// Both lists expand into this one namespace, so a name may appear only once across the REGISTERED
// and KEY rows. Moving a key from one list to the other leaves its constant as it was, provided
// the kind is kept. The two helper macros are undefined afterwards, while the table macros stay
// defined so that an including file can expand them with macros of its own.
TOLVEX_REGISTERED_SETTINGS(TOLVEX_KEY_CONSTANT, TOLVEX_KEY_AGAIN)
TOLVEX_UNREGISTERED_SETTINGS(TOLVEX_KEY_CONSTANT)
#undef TOLVEX_KEY_AGAIN
#undef TOLVEX_KEY_CONSTANT
}  // namespace keys

}  // namespace platform
