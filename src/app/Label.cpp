/*
 * Adds callback hooks to QLabel's mouse handlers; each runs the base handler first, then its hook
 * when one is set.
 */
#include "app/Label.h"

#include <QMouseEvent>

namespace vorbel {

TLabel::TLabel(QWidget* Parent) : QLabel(Parent) {}

void TLabel::mouseReleaseEvent(QMouseEvent* Event)
{
    QLabel::mouseReleaseEvent(Event);
    // A release counts as a click only when it lands inside the label.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && OnClick)
        OnClick();
}

void TLabel::mouseMoveEvent(QMouseEvent* Event)
{
    QLabel::mouseMoveEvent(Event);
    if (OnMouseMove)
        OnMouseMove(this);
}

void TLabel::leaveEvent(QEvent* Event)
{
    QLabel::leaveEvent(Event);
    if (OnMouseLeave)
        OnMouseLeave(this);
}

}  // namespace vorbel
