#pragma once

#include "foundation/gui/ccForm.h"

#include <QString>
#include <exception>
#include <memory>

class QMovie;

namespace Ui {
class TfrmConnecting;
}

namespace cvl {

// The small white splash with the "CONNECTING" animation and one status line, shown while the
// login form connects and signs in. It has no close box: only HideConnecting takes it away.
class TfrmConnecting : public TCVForm
{
    Q_OBJECT

public:
    explicit TfrmConnecting(QWidget* AOwner = nullptr);
    ~TfrmConnecting() override;

    QString StatusText() const;
    void SetStatusText(const QString& text);
    // The animation shown, or none before the splash was first shown.
    QMovie* Animation() const;

    // Throws what loading the animation threw during the last show, once.
    void RethrowShowError();
    // True while its show handler runs (which lets events run, and so may see HideConnecting).
    bool InShowEvent() const { return FInShowEvent; }
    // True once the splash has been drawn on the screen.
    bool Painted() const { return FPainted; }

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void FormCreate();
    void FormShow();

    std::unique_ptr<Ui::TfrmConnecting> ui;
    std::exception_ptr FShowError;
    bool FInShowEvent = false;
    bool FPainted = false;
};

// The shared splash: created on first use, destroyed by HideConnecting or at program end.
TfrmConnecting* frmConnecting();

// Loads ahead what the splash's first show would otherwise wait for (the reader of the
// animation's image format and the animation's first frame), once. Idle work of the login form:
// it does not create the splash, and a failure is left for the show to report.
void PrepareConnecting();
// True once PrepareConnecting has run.
bool ConnectingPrepared();

void ShowConnecting(const QString& Text);
void SetConnectingText(const QString& Text);
void HideConnecting();

} // namespace cvl
