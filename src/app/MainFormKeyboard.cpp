// The main window from the keyboard: the tab order, focus always shown, Enter for Start/Stop.

#include "app/MainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>

namespace vorbel {

void TFormVorbel668::SetUpKeyboard()
{
    setTabOrder(CbPath, BtnBrowse);
    setTabOrder(BtnBrowse, CbLog);
    setTabOrder(CbLog, CbLiveReload);
    setTabOrder(CbLiveReload, BtnQr);
    setTabOrder(BtnQr, BtnStart);
    // The style draws focus only after the keyboard moved it, and forgets it at activation and on
    // a click; a user who clicked would not see which control Enter and Space act on.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* Now) {
        if (Now == nullptr || Now->window() != this)
            return;
        setAttribute(Qt::WA_KeyboardFocusChange);
        Now->update();
    });
}

void TFormVorbel668::keyPressEvent(QKeyEvent* Event)
{
    // The Start/Stop button is the window's default button.
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        BtnStart->click();
        return;
    }
    QWidget::keyPressEvent(Event);
}

}  // namespace vorbel
