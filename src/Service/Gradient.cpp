/*
 * Works out a caption-like colour pair for active and inactive windows and paints gradients from
 * it onto a TImage's backing QImage. ComputeColors fills the four colour fields, either by drawing
 * the style's title bar and scanning one pixel column for its lightest and darkest colours or from
 * the palette when no QApplication runs. It then loads them into Vertices: pair 0-1 for inactive,
 * pair 2-3 for active, each with the gradient colour first. Paint fills vertically, while
 * PaintHorizontal and FillSolid fill a given rectangle horizontally.
 */
#include "Service/Gradient.h"

#include "Service/DwmApi.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTitleBar>

#include <algorithm>

namespace vorbel {

namespace {

constexpr int CaptionWidth = 100;
constexpr int CaptionHeight = 40;
constexpr int ScanColumn = 10;
constexpr int ScanFirstRow = 2;

std::size_t PairIndex(bool Active)
{
    return Active ? 2 : 0;
}

void LoadVertexColor(TTriVertex& Vertex, TColor Color)
{
    Vertex.Red = static_cast<std::uint16_t>((Color & 0xFF) << 8);
    Vertex.Green = static_cast<std::uint16_t>(((Color >> 8) & 0xFF) << 8);
    Vertex.Blue = static_cast<std::uint16_t>(((Color >> 16) & 0xFF) << 8);
    // Each 8-bit channel is widened into the high byte, so 0x0000FF gives Red 0xFF00, Green 0 and
    // Blue 0; the top byte becomes Alpha only for values above 0x02FFFFFF, else Alpha is 0.
    Vertex.Alpha = static_cast<std::uint16_t>(Color > 0x02FFFFFF ? (Color >> 24) << 8 : 0);
}

int Blend(int From, int To, int Step, int Span)
{
    // Integer interpolation that truncates toward zero; a span of 0, as in a one-line fill, gives
    // From. Red from 0 to 0xFF00 at step 1 of 2 is 0x7F80, which BlendVertices shifts down to 127.
    return Span == 0 ? From : From + (To - From) * Step / Span;
}

QColor BlendVertices(const TTriVertex& From, const TTriVertex& To, int Step, int Span)
{
    return QColor(Blend(From.Red, To.Red, Step, Span) >> 8, Blend(From.Green, To.Green, Step, Span) >> 8,
                  Blend(From.Blue, To.Blue, Step, Span) >> 8);
}

// Fills the rectangle spanned by two vertices, line by line across the gradient's direction: the
// line at each vertex's own edge takes that vertex's colour, the lines between take the colours in
// between, so the first and last lines show the two colours exactly.
void GradientFill(QPainter& Canvas, const TTriVertex& First, const TTriVertex& Second, bool Vertical)
{
    // A QRect built from corner points is inclusive, so the far edges step back by one: vertices
    // at (0,0) and (200,30) give 200 by 30 pixels.
    const QRect area(QPoint(std::min(First.X, Second.X), std::min(First.Y, Second.Y)),
                     QPoint(std::max(First.X, Second.X) - 1, std::max(First.Y, Second.Y) - 1));
    const int lines = Vertical ? area.height() : area.width();
    const bool firstAtStart = Vertical ? First.Y <= Second.Y : First.X <= Second.X;
    for (int line = 0; line < lines; ++line) {
        const int step = firstAtStart ? line : lines - 1 - line;
        const QColor color = BlendVertices(First, Second, step, lines - 1);
        if (Vertical)
            Canvas.fillRect(area.left(), area.top() + line, area.width(), 1, color);
        else
            Canvas.fillRect(area.left() + line, area.top(), 1, area.height(), color);
    }
}

// The first vertex of the pair at the rectangle's right edge and top, the second at its left edge
// and bottom; then the horizontal fill.
void FillPairHorizontal(QPainter& DC, std::array<TTriVertex, 4>& Vertices, bool Active, const QRect& Rect)
{
    TTriVertex& first = Vertices[PairIndex(Active)];
    TTriVertex& second = Vertices[PairIndex(Active) + 1];
    // With first at the right edge, the fill runs from second's colour in the leftmost column to
    // first's in the rightmost; for x 10 and width 50 the columns are 10 to 59.
    first.X = Rect.x() + Rect.width();
    first.Y = Rect.y();
    second.X = Rect.x();
    second.Y = Rect.y() + Rect.height();
    GradientFill(DC, first, second, false);
}

// Draws the style's caption background, without buttons, active or inactive, over the whole image.
void DrawCaption(const QStyle& Style, QImage& Caption, bool Active)
{
    // The image is filled black first, so any part the style leaves undrawn scans as black rather
    // than as what the image held before.
    Caption.fill(Qt::black);
    QStyleOptionTitleBar option;
    option.rect = Caption.rect();
    option.palette = QApplication::palette();
    option.palette.setCurrentColorGroup(Active ? QPalette::Active : QPalette::Inactive);
    option.state = QStyle::State_Enabled | (Active ? QStyle::State_Active : QStyle::State_None);
    option.titleBarState = Active ? QStyle::State_Active : QStyle::State_None;
    option.titleBarFlags = Qt::Window | Qt::WindowTitleHint;
    option.subControls = QStyle::SC_TitleBarLabel;
    QPainter painter(&Caption);
    Style.drawComplexControl(QStyle::CC_TitleBar, &option, &painter);
}

// The application's style stands for the visual style; there is one whenever a QApplication runs.
bool VisualStylesInUse()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

double Luminance(QRgb Pixel)
{
    return 0.299 * qRed(Pixel) + 0.587 * qGreen(Pixel) + 0.114 * qBlue(Pixel);
}

}  // namespace

TImage::TImage(QWidget* Parent) : QWidget(Parent) {}

QImage& TImage::Canvas()
{
    // A size change replaces the picture with a white one of the widget's size, so whatever was
    // drawn before is lost and must be painted again.
    if (Picture.size() != size()) {
        Picture = QImage(size(), QImage::Format_RGB32);
        Picture.fill(Qt::white);
    }
    return Picture;
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, Picture);
}

