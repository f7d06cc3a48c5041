#pragma once

#include <QDialog>
#include <QImage>

#include <string>
#include <vector>

class QComboBox;
class QLabel;

namespace vorbel {

// The QR code of Text (8-bit data, error correction level M) drawn black on white with a quiet
// zone of four modules, each module Module × Module pixels; a null image when Text is too long
// to be coded.
QImage QrImage(const std::string& Text, int Module);

// A small window for a phone on the same network: the site's address as a QR code and as text,
// with a list to pick another where the site is served at several addresses.
class TQrPopup : public QDialog {
public:
    // Shows the first of Addresses; Addresses must not be empty.
    TQrPopup(const std::vector<std::string>& Addresses, const QString& Title, QWidget* Parent);

    // The address shown and coded.
    std::string Address() const;

    QComboBox* CbQrAddress = nullptr;  // only where there are several addresses
    QLabel* LbQrCode = nullptr;
    QLabel* LbQrAddress = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    // Draws the code of Value at the screen's scale, every module a whole number of its pixels.
    void ShowAddress(const QString& Value);
};

}  // namespace vorbel
