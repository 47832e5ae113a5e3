#pragma once

#include <QProgressBar>

namespace cvl {

// The suite's progress bar. Minimum, maximum and position are real numbers, as the suite's
// callers count bytes and items; the bar shows them scaled onto its own integer range.
class TccProgressBar : public QProgressBar
{
    Q_OBJECT
    Q_PROPERTY(double Max READ Max WRITE SetMax)
    Q_PROPERTY(double Min READ Min WRITE SetMin)
    Q_PROPERTY(double Step READ Step WRITE SetStep)
    Q_PROPERTY(double Position READ Position WRITE SetPosition)

public:
    explicit TccProgressBar(QWidget* aOwner = nullptr);

    double Min() const { return FMin; }
    void SetMin(double value);
    double Max() const { return FMax; }
    void SetMax(double value);
    // Kept within Min..Max, as the bar shows it.
    double Position() const { return FPosition; }
    void SetPosition(double value);
    double Step() const { return FStep; }
    void SetStep(double value) { FStep = value; }

    // Advances by iStep, or by Step when iStep is below 1 (so 0 means "one step").
    void StepIt(double iStep);

    // The loaded step, which the bar takes itself when a suite window built from a layout is
    // about to show it: it then draws in the suite's own flat look rather than the desktop theme.
    // A bar made in code for another window keeps the default look.
    void Loaded();
    bool NativeStyle() const { return FNativeStyle; }

protected:
    bool event(QEvent* e) override;

private:
    void ShowValues();

    double FMin = 0.0;
    double FMax = 100.0;
    double FPosition = 0.0;
    double FStep = 1.0;
    bool FNativeStyle = true;
};

} // namespace cvl
