/*
 * Tests TGradienter, which holds four caption colours, copies them into four TTriVertex entries
 * and paints vertical and horizontal fills from them. ComputeColors(true) loads the colours
 * already set, ComputeColors(false) samples them from the style's title bar via ScanCaptionColumn,
 * and SystemCaptionColors takes them from the application palette. The tests use the TColor layout
 * with red in the low byte throughout, build caption images with a single meaningful column, and
 * check painted pixels at the edges and in the middle of each area.
 */
#include "Service/Gradient.h"

#include "support/QtApplication.h"

#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionTitleBar>

#include <gtest/gtest.h>

#include <vector>

namespace vorbel {
namespace {

TColor PixelColor(const QImage& Image, int X, int Y)
{
    return QColorToColor(QColor(Image.pixel(X, Y)));
}

// A caption image whose column 10 holds the given colours from the top row down; every other
// pixel is black.
QImage Caption(const std::vector<TColor>& Column)
{
    // Only column 10 carries colours. Because everything else is black, a scan reading any other
    // column would report black as darkest and fail the one-colour case.
    QImage caption(100, 40, QImage::Format_RGB32);
    caption.fill(Qt::black);
    for (int y = 0; y < static_cast<int>(Column.size()); ++y)
        caption.setPixel(10, y, ColorToQColor(Column[y]).rgb());
    return caption;
}

std::vector<TColor> ColumnOf(TColor Color)
{
    // 40 entries, one per row of the caption image.
    return std::vector<TColor>(40, Color);
}

// Gives the gradienter four colours of its own and loads them into the vertices.
void UseColors(TGradienter& Gradienter)
{
    Gradienter.ActiveColor = 0x803010;
    Gradienter.ActiveGradientColor = 0xF0E0D0;
    Gradienter.InactiveColor = 0x404040;
    Gradienter.InactiveGradientColor = 0xC0C0C0;
    Gradienter.ComputeColors(true);
}

TEST(GradientTest, VerticesCarryChannelsTimes256AndTheAlphaRule)
{
    struct Case {
        TColor Color;
        std::uint16_t Red, Green, Blue, Alpha;
    };
    // Each channel moves into the high byte: 0x197510 gives red 0x1000, green 0x7500 and blue
    // 0x1900. Alpha comes from the top byte: 0, 1 and 2 give 0, while 3 and 0xFF give 0x0300 and
    // 0xFF00.
    const Case cases[] = {
        {0x00000000, 0, 0, 0, 0},
        {0x00197510, 0x1000, 0x7500, 0x1900, 0},
        {0x00FFFFFF, 0xFF00, 0xFF00, 0xFF00, 0},
        {0x01FFFFFF, 0xFF00, 0xFF00, 0xFF00, 0},
        {0x02FFFFFF, 0xFF00, 0xFF00, 0xFF00, 0},
        {0x03000000, 0, 0, 0, 0x0300},
        {0xFF102030, 0x3000, 0x2000, 0x1000, 0xFF00},
    };
    for (const auto& c : cases) {
        TGradienter gradienter;
        // InactiveGradientColor is loaded into Vertices[0], so that is the vertex read back.
        gradienter.InactiveGradientColor = c.Color;
        gradienter.ComputeColors(true);
        const TTriVertex& v = gradienter.Vertices[0];
        EXPECT_EQ(c.Red, v.Red) << std::hex << c.Color;
        EXPECT_EQ(c.Green, v.Green) << std::hex << c.Color;
        EXPECT_EQ(c.Blue, v.Blue) << std::hex << c.Color;
        EXPECT_EQ(c.Alpha, v.Alpha) << std::hex << c.Color;
    }
}

TEST(GradientTest, PairsHoldInactiveThenActiveTopBeforeBottom)
{
    TGradienter gradienter;
    gradienter.InactiveGradientColor = 0x000001;
    gradienter.InactiveColor = 0x000002;
    gradienter.ActiveGradientColor = 0x000003;
    gradienter.ActiveColor = 0x000004;
    gradienter.ComputeColors(true);
    // Red bytes 1 to 4 land in vertices 0 to 3 (inactive top, inactive bottom, active top, active
    // bottom) as 256 to 1024.
    for (std::uint16_t i = 0; i < 4; ++i)
        EXPECT_EQ((i + 1) * 256, gradienter.Vertices[i].Red) << "vertex " << i;
}

TEST(GradientTest, CaptionScanFindsLightestAndDarkestByLuminance)
{
    // (100, 100, 100) and (85, 109, 93) have the same luminance.
    const TColor grey = 0x646464, greenish = 0x5D6D55;
    struct Case {
        const char* Name;
        std::vector<TColor> Column;
        TColor Lightest, Darkest;
    };
    std::vector<Case> cases;
    {
        std::vector<TColor> column = ColumnOf(0x808080);
        column[5] = 0xE0E0E0;
        column[30] = 0x202020;
        cases.push_back({"light above dark", column, 0xE0E0E0, 0x202020});
    }
    {
        // Green weighs most: pure green is lighter than pure red, pure blue darker than both.
        std::vector<TColor> column = ColumnOf(0x0000FF);
        column[20] = 0x00FF00;
        column[21] = 0xFF0000;
        cases.push_back({"weighted channels", column, 0x00FF00, 0xFF0000});
    }
    {
        // The extremes in rows 0 and 1 are ignored, so the grey of rows 2 to 39 is both lightest
        // and darkest.
        std::vector<TColor> column = ColumnOf(0x808080);
        column[0] = 0xFFFFFF;
        column[1] = 0x000000;
        cases.push_back({"rows 0 and 1 are not scanned", column, 0x808080, 0x808080});
    }
    {
        // Rows 2 and 39 are the inclusive bounds of the scan.
        std::vector<TColor> column = ColumnOf(0x808080);
        column[2] = 0x000000;
        column[39] = 0xFFFFFF;
        cases.push_back({"rows 2 and 39 are scanned", column, 0xFFFFFF, 0x000000});
    }
    {
        std::vector<TColor> column = ColumnOf(0x000000);
        // Greenish at row 10 and grey at row 20 tie for lightest; the earlier row is kept.
        column[10] = greenish;
        column[20] = grey;
        cases.push_back({"equal lightest: the upper wins", column, greenish, 0x000000});
    }
    {
        std::vector<TColor> column = ColumnOf(0xFFFFFF);
        column[10] = grey;
        column[20] = greenish;
        cases.push_back({"equal darkest: the upper wins", column, 0xFFFFFF, grey});
    }
    cases.push_back({"one colour gives a plain band", ColumnOf(0x336699), 0x336699, 0x336699});

    for (const auto& c : cases) {
        // A start value of 1 matches no expected result, so each case proves the scan wrote both
        // outputs.
        TColor lightest = 1, darkest = 1;
        TGradienter::ScanCaptionColumn(Caption(c.Column), lightest, darkest);
        EXPECT_EQ(c.Lightest, lightest) << c.Name;
        EXPECT_EQ(c.Darkest, darkest) << c.Name;
    }
}

TEST(GradientTest, PaintFillsTheBandFromTopColourToBottomColour)
{
    struct Case {
        bool Active;
        TColor Top, Bottom;
    };
    // Active paints ActiveGradientColor at the top and ActiveColor at the bottom, and inactive
    // uses the other pair. In both pairs every channel of the top colour exceeds the bottom one,
    // so rows can only darken downward.
    const Case cases[] = {{true, 0xF0E0D0, 0x803010}, {false, 0xC0C0C0, 0x404040}};
    for (const auto& c : cases) {
        TGradienter gradienter;
        UseColors(gradienter);
        TImage image;
        image.resize(366, 40);
        // Paint must leave the picture at the image's 366 by 40 size.
        gradienter.Paint(&image, c.Active);

        ASSERT_EQ(QSize(366, 40), image.Picture.size());
        for (int x = 0; x < 366; ++x) {
            ASSERT_EQ(c.Top, PixelColor(image.Picture, x, 0)) << c.Active << " x " << x;
            ASSERT_EQ(c.Bottom, PixelColor(image.Picture, x, 39)) << c.Active << " x " << x;
        }
        // The rows between step from one colour to the other.
        for (int y = 1; y < 40; ++y) {
            const QColor above(image.Picture.pixel(0, y - 1)), row(image.Picture.pixel(0, y));
            EXPECT_LE(row.red(), above.red()) << c.Active << " row " << y;
            EXPECT_LE(row.green(), above.green()) << c.Active << " row " << y;
            EXPECT_LE(row.blue(), above.blue()) << c.Active << " row " << y;
        }
        // Row 19 lies strictly between the end colours, showing a real gradient rather than two
        // flat halves.
        EXPECT_NE(PixelColor(image.Picture, 0, 19), c.Top) << c.Active;
        EXPECT_NE(PixelColor(image.Picture, 0, 19), c.Bottom) << c.Active;
    }
}

TEST(GradientTest, HorizontalPaintsRunFromBottomColourAtLeftToTopColourAtRight)
{
    TGradienter gradienter;
    UseColors(gradienter);
    const auto verticesBefore = gradienter.Vertices;
    const QRect rect(10, 5, 20, 8);
    struct Case {
        const char* Name;
        // A pointer to member lets both fills run through one loop with identical checks.
        void (TGradienter::*Fill)(QPainter&, bool, const QRect&);
        TColor Left, Right;
    };
    // PaintHorizontal runs from ActiveColor at the left to ActiveGradientColor at the right, the
    // reverse of the vertical order; FillSolid uses ActiveGradientColor alone.
    const Case cases[] = {
        {"PaintHorizontal", &TGradienter::PaintHorizontal, 0x803010, 0xF0E0D0},
        {"FillSolid", &TGradienter::FillSolid, 0xF0E0D0, 0xF0E0D0},
    };
    for (const auto& c : cases) {
        QImage canvas(50, 20, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        {
            QPainter painter(&canvas);
            (gradienter.*c.Fill)(painter, true, rect);
        }
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            // rect covers columns 10 to 29 and rows 5 to 12, inclusive.
            EXPECT_EQ(c.Left, PixelColor(canvas, rect.left(), y)) << c.Name << " row " << y;
            EXPECT_EQ(c.Right, PixelColor(canvas, rect.right(), y)) << c.Name << " row " << y;
        }
        // Nothing outside the rectangle is touched.
        EXPECT_EQ(0xFFFFFFu, PixelColor(canvas, rect.left() - 1, rect.top()));
        EXPECT_EQ(0xFFFFFFu, PixelColor(canvas, rect.right() + 1, rect.top()));
        EXPECT_EQ(0xFFFFFFu, PixelColor(canvas, rect.left(), rect.top() - 1));
        EXPECT_EQ(0xFFFFFFu, PixelColor(canvas, rect.left(), rect.bottom() + 1));
    }
    // FillSolid painted from a copy: the inactive pair and all colours are as they were.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(verticesBefore[i].Red, gradienter.Vertices[i].Red) << i;
        EXPECT_EQ(verticesBefore[i].Green, gradienter.Vertices[i].Green) << i;
        EXPECT_EQ(verticesBefore[i].Blue, gradienter.Vertices[i].Blue) << i;
    }
}

TEST(GradientTest, SystemCaptionColoursComeFromThePalette)
{
    const QPalette saved = QApplication::palette();
    QPalette palette = saved;
    // Highlight feeds ActiveColor and InactiveColor, and Window feeds the two gradient colours;
    // QColor(0x10, 0x20, 0x30) becomes 0x302010 with red in the low byte.
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(0x10, 0x20, 0x30));
    palette.setColor(QPalette::Active, QPalette::Window, QColor(0x40, 0x50, 0x60));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x70, 0x80, 0x90));
    palette.setColor(QPalette::Inactive, QPalette::Window, QColor(0xA0, 0xB0, 0xC0));
    QApplication::setPalette(palette);

    TGradienter gradienter;
    gradienter.SystemCaptionColors();
    // The palette is restored straight after the call so later tests see it unchanged, whatever
    // the expectations below report.
    QApplication::setPalette(saved);

    EXPECT_EQ(0x302010u, gradienter.ActiveColor);
    EXPECT_EQ(0x605040u, gradienter.ActiveGradientColor);
    EXPECT_EQ(0x908070u, gradienter.InactiveColor);
    EXPECT_EQ(0xC0B0A0u, gradienter.InactiveGradientColor);
}

