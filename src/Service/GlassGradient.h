#pragma once

#include "Service/GlassManager.h"
#include "Service/Gradient.h"

#include <memory>

namespace vorbel {

// Paints a window's bottom band: as glass while composition is on, otherwise as the caption
// gradient; prepares the band once per window and shows the separator above it only without glass.
//
// The band image must be a direct child of its window (the form). The form's direct children are
// its controls: the separator is a plain QFrame named "Bevel", and push buttons standing on the
// band (their top below the band's top) are made see-through with it. The band image's Tag holds
// the handle of the window the band was last prepared for, 0 when it is not prepared.
// Main thread only.
class TGlassGradienter : public TGradienter {
public:
    // Asks whether composition is on and works out the colours for that state.
    TGlassGradienter();

    // Prepares the band for glass or gradient when it is not prepared for the form's current
    // window, then paints the gradient unless composition is on.
    // Throws EAssertionFailed when Image is not a direct child of a window.
    void Paint(TImage* Image, bool Active) override;
    // Asks again whether composition is on and works out the colours again; a given Image is
    // marked unprepared, so that its next Paint prepares it for the new state.
    void Reset(TImage* Image);

    std::unique_ptr<TGlassManager> Manager;

private:
    void ShowBevel(TImage* Image);
    void PrepareGlass(TImage* Image);
    void UndoGlass(TImage* Image);
};

// The program's one painter; exists between InitGlassGradient and DoneGlassGradient.
extern std::unique_ptr<TGlassGradienter> GlassPainter;

// Module start and end: create and free GlassPainter. Start needs the QApplication.
void InitGlassGradient();
void DoneGlassGradient();

}  // namespace vorbel
