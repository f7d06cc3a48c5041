/*
 * Turns a site address into a QR code and shows it in a dialog, with the address below as
 * selectable text. QrImage encodes the text with libqrencode and enlarges each module to whole
 * pixels. The dialog's ShowAddress redraws the code at the window's device pixel ratio: once on
 * construction, again in showEvent once the screen is known, and whenever the combo box selection
 * changes. The address label also serves as the record of which address is shown.
 */
#include "app/QrPopup.h"

#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <qrencode.h>

#include <cmath>
#include <memory>

namespace vorbel {

namespace {

// The margin a reader needs around the code to find it.
constexpr int QuietZone = 4;
// The side of a module in the window's own pixels: large enough for a phone's camera at arm's
// length, small enough for a small window.
constexpr int ModulePixels = 4;

// Deleter that lets unique_ptr free the encoded code with QRcode_free on every return path.
struct TQrCodeFree {
    void operator()(QRcode* Code) const { QRcode_free(Code); }
};

}  // namespace

QImage QrImage(const std::string& Text, int Module)
{
    // Version 0 lets the library pick the smallest version that fits the text; a null result, as
    // for text too long to code, gives a null image.
    const std::unique_ptr<QRcode, TQrCodeFree> code(QRcode_encodeString8bit(Text.c_str(), 0, QR_ECLEVEL_M));
    if (code == nullptr || Module < 1)
        return {};
    // Example: a version 1 code is 21 modules wide, so with Module 4 the side is (21 + 2 * 4) * 4
    // = 116 pixels.
    const int side = (code->width + 2 * QuietZone) * Module;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                for (int row = 0; row < Module; ++row)
                    for (int column = 0; column < Module; ++column)
                        image.setPixel((QuietZone + x) * Module + column, (QuietZone + y) * Module + row,
                                       qRgb(0, 0, 0));
    return image;
}

TQrPopup::TQrPopup(const std::vector<std::string>& Addresses, const QString& Title, QWidget* Parent)
    : QDialog(Parent)
{
    setObjectName("QrPopup");
    setWindowTitle(Title);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (Addresses.size() > 1) {
        CbQrAddress = new QComboBox(this);
        CbQrAddress->setObjectName("CbQrAddress");
        for (const std::string& address : Addresses)
            CbQrAddress->addItem(QString::fromStdString(address));
        // Picking another address in the list redraws the code for it.
        connect(CbQrAddress, &QComboBox::currentTextChanged, this,
                [this](const QString& Value) { ShowAddress(Value); });
        layout->addWidget(CbQrAddress);
    }
    LbQrCode = new QLabel(this);
    LbQrCode->setObjectName("LbQrCode");
    LbQrCode->setAlignment(Qt::AlignCenter);
    layout->addWidget(LbQrCode, 0, Qt::AlignHCenter);
    LbQrAddress = new QLabel(this);
    LbQrAddress->setObjectName("LbQrAddress");
    LbQrAddress->setTextFormat(Qt::PlainText);
    LbQrAddress->setAlignment(Qt::AlignCenter);
    LbQrAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(LbQrAddress);
    // Requires a non-empty Addresses. This first draw uses whatever scale the unshown dialog
    // reports; showEvent draws again.
    ShowAddress(QString::fromStdString(Addresses.front()));
}

std::string TQrPopup::Address() const
{
    // ShowAddress sets the label last, so this is the address last coded.
    return LbQrAddress->text().toStdString();
}

void TQrPopup::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // Only a shown window knows the screen it is on, and so its scale.
    ShowAddress(LbQrAddress->text());
}

void TQrPopup::ShowAddress(const QString& Value)
{
    const qreal scale = devicePixelRatioF();
    QPixmap code = QPixmap::fromImage(
        QrImage(Value.toStdString(), std::max(1, static_cast<int>(std::lround(ModulePixels * scale)))));
    code.setDevicePixelRatio(scale);
    LbQrCode->setPixmap(code);
    LbQrAddress->setText(Value);
}

}  // namespace vorbel