// A style whose title bar is light above dark, in other colours for the inactive look, with a
// white and a black row on top that the scan must skip.
class CaptionStyle : public QProxyStyle {
public:
    void drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option, QPainter* Painter,
                            const QWidget* Widget = nullptr) const override
    {
        // Every other control is drawn by the base style unchanged.
        if (Control != CC_TitleBar) {
            QProxyStyle::drawComplexControl(Control, Option, Painter, Widget);
            return;
        }
        const bool active = Option->state & State_Active;
        const QRect r = Option->rect;
        // Rows 0 to 19 get the light colour and rows 20 down the dark one, then rows 0 and 1 are
        // overwritten with white and black. The scan skips those two rows, so the light and dark
        // fills are the extremes it finds.
        Painter->fillRect(r, active ? QColor(0xD0, 0xE0, 0xF0) : QColor(0xC0, 0xC0, 0xC0));
        Painter->fillRect(r.x(), r.y() + 20, r.width(), r.height() - 20,
                          active ? QColor(0x10, 0x30, 0x80) : QColor(0x40, 0x40, 0x40));
        Painter->fillRect(r.x(), r.y(), r.width(), 1, Qt::white);
        Painter->fillRect(r.x(), r.y() + 1, r.width(), 1, Qt::black);
        *DrawnRect = r;
    }
    // Must be set before a title bar is drawn; it receives the rectangle the gradienter asked for.
    QRect* DrawnRect = nullptr;
};

