// Settings that belong to the window alone (the engine and the converter never read them):
// what the window remembers between runs.
#pragma once

namespace ui::window_settings {

// The point size of the Markdown views' font; 0 (or nothing stored) is the desktop's own size.
inline constexpr const char* kMarkdownFontPointSize = "markdownFontPointSize";
// The folder of the last single page saved, and of the last export.
inline constexpr const char* kLastSaveFolder = "lastSaveFolder";
inline constexpr const char* kLastExportFolder = "lastExportFolder";

// The Markdown views' font stays readable whatever the zoom.
inline constexpr int kSmallestFontPointSize = 6;
inline constexpr int kLargestFontPointSize = 48;

}  // namespace ui::window_settings
