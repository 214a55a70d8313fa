// What the Go button, a paste and a drop do with the user's input, as pure functions of that
// input: no window, no settings, no I/O. The window calls these and then performs the effect.
#pragma once

#include "platform/PropertyList.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace single {

// ---- The Go button -------------------------------------------------------------------------

// True when the text looks like HTML rather than an address: it contains "<", "\r" or "\n".
bool looksLikeHtml(std::string_view text);

enum class GoAction {
    ForwardToCrawlControl,  // the button reads "Pause" or "Continue": hand the press to the crawl
                            // control (`go:`), nothing else (not even the unsaved-changes check)
    Nothing,                // the address field is empty: nothing after the unsaved-changes check
    ConvertPastedHtml,      // the field holds HTML: convert the field's text unchanged as pasted HTML
    StartCrawl,             // the single-page switch is off: select the crawl tab ("2"), start a crawl
                            // from the raw field text
    ConvertSinglePage,      // select the Markdown tab ("4"), normalise the address, load and convert
};

struct GoInput {
    std::string_view buttonTitle;     // the sender's title
    std::string_view pauseTitle;      // the localised "Pause" (table "Corvane", empty default)
    std::string_view continueTitle;   // the localised "Continue"
    std::string_view fieldText;       // the address field's text, not trimmed
    int singlePageSwitchState = 0;    // 1 means "this page only"
};

// The decision of the Go action. Everything except ForwardToCrawlControl comes after the
// unsaved-changes check, whose answer changes nothing.
GoAction classifyGo(const GoInput& input);

// ---- Address normalisation -----------------------------------------------------------------

// Turns what the user typed into a loadable address; the first rule that applies wins
// (n is the text's length in UTF-16 code units, comparisons are case-sensitive):
//   1. n <= 6                              -> "http://" + s
//   2. s contains "://"                    -> s unchanged
//   3. n is 7 or 8                         -> "http://" + s
//   4. s starts with "/Volum", "/Users" or "/Library"
//                                          -> a local file address: "file://" + s with its XML
//                                             character references decoded, then every " " of
//                                             the result replaced by "%20" (nothing else escaped)
//   5. otherwise                           -> "http://" + s
// Nothing when the text cannot be normalised (it is not valid UTF-8); the caller then logs
// kNormalisationFailedLog and keeps the user's text.
std::optional<std::string> normalizeAddress(std::string_view text);

// Rule 4's address for a local path: "file://" + the path with its XML character references
// decoded, then every " " replaced by "%20" (nothing else escaped).
std::string localFileAddress(std::string_view path);

inline constexpr std::string_view kNormalisationFailedLog = "OMG, what have you just pasted into the url field?";

// Decodes the five predefined XML entities (&amp; &lt; &gt; &quot; &apos;) and numeric
// character references (&#65; &#x41;); anything else, and a numeric reference that names no
// character (0, a surrogate, beyond U+10FFFF, or too long), is left as written.
std::string decodeXmlCharacterReferences(std::string_view text);

// ---- A dropped file ------------------------------------------------------------------------

// The one path of a drop, or nothing when the drop carried none or several (refused).
std::optional<std::string> singleDroppedPath(const std::vector<std::string>& paths);

// The state a drop puts the window in before it runs the Go action with the Go button as
// sender: the path in the address field, the switch on, the button titled "Go". Feeding this
// to classifyGo gives ConvertSinglePage for any path without "<" or a line break.
struct DropEffect {
    std::string fieldText;
    int singlePageSwitchState = 1;
    std::string buttonTitle;  // the localised "Go"
};
DropEffect dropEffect(std::string_view path, std::string_view goTitle);

// ---- Paste ---------------------------------------------------------------------------------

// The literal pasteboard type of a web archive.
inline constexpr std::string_view kWebArchivePasteboardType = "Apple Web Archive pasteboard type";

// What the clipboard offered, read by the window.
struct PasteboardContents {
    bool hasWebArchiveType = false;              // the types include the web-archive type
    std::optional<std::string> webArchiveData;   // its data, when it could be read
    std::optional<std::string> html;             // "text/html" text, where the clipboard has it
    std::optional<std::string> firstString;      // the first plain-text string object
};

enum class PasteAction {
    Nothing,           // neither a usable web archive, nor HTML, nor text: nothing beyond the log line
    ConvertHtml,       // convert `text` as pasted HTML (absent text: the Markdown view is emptied
                       // and the Markdown tab selected, as for an unreadable web archive)
    FillAddressField,  // put `text` into the address field, replacing it; nothing is converted
};

struct PasteDecision {
    PasteAction action = PasteAction::Nothing;
    std::optional<std::string> text;
};

// The decision of a paste:
//  1. a web archive that parses as a property list: its "WebMainResource" / "WebResourceData"
//     bytes decoded as UTF-8 are converted (absent when a key is missing or the bytes are not
//     valid UTF-8); the plain text is not looked at. Data that is missing or not a property list
//     falls through to the next step silently.
//  2. non-empty "text/html" text: converted as HTML.
//  3. the first plain-text string: converted as HTML when it looks like HTML, else it fills the
//     address field.
//  4. nothing.
PasteDecision classifyPaste(const PasteboardContents& contents);

// The main resource's text of a web archive already parsed as a property list: the bytes under
// "WebMainResource" / "WebResourceData" as UTF-8 text, or nothing.
std::optional<std::string> webArchiveMainResourceText(const platform::PlistValue& archive);

inline constexpr std::string_view kPasteReceivedLog = "MDStartingPointView paste received";
inline constexpr std::string_view kValidatingMenuItemLog = "validating menuItem: %@";

// A menu command is enabled while the starting-point view has focus exactly when its tag is 1
// (the Paste command carries that tag).
constexpr bool validatesMenuItemTag(int tag) { return tag == 1; }

}  // namespace single
