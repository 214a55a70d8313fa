// What the start tab's paste-and-drop surface asks of the window: convert pasted HTML, and
// convert one dropped file as a single page.
#pragma once

#include <string>

namespace single::gui {

class StartingPointActions {
public:
    virtual ~StartingPointActions() = default;
    virtual void MarkDownStuffPasted(const std::string& text) = 0;
    virtual void MarkDownFileDropped(const std::string& path) = 0;
};

}  // namespace single::gui
