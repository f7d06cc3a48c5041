// The language labels of the main window, and the texts of the current language on every part.

#include "app/MainForm.h"

#include "CfgFile/Options.h"
#include "app/FormControls.h"
#include "lang/TextIntface.h"

#include <algorithm>

namespace vorbel {

namespace {

// A disabled language label must not look like the enabled ones, which are drawn in the grey-text
// colour already: it fades halfway from that grey into the background of Colours.
void FadeWhenDisabled(QLabel* Label, const QPalette& Colours)
{
    QPalette palette = Label->palette();
    const QColor grey = Colours.color(QPalette::Disabled, QPalette::WindowText);
    const QColor background = Colours.color(QPalette::Window);
    palette.setColor(QPalette::Disabled, QPalette::WindowText,
                     QColor((grey.red() + background.red()) / 2, (grey.green() + background.green()) / 2,
                            (grey.blue() + background.blue()) / 2));
    Label->setPalette(palette);
}

}  // namespace

void TFormVorbel668::CreateLanguageLabels()
{
    struct TLanguageLabel {
        TLabel** Field;
        const char* Name;
        int Top;
        const char* Caption;
        const char* Hint;
        void (TFormVorbel668::*Click)();
    };
    const TLanguageLabel languages[] = {
        {&LbEng, "LbEng", 8, "ENG", "Switch to english", &TFormVorbel668::LbEngClick},
        {&LbRus, "LbRus", 22, "RUS", "Переключиться на русский язык", &TFormVorbel668::LbRusClick},
        {&LbUkr, "LbUkr", 36, "UKR", "Переключитись на українську мову", &TFormVorbel668::LbUkrClick},
    };
    for (const auto& [field, name, top, caption, hint, click] : languages) {
        TLabel* language = *field = NewLabel<TLabel>(this, name, {13, top, 20, 13});
        language->setText(caption);
        // Wider than 20 pixels where this desktop's font needs it, so that no code is cut off, not
        // even in the bold of the current language.
        QFont bold = font();
        bold.setBold(true);
        language->setFont(bold);
        language->resize(std::max(language->width(), language->sizeHint().width()), language->height());
        language->setFont(QFont());
        language->setStatusTip(hint);
        language->setCursor(Qt::PointingHandCursor);
        language->setMouseTracking(true);
        FadeWhenDisabled(language, palette());
        language->OnClick = UserHandler(language, click);
        language->OnMouseMove = [this](TLabel* Sender) { LbEngMouseMove(Sender); };
        language->OnMouseLeave = [this](TLabel* Sender) { LbEngMouseLeave(Sender); };
    }
}

void TFormVorbel668::FitLanguageLabels(int LineHeight)
{
    for (QLabel* label : {LbEng, LbRus, LbUkr})
        label->resize(label->width(), LineHeight);
}

void TFormVorbel668::ApplyLanguage()
{
    const std::string lang = VorbelOptions->GetLang();
    if (lang == "RUS")
        SelectRussian();
    else if (lang == "UKR")
        SelectUkrainian();
    else
        SelectEnglish();
    // The window caption stands for the program in the desktop's task list; it carries ProductName.
    ApplyLabelTexts();
    ApplyServingTexts();
    ApplyAddressTexts();
    MarkLanguage();
    UpdateStateTexts();
}

void TFormVorbel668::ApplyLanguageColours()
{
    for (TLabel* language : {LbEng, LbRus, LbUkr})
        FadeWhenDisabled(language, palette());
    MarkLanguage();
}

bool TFormVorbel668::IsCurrentLanguage(const TLabel* Label) const
{
    const std::string lang = VorbelOptions->GetLang();
    return Label == (lang == "RUS" ? LbRus : lang == "UKR" ? LbUkr : LbEng);
}

void TFormVorbel668::MarkLanguage()
{
    for (TLabel* language : {LbEng, LbRus, LbUkr}) {
        QFont marked = language->font();
        marked.setBold(IsCurrentLanguage(language));
        language->setFont(marked);
        LbEngMouseLeave(language);
    }
}

void TFormVorbel668::SetLanguage(const char* Lang)
{
    VorbelOptions->SetLang(Lang);
    ApplyLanguage();
}

void TFormVorbel668::LbEngClick()
{
    SetLanguage("ENG");
}

void TFormVorbel668::LbRusClick()
{
    SetLanguage("RUS");
}

void TFormVorbel668::LbUkrClick()
{
    SetLanguage("UKR");
}

void TFormVorbel668::LbEngMouseMove(TLabel* Sender)
{
    SetFontColor(Sender, palette().color(QPalette::Active, QPalette::WindowText));
}

void TFormVorbel668::LbEngMouseLeave(TLabel* Sender)
{
    SetFontColor(Sender, palette().color(IsCurrentLanguage(Sender) ? QPalette::Active : QPalette::Disabled,
                                         QPalette::WindowText));
}

}  // namespace vorbel
