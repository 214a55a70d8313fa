// The paste decision, apart from the rest of the input classification: it reads property lists
// (a pasted web archive), which only the window needs, so the command line, which links the rest,
// does not load the property list library.
#include "single/Dispatch.h"

#include "platform/Encoding.h"

namespace single {

std::optional<std::string> webArchiveMainResourceText(const platform::PlistValue& archive) {
    if (archive.kind != platform::PlistValue::Kind::Dictionary) return std::nullopt;
    const platform::PlistValue* main = archive.find("WebMainResource");
    if (!main || main->kind != platform::PlistValue::Kind::Dictionary) return std::nullopt;
    const platform::PlistValue* data = main->find("WebResourceData");
    if (!data || data->kind != platform::PlistValue::Kind::Data) return std::nullopt;
    if (!platform::isValidUTF8(data->text)) return std::nullopt;
    return data->text;
}

PasteDecision classifyPaste(const PasteboardContents& c) {
    if (c.hasWebArchiveType && c.webArchiveData) {
        if (auto archive = platform::parsePropertyList(*c.webArchiveData)) {
            return {PasteAction::ConvertHtml, webArchiveMainResourceText(*archive)};
        }
    }
    if (c.html && !c.html->empty()) return {PasteAction::ConvertHtml, c.html};
    if (!c.firstString) return {PasteAction::Nothing, std::nullopt};
    if (looksLikeHtml(*c.firstString)) return {PasteAction::ConvertHtml, c.firstString};
    return {PasteAction::FillAddressField, c.firstString};
}

}  // namespace single