TEST(GradientTest, ColoursAreSampledFromTheStylesTitleBar)
{
    QRect drawnRect;
    auto* style = new CaptionStyle;
    style->DrawnRect = &drawnRect;
    // QApplication::setStyle takes ownership of the style, so it is not deleted here.
    QApplication::setStyle(style);

    TGradienter gradienter;
    // False samples the colours, so the title bar is drawn in the active and the inactive look.
    gradienter.ComputeColors(false);
    QApplication::setStyle(QStyleFactory::create("Fusion"));

    // The caption is rendered into a 100 by 40 rectangle at the origin.
    EXPECT_EQ(QRect(0, 0, 100, 40), drawnRect);
    // Lightest becomes the gradient colour and darkest the base colour: (0xD0, 0xE0, 0xF0) gives
    // 0xF0E0D0. Vertices[2] and [3], active top and bottom, hold red 0xD0 and 0x10 shifted up.
    EXPECT_EQ(0xF0E0D0u, gradienter.ActiveGradientColor);
    EXPECT_EQ(0x803010u, gradienter.ActiveColor);
    EXPECT_EQ(0xC0C0C0u, gradienter.InactiveGradientColor);
    EXPECT_EQ(0x404040u, gradienter.InactiveColor);
    EXPECT_EQ(0xD000, gradienter.Vertices[2].Red);
    EXPECT_EQ(0x1000, gradienter.Vertices[3].Red);
}

}  // namespace
}  // namespace vorbel
