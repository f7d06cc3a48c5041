/*
 * Paints a window's bottom band either as glass or as the caption gradient, depending on whether
 * composition was on when TGlassManager last asked. Paint prepares the band once per native window
 * and records that window's handle in the image's Tag. Reset asks again, recomputes the colours
 * and clears the Tag, so the next Paint prepares the band for the new state. Preparing for glass
 * keys transparent colours on the form or on the buttons over the band and extends the frame;
 * preparing for the gradient undoes that keying.
 */
#include "Service/GlassGradient.h"

#include "Service/WindowsVersion.h"
#include "platform/SysUtils.h"

#include <QFrame>
#include <QPainter>
#include <QPushButton>

#include <vector>

namespace vorbel {

std::unique_ptr<TGlassGradienter> GlassPainter;

namespace {

constexpr const char* GlassGradientSource = "Service/GlassGradient";
constexpr const char* BevelName = "Bevel";
// The band's colour made transparent on systems that key the whole window.
constexpr TColor WindowGlassKey = 0x197510;
// The colour made transparent on the buttons standing on the band, on later systems.
constexpr TColor ButtonGlassKey = 0x010101;

bool KeysWholeWindow()
{
    // Up to Windows 7 the whole form is keyed to WindowGlassKey; later versions key only the
    // buttons on the band.
    return CurrentWindowsVersion <= wvWin7;
}

// The form's push buttons that stand on the band: their top lies below the band's top.
std::vector<QPushButton*> ButtonsOnBand(TImage* Image)
{
    std::vector<QPushButton*> buttons;
    for (QObject* child : Image->parentWidget()->children()) {
        auto* button = qobject_cast<QPushButton*>(child);
        // Positions are in the form's coordinates, so a button's top must lie strictly below the
        // image's top.
        if (button != nullptr && button->y() > Image->y())
            buttons.push_back(button);
    }
    return buttons;
}

}  // namespace

TGlassGradienter::TGlassGradienter() : Manager(std::make_unique<TGlassManager>())
{
    ComputeColors(Manager->Enabled);
}

void TGlassGradienter::Paint(TImage* Image, bool Active)
{
    QWidget* form = Image->parentWidget();
    Assert(form != nullptr && form->isWindow(), "image.Owner myst be TForm type", GlassGradientSource, 201);
    const quintptr window = form->winId();
    // A marker for another handle means the window was created anew since the band was prepared.
    if (Image->Tag != 0 && Image->Tag != window)
        Image->Tag = 0;
    if (Manager->Enabled) {
        if (Image->Tag == 0) {
            PrepareGlass(Image);
            ShowBevel(Image);
            Image->Tag = window;
        }
        // With glass on, the band is drawn by the extended frame, so no gradient is painted over
        // it.
        return;
    }
    if (Image->Tag == 0) {
        UndoGlass(Image);
        ShowBevel(Image);
        Image->Tag = window;
    }
    TGradienter::Paint(Image, Active);
}

void TGlassGradienter::Reset(TImage* Image)
{
    Manager->Refresh();
    ComputeColors(Manager->Enabled);
    if (Image != nullptr)
        Image->Tag = 0;
}

void TGlassGradienter::ShowBevel(TImage* Image)
{
    for (QObject* child : Image->parentWidget()->children()) {
        // The exact class is compared, so widgets derived from QFrame, such as QLabel, are never
        // taken for the separator; only the first match changes.
        if (child->metaObject() == &QFrame::staticMetaObject && child->objectName() == BevelName) {
            static_cast<QFrame*>(child)->setVisible(!Manager->Enabled);
            return;
        }
    }
}

void TGlassGradienter::PrepareGlass(TImage* Image)
{
    QWidget* form = Image->parentWidget();
    QImage& canvas = Image->Canvas();
    if (KeysWholeWindow()) {
        canvas.fill(ColorToQColor(WindowGlassKey));
        Manager->SetColorKey(form, WindowGlassKey);
    } else {
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        for (QPushButton* button : ButtonsOnBand(Image)) {
            Manager->SetColorKey(button, ButtonGlassKey);
            // Button geometry is in the form's coordinates; shifting it by the image's position
            // puts each key-coloured rectangle where that button lies over the image.
            painter.fillRect(button->geometry().translated(-Image->pos()), ColorToQColor(ButtonGlassKey));
        }
        painter.end();
        form->show();
    }
    Image->update();
    Manager->ExtendFrame(form, Image->height());
}

void TGlassGradienter::UndoGlass(TImage* Image)
{
    if (KeysWholeWindow()) {
        Manager->ClearLayered(Image->parentWidget());
        return;
    }
    for (QPushButton* button : ButtonsOnBand(Image))
        Manager->ClearLayered(button);
}

void InitGlassGradient()
{
    GlassPainter = std::make_unique<TGlassGradienter>();
}

void DoneGlassGradient()
{
    GlassPainter.reset();
}

}  // namespace vorbel
