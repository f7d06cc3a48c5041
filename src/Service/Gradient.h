#pragma once

#include "Service/GlassManager.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>

class QPainter;
class QRect;

namespace vorbel {

// An image control: shows a picture that others draw, from its top-left corner. The main window's
// band is one.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* Parent = nullptr);

    // The picture to draw on, first made the control's size (and white) when its size differs.
    // Call update() after drawing.
    QImage& Canvas();

    QImage Picture;
    // Free for the control's users; the glass painter keeps its band preparation marker here.
    quintptr Tag = 0;

protected:
    void paintEvent(QPaintEvent* Event) override;
};

// One corner of a gradient rectangle: its position and its colour in 16-bit channels.
struct TTriVertex {
    std::int32_t X = 0, Y = 0;
    std::uint16_t Red = 0, Green = 0, Blue = 0, Alpha = 0;
};

// Works out the colours of the active and inactive window caption and paints bands in them.
class TGradienter {
public:
    TGradienter() = default;
    virtual ~TGradienter() = default;
    TGradienter(const TGradienter&) = delete;
    TGradienter& operator=(const TGradienter&) = delete;

    // Fills Image with the vertical gradient of the active or inactive pair: the top colour on the
    // top row, the bottom colour on the bottom row.
    virtual void Paint(TImage* Image, bool Active);
    // Fills Rect with the horizontal gradient of the pair: the bottom colour on the left column,
    // the top colour on the right one, as in a gradient caption.
    virtual void PaintHorizontal(QPainter& DC, bool Active, const QRect& Rect);
    // Fills Rect plainly with the pair's top colour; Vertices stay as they are.
    virtual void FillSolid(QPainter& DC, bool Active, const QRect& Rect);

    // Works out the four colours, unless GlassOn (the band is glass, so they are not painted), and
    // loads them into Vertices: each channel c as c x 256, alpha as the colour's top byte x 256
    // when the colour is above 0x02FFFFFF, else 0.
    void ComputeColors(bool GlassOn);
    // Takes the colours from the application style's title bar, drawn active and inactive.
    // Needs the QApplication.
    void SampleThemeColors();
    // Takes the colours from the application palette: highlight for the bottom colour and window
    // for the top colour, of the Active and of the Inactive group.
    void SystemCaptionColors();
    // Finds the lightest and darkest pixel of column 10 from row 2 to row 39 of a drawn caption,
    // by luminance; among equal ones the upper pixel wins.
    static void ScanCaptionColumn(const QImage& Caption, TColor& Lightest, TColor& Darkest);

    // Pair 0 (vertices 0, 1) is the inactive look, pair 1 (vertices 2, 3) the active one; in each
    // pair the first vertex carries the top colour, the second the bottom colour.
    std::array<TTriVertex, 4> Vertices{};
    TColor ActiveColor = 0;
    TColor ActiveGradientColor = 0;
    TColor InactiveColor = 0;
    TColor InactiveGradientColor = 0;
};

// Module start and end: the module's reference on the composition loader.
void InitGradient();
void DoneGradient();

}  // namespace vorbel
