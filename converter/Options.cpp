/*
 * Reads the conversion settings into one Options value, key by key. Each boolForKey result
 * overwrites the member's initialiser, so the struct's own defaults show through only for
 * plainForms, which is not set here.
 */
#include "converter/Options.h"

#include "platform/SettingKeys.h"
#include "platform/Settings.h"

namespace converter {

Options optionsFrom(const platform::Settings& s) {
    Options o;
    o.includeLinksInMarkdown = s.boolForKey(platform::keys::includeLinksInMarkdown);
    o.includeImagesInMarkdown = s.boolForKey(platform::keys::includeImagesInMarkdown);
    o.parserContentOnlyParas = s.boolForKey(platform::keys::parserContentOnlyParas);
    o.parserContentConsolidateWhitespace = s.boolForKey(platform::keys::parserContentConsolidateWhitespace);
    o.parserContentIgnoreNav = s.boolForKey(platform::keys::parserContentIgnoreNav);
    o.parserContentIgnoreHeader = s.boolForKey(platform::keys::parserContentIgnoreHeader);
    return o;
}

}  // namespace converter