void TGradienter::Paint(TImage* Image, bool Active)
{
    const QRect client = Image->rect();
    TTriVertex& first = Vertices[PairIndex(Active)];
    TTriVertex& second = Vertices[PairIndex(Active) + 1];
    first.X = client.x();
    first.Y = client.y();
    second.X = client.x() + client.width();
    second.Y = client.y() + client.height();
    {
        QPainter canvas(&Image->Canvas());
        GradientFill(canvas, first, second, true);
    }
    Image->update();
}

void TGradienter::PaintHorizontal(QPainter& DC, bool Active, const QRect& Rect)
{
    FillPairHorizontal(DC, Vertices, Active, Rect);
}

void TGradienter::FillSolid(QPainter& DC, bool Active, const QRect& Rect)
{
    // Working on a copy keeps the gradient in Vertices; each pair's second vertex takes its
    // first's colour, which gives a solid fill in the gradient colour.
    std::array<TTriVertex, 4> plain = Vertices;
    for (std::size_t pair = 0; pair < plain.size(); pair += 2) {
        plain[pair + 1].Red = plain[pair].Red;
        plain[pair + 1].Green = plain[pair].Green;
        plain[pair + 1].Blue = plain[pair].Blue;
        plain[pair + 1].Alpha = plain[pair].Alpha;
    }
    FillPairHorizontal(DC, plain, Active, Rect);
}

void TGradienter::ComputeColors(bool GlassOn)
{
    // With glass on, the colour fields keep what they held and are only loaded into Vertices
    // again.
    if (!GlassOn) {
        if (VisualStylesInUse())
            SampleThemeColors();
        else
            SystemCaptionColors();
    }
    LoadVertexColor(Vertices[0], InactiveGradientColor);
    LoadVertexColor(Vertices[1], InactiveColor);
    LoadVertexColor(Vertices[2], ActiveGradientColor);
    LoadVertexColor(Vertices[3], ActiveColor);
}

void TGradienter::SampleThemeColors()
{
    const QStyle& style = *QApplication::style();
    QImage caption(CaptionWidth, CaptionHeight, QImage::Format_RGB32);
    DrawCaption(style, caption, true);
    // The lightest pixel becomes the gradient colour and the darkest the main colour, so Paint
    // shades from the lightest at the top to the darkest at the bottom.
    ScanCaptionColumn(caption, ActiveGradientColor, ActiveColor);
    DrawCaption(style, caption, false);
    ScanCaptionColumn(caption, InactiveGradientColor, InactiveColor);
}

void TGradienter::SystemCaptionColors()
{
    // Linux has no separate setting for gradient captions; the palette's two roles always make
    // the pair, so a palette with equal roles gives a plain band.
    const QPalette palette = QGuiApplication::palette();
    ActiveColor = QColorToColor(palette.color(QPalette::Active, QPalette::Highlight));
    InactiveColor = QColorToColor(palette.color(QPalette::Inactive, QPalette::Highlight));
    ActiveGradientColor = QColorToColor(palette.color(QPalette::Active, QPalette::Window));
    InactiveGradientColor = QColorToColor(palette.color(QPalette::Inactive, QPalette::Window));
}

void TGradienter::ScanCaptionColumn(const QImage& Caption, TColor& Lightest, TColor& Darkest)
{
    QRgb lightest = Caption.pixel(ScanColumn, ScanFirstRow);
    QRgb darkest = lightest;
    // Rows 2 to 39 of column 10 are compared by a weighted luminance; the strict comparisons keep
    // the earlier pixel on a tie.
    for (int y = ScanFirstRow + 1; y < CaptionHeight; ++y) {
        const QRgb pixel = Caption.pixel(ScanColumn, y);
        if (Luminance(pixel) > Luminance(lightest))
            lightest = pixel;
        if (Luminance(pixel) < Luminance(darkest))
            darkest = pixel;
    }
    Lightest = QColorToColor(QColor(lightest));
    Darkest = QColorToColor(QColor(darkest));
}

void InitGradient()
{
    AcquireDwm();
}

void DoneGradient()
{
    ReleaseDwm();
}

}  // namespace vorbel
