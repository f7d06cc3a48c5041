#pragma once

#include <cstdint>

class QColor;
class QWidget;

namespace vorbel {

// A colour value 0x00BBGGRR: red in the low byte, blue in the third.
using TColor = std::uint32_t;

QColor ColorToQColor(TColor Color);
TColor QColorToColor(const QColor& Color);

// The name of the window property that holds a layered window's transparent colour.
inline constexpr const char* ColorKeyProperty = "ColorKey";

// Knows whether desktop composition is on and extends window frames or makes windows layered.
// Main thread only.
class TGlassManager {
public:
    // Asks at once whether composition is on.
    TGlassManager();

    // False unless the composition library is ready; otherwise the library's answer.
    bool IsCompositionEnabled() const;
    // Asks again whether composition is on; returns the new Enabled.
    bool Refresh();
    // Extends Window's frame over the bottom BottomHeight pixels of its client area.
    // Throws EAssertionFailed unless Enabled.
    void ExtendFrame(QWidget* Window, int BottomHeight);
    // Makes Window layered: translucent, with every pixel of exactly Colour to be transparent.
    // Throws EAssertionFailed unless Enabled.
    void SetColorKey(QWidget* Window, TColor Colour);
    // Removes the layered state from Window when it has it.
    void ClearLayered(QWidget* Window);

    // Composition was on when last asked.
    bool Enabled;
};

// Module start and end: the module's reference on the composition loader.
void InitGlassManager();
void DoneGlassManager();

}  // namespace vorbel
