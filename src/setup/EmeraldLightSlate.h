#pragma once
// The program's visual style "Emerald Light Slate": emerald accents on light slate greys, as one
// palette and style sheet applied to the whole application at start.
#include <QString>

class QApplication;

// The style's name as the program asks for it.
inline constexpr const char* EmeraldLightSlateName = "Emerald Light Slate";

// The style sheet text (also what is applied).
QString EmeraldLightSlateStyleSheet();

// Sets the Fusion style with the style's palette and sheet on `app`; false when Fusion is missing
// (the platform's default look then stays, with the sheet still applied).
bool ApplyEmeraldLightSlate(QApplication& app);
