#pragma once

#include "foundation/gui/ccForm.h"

#include <QString>
#include <memory>

class QLabel;
class QMovie;

namespace Ui {
class TfrmProgress;
}

namespace cvl {

class TccLabel;
class TccPanel;
class TccProgressBar;

// The small stay-on-top window that tells what a long job of the user-interface thread is doing:
// the file-copy animation, one line of text and, when the job knows its size, a bar.
class TfrmProgress : public TCVForm
{
    Q_OBJECT

public:
    explicit TfrmProgress(QWidget* AOwner = nullptr);
    ~TfrmProgress() override;

    QLabel* Animate1() const;
    QMovie* Animation() const { return FAnimation; }
    TccPanel* ccPanel1() const;
    TccLabel* lblText() const;
    TccProgressBar* Progressbar() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::unique_ptr<Ui::TfrmProgress> ui;
    QMovie* FAnimation = nullptr;
};

// The shared window: created by ShowProgress, destroyed only by HideProgress (a window the user
// closed is just hidden and keeps receiving updates). Every other routine ignores calls while
// there is no window, and none of them creates one.
TfrmProgress* frmProgress();

void ShowProgress(const QString& Text);
// BarMode 1 shows the bar, 2 hides it, anything else leaves it; a blank Text leaves the line.
void UpdateProgress(const QString& Text, int BarMode);
// Repaints and, unless a remote call is pending, lets waiting events run.
void RefreshProgress();
// Lets waiting events run, unless a remote call is pending (its own wait already does that): what
// a long job of the user-interface thread calls between repaints of its progress.
void ProcessMessagesUnlessBusy();
void SetProgress(int Min, int Position, int Max);
// Shows the bar and sets it; a position beyond the maximum extends the maximum.
void SetProgressBar(TccProgressBar* Bar, int Min, int Position, int Max);
void HideProgress();

} // namespace cvl
