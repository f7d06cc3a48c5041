/*
 * Shared helpers that convert texts to QString and colour and size the main window's controls in
 * place; the sizing helpers change a control's geometry and shift the controls below it, so the
 * layout keeps its order.
 */
#include "app/FormControls.h"

#include "lang/TextEng.h"
#include "lang/TextRus.h"
#include "lang/TextUkr.h"

#include <QAbstractButton>
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace vorbel {

const std::array<const TTextRecord*, 3> AllLanguages = {&EnglishText, &RussianText, &UkrainianText};

QString Text(const std::string& Value)
{
    return QString::fromStdString(Value);
}

void SetFontColor(QLabel* Label, const QColor& Color)
{
    QPalette palette = Label->palette();
    // Only the Active and Inactive groups change, so the Disabled group keeps its greyed text.
    palette.setColor(QPalette::Active, QPalette::WindowText, Color);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, Color);
    Label->setPalette(palette);
}

void MakeLink(QLabel* Label)
{
    QFont underlined = Label->font();
    underlined.setUnderline(true);
    Label->setFont(underlined);
    SetFontColor(Label, Label->parentWidget()->palette().color(QPalette::Link));
    Label->setCursor(Qt::PointingHandCursor);
}

void MakePlain(QLabel* Label)
{
    Label->setFont(QFont());
    Label->setPalette(QPalette());
    Label->unsetCursor();
}

void SetAutoSizeText(QLabel* Label, const std::string& Value)
{
    Label->setText(Text(Value));
    // The right edge is read before adjustSize and anchors a right-aligned label: with right 357
    // and a new width of 50, the label moves to x 308.
    const int right = Label->geometry().right();
    Label->adjustSize();
    if (Label->alignment() & Qt::AlignRight)
        Label->move(right + 1 - Label->width(), Label->y());
}

int NeededHeight(const QLabel* Label, const QString& Value)
{
    // The height limit leaves only the width to constrain the text, which wraps only when the
    // label itself wraps.
    const int flags = static_cast<int>(Label->alignment()) | (Label->wordWrap() ? Qt::TextWordWrap : 0);
    return Label->fontMetrics()
        .boundingRect(QRect(0, 0, Label->width(), QWIDGETSIZE_MAX), flags, Value)
        .height();
}

QSize LargestHint(QAbstractButton* Button, const std::vector<std::string>& Captions)
{
    // Each caption is set on the button so the style measures it, then the original text is put
    // back.
    const QString saved = Button->text();
    QSize largest;
    for (const std::string& caption : Captions) {
        Button->setText(Text(caption));
        largest = largest.expandedTo(Button->sizeHint());
    }
    Button->setText(saved);
    return largest;
}

void GrowLeft(QWidget* Control, int Width)
{
    if (Width > Control->width())
        Control->setGeometry(Control->geometry().right() + 1 - Width, Control->y(), Width, Control->height());
}

void MoveDown(QWidget* Form, int Top, int Distance)
{
    for (QWidget* control : Form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (control->y() >= Top)
            control->move(control->x(), control->y() + Distance);
}

void GrowDown(QWidget* Control, int Height)
{
    if (Height <= Control->height())
        return;
    // Controls whose top is at or below the old bottom edge move first; the control's own top lies
    // above that edge, so it stays put. Growing from 30 to 45 moves them down by 15.
    MoveDown(Control->parentWidget(), Control->geometry().bottom() + 1, Height - Control->height());
    Control->resize(Control->width(), Height);
}

}  // namespace vorbel
