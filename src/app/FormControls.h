#pragma once

#include "lang/TextConst.h"

#include <QLabel>
#include <QString>

#include <array>
#include <string>
#include <vector>

class QAbstractButton;
class QColor;
class QPalette;
class QRect;
class QWidget;

namespace vorbel {

// Helpers the parts of the main window share to make, colour and size their controls.

QString Text(const std::string& Value);

// Every language's texts: the controls are sized once for all of them, so that switching the
// language never cuts a text or changes the window's size.
extern const std::array<const TTextRecord*, 3> AllLanguages;

template <typename TKind> TKind* NewLabel(QWidget* Form, const char* Name, const QRect& Geometry)
{
    auto* label = new TKind(Form);
    label->setObjectName(Name);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(Geometry);
    return label;
}

// The colour of an enabled label; a disabled one keeps the disabled look.
void SetFontColor(QLabel* Label, const QColor& Color);
// Underlined in the link colour, with the hand cursor.
void MakeLink(QLabel* Label);
// Back to the window's font, colours and cursor.
void MakePlain(QLabel* Label);
// Sets an auto-sized label's text and fits the label to it: a left-aligned label keeps its left
// edge, a right-aligned one its right edge.
void SetAutoSizeText(QLabel* Label, const std::string& Value);

// The height Value needs in Label's font, wrapped as Label wraps it at its width.
int NeededHeight(const QLabel* Label, const QString& Value);
// The room Button's style asks for to show the longest and the tallest of Captions.
QSize LargestHint(QAbstractButton* Button, const std::vector<std::string>& Captions);
// Widens Control to Width, when that is wider, keeping its right edge.
void GrowLeft(QWidget* Control, int Width);
// Moves every control of Form whose top is at Top or below down by Distance.
void MoveDown(QWidget* Form, int Top, int Distance);
// Makes Control Height tall, when that is taller, and moves what lies below it down by as much.
void GrowDown(QWidget* Control, int Height);

}  // namespace vorbel
