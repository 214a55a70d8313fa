#include "converter/Options.h"

#include "platform/Settings.h"

namespace converter {

Options optionsFrom(const platform::Settings& s) {
    Options o;
    o.includeLinksInMarkdown = s.boolForKey("includeLinksInMarkdown");
    o.includeImagesInMarkdown = s.boolForKey("includeImagesInMarkdown");
    o.parserContentOnlyParas = s.boolForKey("parserContentOnlyParas");
    o.parserContentConsolidateWhitespace = s.boolForKey("parserContentConsolidateWhitespace");
    o.parserContentIgnoreNav = s.boolForKey("parserContentIgnoreNav");
    o.parserContentIgnoreHeader = s.boolForKey("parserContentIgnoreHeader");
    return o;
}

}  // namespace converter
