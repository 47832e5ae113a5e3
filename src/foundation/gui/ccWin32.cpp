/*
 * Shows real-valued Min, Max and Position on the fixed integer range of a QProgressBar. Each
 * setter keeps Min no greater than Max, then clamps Position again, and ShowValues recomputes the
 * integer value.
 */
#include "foundation/gui/ccWin32.h"

#include "foundation/gui/ccForm.h"

#include <QEvent>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <cmath>

namespace cvl {

namespace {
// The integer range the bar draws on; fine enough for any width on screen.
constexpr int kScale = 10000;
} // namespace

TccProgressBar::TccProgressBar(QWidget* aOwner) : QProgressBar(aOwner)
{
    QProgressBar::setRange(0, kScale);
    setAlignment(Qt::AlignCenter);
    ShowValues();
}

void TccProgressBar::SetMin(double value)
{
    FMin = value;
    // Raising Min past Max pulls Max up with it: setting Min to 150 while Max is 100 gives
    // 150..150.
    if (FMax < FMin)
        FMax = FMin;
    SetPosition(FPosition);
}

void TccProgressBar::SetMax(double value)
{
    FMax = value;
    if (FMin > FMax)
        FMin = FMax;
    SetPosition(FPosition);
}

void TccProgressBar::SetPosition(double value)
{
    FPosition = std::clamp(value, FMin, FMax);
    ShowValues();
}

void TccProgressBar::StepIt(double iStep)
{
    SetPosition(FPosition + (iStep < 1.0 ? FStep : iStep));
}

bool TccProgressBar::event(QEvent* e)
{
    const bool result = QProgressBar::event(e);
    if (e->type() == QEvent::Polish && TakeLoadedStep(this))
        Loaded();
    return result;
}

void TccProgressBar::Loaded()
{
    MarkLoaded(this);
    FNativeStyle = false;
    if (QStyle* flat = QStyleFactory::create(QStringLiteral("Fusion"))) {
        // setStyle does not take ownership of the style, so parenting it to the bar frees it with
        // the bar.
        flat->setParent(this);
        setStyle(flat);
    }
}

void TccProgressBar::ShowValues()
{
    const double span = FMax - FMin;
    // An empty span (Min equal to Max) shows an empty bar. With Min 0, Max 200 and Position 50,
    // share is 0.25 and the value is 2500.
    const double share = span > 0.0 ? (FPosition - FMin) / span : 0.0;
    setValue(static_cast<int>(std::lround(share * kScale)));
}

} // namespace cvl
