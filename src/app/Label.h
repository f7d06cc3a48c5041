#pragma once

#include <QLabel>

#include <functional>

namespace vorbel {

// A label that tells when it is clicked with the left button, and when the mouse moves over it
// or leaves it.
class TLabel : public QLabel {
public:
    explicit TLabel(QWidget* Parent);

    std::function<void()> OnClick;
    std::function<void(TLabel* Sender)> OnMouseMove;
    std::function<void(TLabel* Sender)> OnMouseLeave;

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
};

}  // namespace vorbel
