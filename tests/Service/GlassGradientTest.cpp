/*
 * Tests how TGlassGradienter dresses the band image at the bottom of a window, with glass
 * composition on or off and across system versions. Each test builds a BandWindow and sets the
 * system version through ScopedVersion or the fake composition library. It then calls Paint and
 * inspects the pixels of Image->Picture, the layered attribute and colour-key property of the
 * window and its buttons, and the separator's visibility. It also reads Image->Tag, where the
 * painter records the window handle it prepared the band for. Preparation runs only while Tag
 * differs from that handle, so repeated Paint calls exercise repainting alone, and Reset clears
 * Tag.
 */
#include "Service/GlassGradient.h"

#include "FakeDwm.h"
#include "platform/SysUtils.h"
#include "support/QtApplication.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVariant>

#include <gtest/gtest.h>

namespace vorbel {
namespace {

using test::FakeDwmFile;
using test::ScopedDwm;
using test::SetFakeComposition;

// The bottom of the main window: a button above the band, the separator, the band and the
// Start/Stop button standing on the band, all children of the window.
struct BandWindow {
    // The band image fills rows 178 to 217, the bottom 40 rows of the 218-row window, with the
    // separator's two rows just above it. BtnStart at y 185 therefore covers rows 7 to 31 and
    // columns 277 to 357 of the band, while BtnBrowse at y 110 lies wholly above the band.
    BandWindow()
    {
        Form.resize(366, 218);
        BtnBrowse->setGeometry(277, 110, 81, 25);
        Bevel->setObjectName("Bevel");
        Bevel->setFrameShape(QFrame::HLine);
        Bevel->setGeometry(0, 176, 366, 2);
        Image->setGeometry(0, 178, 366, 40);
        BtnStart->setGeometry(277, 185, 81, 25);
    }

    // Asking for winId gives the form a native window; this is the value Paint is expected to
    // store in Image->Tag and pass to the frame extension.
    quintptr Handle() { return Form.winId(); }

