/*
 * Tracks whether desktop composition is on, extends a window's frame through the composition
 * library, and marks widgets layered with a transparent colour. Enabled is set at construction and
 * by Refresh, and ExtendFrame and SetColorKey require it. InitGlassManager and DoneGlassManager
 * hold the module's reference on the loader.
 */
#include "Service/GlassManager.h"

#include "Service/DwmApi.h"
#include "platform/SysUtils.h"

#include <QColor>
#include <QVariant>
#include <QWidget>

namespace vorbel {

namespace {

constexpr const char* GlassSource = "Service/GlassManager";
constexpr const char* GlassMustBeEnabled = "Glass must be Enabled";

}  // namespace

QColor ColorToQColor(TColor Color)
{
    // TColor holds red in its low byte, so 0x0000FF maps to QColor(255, 0, 0); QColorToColor is
    // the reverse and drops alpha.
    return QColor(static_cast<int>(Color & 0xFF), static_cast<int>((Color >> 8) & 0xFF),
                  static_cast<int>((Color >> 16) & 0xFF));
}

TColor QColorToColor(const QColor& Color)
{
    return static_cast<TColor>(Color.red()) | static_cast<TColor>(Color.green()) << 8 |
           static_cast<TColor>(Color.blue()) << 16;
}

TGlassManager::TGlassManager() : Enabled(IsCompositionEnabled()) {}

bool TGlassManager::IsCompositionEnabled() const
{
    // Checking DwmReady first means the entry point called below is loaded and not null.
    if (!DwmReady())
        return false;
    // A failing call may leave the answer unwritten; it then reads as off.
    std::int32_t enabled = 0;
    DwmEntryPoints().IsCompositionEnabled(&enabled);
    return enabled != 0;
}

bool TGlassManager::Refresh()
{
    Enabled = IsCompositionEnabled();
    return Enabled;
}

void TGlassManager::ExtendFrame(QWidget* Window, int BottomHeight)
{
    Assert(Enabled, GlassMustBeEnabled, GlassSource, 74);
    // The library may have been unloaded since Enabled was set; the call is then skipped without
    // notice.
    if (!DwmReady())
        return;
    const TMargins margins{0, 0, 0, BottomHeight};
    DwmEntryPoints().ExtendFrameIntoClientArea(static_cast<TDwmWindow>(Window->winId()), &margins);
}

void TGlassManager::SetColorKey(QWidget* Window, TColor Colour)
{
    Assert(Enabled, GlassMustBeEnabled, GlassSource, 91);
    Window->setAttribute(Qt::WA_TranslucentBackground, true);
    Window->setProperty(ColorKeyProperty, ColorToQColor(Colour));
}

void TGlassManager::ClearLayered(QWidget* Window)
{
    if (!Window->testAttribute(Qt::WA_TranslucentBackground))
        return;
    Window->setAttribute(Qt::WA_TranslucentBackground, false);
    Window->setProperty(ColorKeyProperty, QVariant());
}

void InitGlassManager()
{
    AcquireDwm();
}

void DoneGlassManager()
{
    ReleaseDwm();
}

}  // namespace vorbel
