// The help topics: the action name, the title (used as is, never translated) and the English
// text, which is also the text's key in the default localisation table.
#pragma once

#include <string_view>
#include <vector>

namespace ui {

struct HelpTopic {
    std::string_view action;
    std::string_view title;
    std::string_view text;
};

const std::vector<HelpTopic>& helpTopics();
// The topic of an action name ("threads", "soft404", ...); nullptr when there is none.
const HelpTopic* helpTopicForAction(std::string_view action);
// The topic action of the "?" beside the setting `settingKey` in Preferences ("" for a setting
// without one).
std::string_view helpActionForSetting(std::string_view settingKey);
// Puts every text into the default localisation table (once).
void registerHelpTexts();

}  // namespace ui
