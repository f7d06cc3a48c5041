// The main window's handling of the window system: minimising hides it, a second start shows it,
// and the band is painted again when activation, colours or style change.

#include "app/MainForm.h"

#include "Service/GlassGradient.h"
#include "app/WindowChannel.h"

#include <QApplication>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTimer>

namespace vorbel {

void TFormVorbel668::AppMessageHook(QObject* Receiver, QEvent* Event, bool& Handled)
{
    if (Event->type() != QEvent::WindowStateChange)
        return;
    auto* window = qobject_cast<QWidget*>(Receiver);
    if (window == nullptr || !window->isWindow() || !window->isMinimized())
        return;
    // Whoever minimises may still be at work on the window (showMinimized shows it afterwards), so
    // the window is hidden once that is done. Hiding withdraws it from the window manager; the
    // minimised state is left for WMShowMainWindow to clear, because on X11 clearing it maps the
    // window again, and a window mapped behind the toolkit's back stays unpainted.
    QMetaObject::invokeMethod(
        this, [this] { hide(); }, Qt::QueuedConnection);
    Handled = true;
}

void TFormVorbel668::WindowMessage(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t)
{
    if (Msg == WM_SHOWMAINWINDOW)
        WMShowMainWindow(WParam);
}

void TFormVorbel668::WMShowMainWindow(std::uintptr_t WParam)
{
    if (WParam != ShowMainWindowParam)
        return;
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TFormVorbel668::WMNCPaint()
{
    GlassPainter->Paint(Image, QApplication::activeWindow() == this);
}

void TFormVorbel668::WMNCActivate(bool Active)
{
    GlassPainter->Paint(Image, Active);
    Image->repaint();
    BtnStart->repaint();
}

void TFormVorbel668::WMSysColorChange()
{
    GlassPainter->Reset(Image);
    Image->repaint();
    repaint();
    WMNCActivate(false);
}

bool TFormVorbel668::event(QEvent* Event)
{
    if (Event->type() == QEvent::StatusTip) {
        AppHintChanged(static_cast<QStatusTipEvent*>(Event)->tip());
        return true;
    }
    return QWidget::event(Event);
}

void TFormVorbel668::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    // A style sheet given on the command line (-stylesheet) is applied while the window is still
    // being made: the controls are not all there yet. The timer is made last.
    if (Timer == nullptr)
        return;
    switch (Event->type()) {
    case QEvent::ActivationChange:
        WMNCActivate(isActiveWindow());
        break;
    case QEvent::PaletteChange:
        ApplyColours();
        WMSysColorChange();
        break;
    case QEvent::StyleChange:
        WMSysColorChange();
        break;
    default:
        break;
    }
}

void TFormVorbel668::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    WMNCPaint();
}

void TFormVorbel668::closeEvent(QCloseEvent* Event)
{
    FormClose();
    QWidget::closeEvent(Event);
}

}  // namespace vorbel