    // The children take the form as parent, so the form owns and deletes them; Form must be
    // declared before the pointers that are initialised from it.
    QWidget Form;
    QPushButton* BtnBrowse = new QPushButton(&Form);
    QFrame* Bevel = new QFrame(&Form);
    TImage* Image = new TImage(&Form);
    QPushButton* BtnStart = new QPushButton(&Form);
};

// The tests treat the translucent-background attribute as the sign that a widget is layered.
bool Layered(const QWidget* Window)
{
    return Window->testAttribute(Qt::WA_TranslucentBackground);
}

// Yields an invalid QColor when the property was never set.
QColor ColorKey(const QWidget* Window)
{
    return Window->property(ColorKeyProperty).value<QColor>();
}

// Converts a pixel to the TColor layout so checks can use the same hex values the painter was
// given.
TColor PixelColor(const QImage& Image, int X, int Y)
{
    return QColorToColor(QColor(Image.pixel(X, Y)));
}

// True when every pixel of Area in Image has Color.
bool Filled(const QImage& Image, const QRect& Area, TColor Color)
{
    // QRect's bottom() and right() are inclusive, so QRect(0, 39, 366, 1) checks exactly row 39,
    // the last row of a 40-row band.
    for (int y = Area.top(); y <= Area.bottom(); ++y)
        for (int x = Area.left(); x <= Area.right(); ++x)
            if (PixelColor(Image, x, y) != Color)
                return false;
    return true;
}

// A painter with composition off and four known colours.
std::unique_ptr<TGlassGradienter> GradientPainter()
{
    auto painter = std::make_unique<TGlassGradienter>();
    painter->ActiveColor = 0x803010;
    painter->ActiveGradientColor = 0xF0E0D0;
    painter->InactiveColor = 0x404040;
    painter->InactiveGradientColor = 0xC0C0C0;
    // Passing true keeps the four colours above and only loads them into the vertices; false would
    // replace them with colours sampled from the style's title bar.
    painter->ComputeColors(true);
    return painter;
}

class ScopedVersion {
public:
    // Holds the global CurrentWindowsVersion for the object's lifetime and restores the saved
    // value in the destructor, so each test or loop pass leaves the version as it found it;
    // copying is deleted so the restore happens once.
    explicit ScopedVersion(TWindowsVersionClass Version) : Saved(CurrentWindowsVersion)
    {
        CurrentWindowsVersion = Version;
    }
    ~ScopedVersion() { CurrentWindowsVersion = Saved; }
    ScopedVersion(const ScopedVersion&) = delete;
    ScopedVersion& operator=(const ScopedVersion&) = delete;

private:
    TWindowsVersionClass Saved;
};

TEST(GlassGradientTest, BandImageMustBelongToAWindow)
{
    const auto painter = GradientPainter();
    TImage loose;
    QWidget form;
    QWidget panel(&form);
    TImage nested(&panel);
    // Both a parentless image and one whose parent is a panel inside the form are refused: the
    // image's direct parent has to be the window itself.
    for (TImage* image : {&loose, &nested}) {
        try {
            painter->Paint(image, true);
            ADD_FAILURE() << "Paint accepted an image without a window of its own";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ("image.Owner myst be TForm type (Service/GlassGradient, line 201)", e.Message);
        }
        // A refused call must not mark the image as prepared.
        EXPECT_EQ(0u, image->Tag);
    }
}

TEST(GlassGradientTest, GradientBandIsPreparedOnceAndPaintedEveryTime)
{
    // Composition is off, so the gradient path is taken; on Windows 7 preparing it un-layers the
    // whole window, unlike later systems.
    const ScopedVersion version(wvWin7);
    const auto painter = GradientPainter();
    BandWindow w;
    // Left over from glass: the window is layered and the separator hidden.
    w.Form.setAttribute(Qt::WA_TranslucentBackground);
    w.Bevel->hide();

    // The first paint prepares the band: the window stops being layered, the separator comes back
    // and Tag takes the handle. The band then runs from ActiveGradientColor in row 0 to
    // ActiveColor in row 39.
    painter->Paint(w.Image, true);
    EXPECT_FALSE(Layered(&w.Form));
    EXPECT_FALSE(w.Bevel->isHidden());
    EXPECT_EQ(w.Handle(), w.Image->Tag);
    EXPECT_TRUE(Filled(w.Image->Picture, QRect(0, 0, 366, 1), 0xF0E0D0));
    EXPECT_TRUE(Filled(w.Image->Picture, QRect(0, 39, 366, 1), 0x803010));

    // Deactivation repaints in the inactive pair; the band is not prepared again.
    w.Bevel->hide();
    // Tag already matches the handle, so only the colours change; the still-hidden separator shows
    // that no preparation ran.
    painter->Paint(w.Image, false);
    EXPECT_TRUE(w.Bevel->isHidden());
    EXPECT_TRUE(Filled(w.Image->Picture, QRect(0, 0, 366, 1), 0xC0C0C0));
    EXPECT_TRUE(Filled(w.Image->Picture, QRect(0, 39, 366, 1), 0x404040));
}

TEST(GlassGradientTest, GradientOnLaterSystemsUndoesTheButtonsOnTheBand)
{
    // On a later system, preparing the gradient clears the layering of the button standing on the
    // band but leaves the window's own layering in place.
    const ScopedVersion version(wvWin10);
    const auto painter = GradientPainter();
    BandWindow w;
    w.BtnStart->setAttribute(Qt::WA_TranslucentBackground);
    w.Form.setAttribute(Qt::WA_TranslucentBackground);
    painter->Paint(w.Image, true);
    EXPECT_FALSE(Layered(w.BtnStart));
    EXPECT_TRUE(Layered(&w.Form));
}

TEST(GlassGradientTest, BandOfARecreatedWindowIsPreparedAgain)
{
    const auto painter = GradientPainter();
    BandWindow w;
    painter->Paint(w.Image, true);
    w.Bevel->hide();
    // A Tag that no longer matches the handle, as when the native window is recreated, makes the
    // next Paint prepare the band again and store the current handle.
    w.Image->Tag = w.Handle() + 1;

    painter->Paint(w.Image, true);
    EXPECT_FALSE(w.Bevel->isHidden());
    EXPECT_EQ(w.Handle(), w.Image->Tag);
}

TEST(GlassGradientTest, GlassUpToWindows7KeysTheWholeWindow)
{
    // The fake library is set up for Windows 7 and acquired before the painter exists, so its
    // manager reads composition as on when it is constructed.
    const ScopedDwm dwm(FakeDwmFile, wvWin7);
    AcquireDwm();
    SetFakeComposition(FakeDwmFile, true);
    TGlassGradienter painter;
    ASSERT_TRUE(painter.Manager->Enabled);
    BandWindow w;

    // Glass on Windows 7 fills the whole band with the colour key and layers the whole window with
    // it; 0x197510, red in the low byte, gives QColor(16, 117, 25). It also hides the separator
    // and extends the frame over the bottom 40 rows, the band's height.
    painter.Paint(w.Image, true);
    EXPECT_TRUE(Filled(w.Image->Picture, w.Image->rect(), 0x197510));
    EXPECT_TRUE(Layered(&w.Form));
    EXPECT_EQ(QColor(16, 117, 25), ColorKey(&w.Form));
    EXPECT_FALSE(Layered(w.BtnStart));
    EXPECT_TRUE(w.Bevel->isHidden());
    EXPECT_EQ(w.Handle(), w.Image->Tag);
    // The fake records the last frame extension it received; the handle and bottom margin are read
    // back from it.
    TDwmWindow extended = 0;
    TMargins margins{};
    test::FakeLastExtend(extended, margins);
    EXPECT_EQ(static_cast<TDwmWindow>(w.Handle()), extended);
    EXPECT_EQ(40, margins.Bottom);

    // A prepared glass band is not painted again.
    w.Image->Picture.fill(Qt::white);
    // Tag still matches, so even a switch to the inactive state leaves the white fill untouched.
    painter.Paint(w.Image, false);
    EXPECT_TRUE(Filled(w.Image->Picture, w.Image->rect(), 0xFFFFFF));
}

TEST(GlassGradientTest, GlassOnLaterSystemsKeysTheButtonsOnTheBand)
{
    // Windows 8, Windows 10 and the catch-all version share one path, where only the button on the
    // band is keyed instead of the whole window.
    for (TWindowsVersionClass system : {wvWin8, wvWin10, wvOther}) {
        const ScopedVersion version(system);
        const auto painter = GradientPainter();
        // Enabled is set directly, so glass is on without any fake library being acquired.
        painter->Manager->Enabled = true;
        BandWindow w;

        painter->Paint(w.Image, true);
        // BtnStart's rectangle inside the band is x 277 to 357, y 7 to 31; that area gets key
        // 0x010101 and the four strips around it get black.
        const QRect button(277, 7, 81, 25);
        EXPECT_TRUE(Filled(w.Image->Picture, button, 0x010101)) << int(system);
        // Left strip x 0 to 276 at full height, above y 0 to 6, below y 32 to 39, right x 358 to
        // 365: with the button area they cover all 366 by 40 pixels.
        EXPECT_TRUE(Filled(w.Image->Picture, QRect(0, 0, 277, 40), 0x000000)) << int(system);
        EXPECT_TRUE(Filled(w.Image->Picture, QRect(277, 0, 81, 7), 0x000000)) << int(system);
        EXPECT_TRUE(Filled(w.Image->Picture, QRect(277, 32, 81, 8), 0x000000)) << int(system);
        EXPECT_TRUE(Filled(w.Image->Picture, QRect(358, 0, 8, 40), 0x000000)) << int(system);
        // Only BtnStart carries the key. BtnBrowse, above the band, and the window itself stay
        // unlayered, and the window is visible after Paint.
        EXPECT_TRUE(Layered(w.BtnStart)) << int(system);
        EXPECT_EQ(QColor(1, 1, 1), ColorKey(w.BtnStart)) << int(system);
        EXPECT_FALSE(Layered(w.BtnBrowse)) << int(system);
        EXPECT_FALSE(Layered(&w.Form)) << int(system);
        EXPECT_TRUE(w.Form.isVisible()) << int(system);
        EXPECT_TRUE(w.Bevel->isHidden()) << int(system);
    }
}

TEST(GlassGradientTest, CompositionTurnedOffBringsTheGradientBackAfterReset)
{
    const ScopedDwm dwm(FakeDwmFile, wvWin7);
    AcquireDwm();
    SetFakeComposition(FakeDwmFile, true);
    TGlassGradienter painter;
    BandWindow w;
    painter.Paint(w.Image, true);
    ASSERT_TRUE(Layered(&w.Form));

    SetFakeComposition(FakeDwmFile, false);
    // Reset refreshes the manager, which now sees composition off, and clears Tag so the next
    // Paint prepares the band again.
    painter.Reset(w.Image);
    EXPECT_FALSE(painter.Manager->Enabled);
    EXPECT_EQ(0u, w.Image->Tag);

    // This preparation undoes glass: the layering is removed, the separator is shown and the
    // gradient is painted in the active pair.
    painter.Paint(w.Image, true);
    EXPECT_FALSE(Layered(&w.Form));
    EXPECT_FALSE(w.Bevel->isHidden());
    EXPECT_TRUE(Filled(w.Image->Picture, QRect(0, 0, 366, 1), painter.ActiveGradientColor));
    EXPECT_TRUE(Filled(w.Image->Picture, QRect(0, 39, 366, 1), painter.ActiveColor));
}

TEST(GlassGradientTest, ResetWithoutAnImageOnlyRefreshes)
{
    const auto painter = GradientPainter();
    painter->Manager->Enabled = true;
    // With no image, only the manager's composition state is refreshed; no library is acquired
    // here, so Enabled drops back to false.
    painter->Reset(nullptr);
    EXPECT_FALSE(painter->Manager->Enabled);
}

TEST(GlassGradientTest, SeparatorIsThePlainFrameNamedBevel)
{
    struct Child {
        enum Kind { Frame, Label } Type;
        const char* Name;
    };
    struct Case {
        const char* Name;
        std::vector<Child> Children;
        int Hidden;  // index of the child that glass hides, -1 for none
    };
    // A frame is matched only when its name is exactly Bevel, a label of that name is passed over,
    // and when two frames match only the first one created is hidden.
    const Case cases[] = {
        {"the frame named Bevel", {{Child::Frame, "Other"}, {Child::Frame, "Bevel"}}, 1},
        {"a label named Bevel is no bevel", {{Child::Label, "Bevel"}, {Child::Frame, "Bevel"}}, 1},
        {"the name is exact", {{Child::Frame, "bevel"}, {Child::Frame, "Bevel1"}}, -1},
        {"only the first", {{Child::Frame, "Bevel"}, {Child::Frame, "Bevel"}}, 0},
        {"no separator at all", {}, -1},
    };
    // Windows 7 with Enabled forced on takes the glass path, which hides the separator.
    const ScopedVersion version(wvWin7);
    for (const auto& c : cases) {
        const auto painter = GradientPainter();
        painter->Manager->Enabled = true;
        QWidget form;
        std::vector<QWidget*> children;
        for (const auto& child : c.Children) {
            // Children are created in the listed order before the image, so the index checked
            // below is also the creation order.
            QWidget* widget = child.Type == Child::Frame ? new QFrame(&form) : new QLabel(&form);
            widget->setObjectName(child.Name);
            children.push_back(widget);
        }
        auto* image = new TImage(&form);
        image->setGeometry(0, 178, 366, 40);

        painter->Paint(image, true);
        // Each child must be hidden exactly when it is the expected one; with -1, no child may be
        // hidden.
        for (int i = 0; i < static_cast<int>(children.size()); ++i)
            EXPECT_EQ(i == c.Hidden, children[i]->isHidden()) << c.Name << ", child " << i;
    }
}

}  // namespace
}  // namespace vorbel
