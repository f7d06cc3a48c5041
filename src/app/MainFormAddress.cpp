// The address row of the main window: while serving, the idle billboard shows the address to
// open as a link, with the QR code of it for a phone.

#include "app/MainForm.h"

#include "Service/Contacts.h"
#include "app/FormControls.h"
#include "app/QrPopup.h"
#include "app/SiteAddress.h"
#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "server/HomeServer.h"

#include <QPushButton>

#include <algorithm>

namespace vorbel {

void TFormVorbel668::CreateAddressRow()
{
    BtnQr = new QPushButton(QStringLiteral("QR"), this);
    BtnQr->setObjectName("BtnQr");
    BtnQr->setAutoDefault(true);
    BtnQr->hide();
    connect(BtnQr, &QPushButton::clicked, this, UserHandler(BtnQr, &TFormVorbel668::BtnQrClick));
}

void TFormVorbel668::FitAddressRow(int LineHeight)
{
    BtnQr->resize(fontMetrics().horizontalAdvance(BtnQr->text()) + fontMetrics().height(), LineHeight + 2);
}

void TFormVorbel668::ApplyAddressTexts()
{
    // A tooltip, not a hint: a hint would take the billboard's place, and the button's with it.
    BtnQr->setToolTip(Text(CurrentText.QrHint));
}

void TFormVorbel668::ShowIdleText()
{
    const TSiteAddresses addresses =
        SiteAddresses(InterfaceLister(), ListeningSockets(HomeServer->GetServer()));
    QStringList all;
    for (const std::string& address : addresses.All)
        all.append(Text(address));
    SetBillboardText(Text(addresses.Open), Qt::AlignCenter);
    IdleAddress = addresses.Open;
    if (IdleAddress.empty())
        return;
    // The list can be long, so it is a tooltip rather than a hint: a hint would cover the address.
    LbBillboard->setToolTip(all.join('\n'));
    MakeLink(LbBillboard);
    PhoneAddresses = addresses.Phone;
    if (PhoneAddresses.empty())
        return;
    PlaceQrButton();
    BtnQr->show();
}

void TFormVorbel668::PlaceQrButton()
{
    const int textWidth = LbBillboard->fontMetrics().horizontalAdvance(LbBillboard->text());
    const int besideText = LbBillboard->x() + (LbBillboard->width() + textWidth) / 2 + BtnQr->height() / 2;
    const int lineHeight = std::min(LbBillboard->height(), LbBillboard->fontMetrics().height());
    BtnQr->move(std::min(besideText, LbBillboard->geometry().right() + 1 - BtnQr->width()),
                LbBillboard->y() + (lineHeight - BtnQr->height()) / 2);
}

void TFormVorbel668::BtnQrClick()
{
    if (PhoneAddresses.empty())
        return;
    // A closed one is on its way out; an open one comes to the front.
    const QList<TQrPopup*> popups = findChildren<TQrPopup*>();
    const auto open =
        std::find_if(popups.begin(), popups.end(), [](TQrPopup* Popup) { return Popup->isVisible(); });
    TQrPopup* popup =
        open != popups.end() ? *open : new TQrPopup(PhoneAddresses, Text(CurrentText.QrTitle), this);
    popup->show();
    popup->raise();
    popup->activateWindow();
}

void TFormVorbel668::CloseQrPopups()
{
    for (TQrPopup* popup : findChildren<TQrPopup*>())
        popup->close();
}

void TFormVorbel668::LbBillboardClick()
{
    if (!IdleAddress.empty())
        ShellOpen(IdleAddress);
}

}  // namespace vorbel
