#include "foundation/gui/ccProgress.h"

#include "foundation/Globals.h"
#include "foundation/Utilities.h"
#include "foundation/gui/ccStandard.h"
#include "foundation/gui/ccWin32.h"
#include "platform/gui/SystemColors.h"
#include "platform/os/GuardedConnect.h"
#include "ui_ccProgress.h"

#include <QCoreApplication>
#include <QMovie>
#include <QThread>
#include <algorithm>
#include <utility>

// The resources live in a static library: naming them here keeps the linker from dropping them.
static void InitFoundationResources()
{
    Q_INIT_RESOURCE(foundation);
}

namespace cvl {

namespace {

const QString kFileCopyAnimation = QStringLiteral(":/AVI/FILECOPY");
constexpr int kAnimationStopFrame = 22; // frames counted from 0: the 23rd is never shown
constexpr int kTextMargin = 6;          // pixels between the text and the window's edges

TfrmProgress* gProgress = nullptr;

} // namespace

void ProcessMessagesUnlessBusy()
{
    if (!bRtcCallBusy)
        QCoreApplication::processEvents();
}

TfrmProgress::TfrmProgress(QWidget* AOwner)
    : TCVForm(AOwner), ui(std::make_unique<Ui::TfrmProgress>())
{
    InitFoundationResources();
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    // A sizeable border: the panel keeps to the bottom and its text and bar keep its width.
    resize(357, 96);
    SetPosition(TPosition::poMainFormCenter);

    QPalette face = palette();
    face.setColor(QPalette::Window, os::clBtnFace());
    face.setColor(QPalette::WindowText, Qt::black);
    setPalette(face);
    ui->Animate1->setPalette(face);

    ui->ccPanel1->SetPanelType(TccPanelType::ptUser);
    ui->ccPanel1->SetBevelOuter(TBevelCut::bvNone);
    ui->ccPanel1->SetAlign(TAlign::alBottom);
    ui->lblText->setWordWrap(false);
    // The label spans the window from edge to edge; its text keeps clear of the edges.
    ui->lblText->setContentsMargins(kTextMargin, 0, kTextMargin, 0);
    ui->ccPanel1->installEventFilter(this);
    ui->Progressbar->SetMax(100);
    ui->Progressbar->SetStep(1);

    FAnimation = new QMovie(kFileCopyAnimation, QByteArrayLiteral("gif"), this);
    ui->Animate1->setMovie(FAnimation);
    // The layout stops the animation on its 22nd frame and starts over from the first.
    os::ConnectGuarded(FAnimation, &QMovie::frameChanged, this, [this](int frame) {
        if (frame >= kAnimationStopFrame)
            FAnimation->jumpToFrame(0);
    });
    FAnimation->jumpToFrame(0);
}

TfrmProgress::~TfrmProgress() = default;

bool TfrmProgress::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == ui->ccPanel1 && e->type() == QEvent::Resize) {
        const QSize panel = ui->ccPanel1->size();
        ui->lblText->setGeometry(0, 0, panel.width(), ui->lblText->height());
        const int barHeight = ui->Progressbar->height();
        ui->Progressbar->setGeometry(0, panel.height() - barHeight, panel.width(), barHeight);
    }
    return TCVForm::eventFilter(watched, e);
}

QLabel* TfrmProgress::Animate1() const
{
    return ui->Animate1;
}

TccPanel* TfrmProgress::ccPanel1() const
{
    return ui->ccPanel1;
}

TccLabel* TfrmProgress::lblText() const
{
    return ui->lblText;
}

TccProgressBar* TfrmProgress::Progressbar() const
{
    return ui->Progressbar;
}

TfrmProgress* frmProgress()
{
    return gProgress;
}

void ShowProgress(const QString& Text)
{
    if (!gProgress) {
        gProgress = new TfrmProgress(nullptr);
        gProgress->Animation()->start();
    }
    gProgress->Progressbar()->hide();
    gProgress->lblText()->setText(Text);
    gProgress->show();
    RefreshProgress();
}

void UpdateProgress(const QString& Text, int BarMode)
{
    if (!gProgress)
        return;
    if (BarMode == 1)
        gProgress->Progressbar()->show();
    else if (BarMode == 2)
        gProgress->Progressbar()->hide();
    if (!SuiteTrim(Text).isEmpty())
        gProgress->lblText()->setText(Text);
    RefreshProgress();
}

void RefreshProgress()
{
    if (!gProgress)
        return;
    gProgress->repaint();
    gProgress->Animate1()->repaint();
    gProgress->Progressbar()->repaint();
    gProgress->lblText()->repaint();
    ProcessMessagesUnlessBusy();
    QThread::msleep(3);
    // Events may have run HideProgress meanwhile.
    if (gProgress)
        ProcessMessagesUnlessBusy();
}

void SetProgress(int Min, int Position, int Max)
{
    if (gProgress)
        SetProgressBar(gProgress->Progressbar(), Min, Position, Max);
}

void SetProgressBar(TccProgressBar* Bar, int Min, int Position, int Max)
{
    if (!Bar)
        return;
    Bar->show();
    Bar->SetMin(Min);
    Bar->SetMax(std::max({Min, Max, Position}));
    Bar->SetPosition(std::max(Min, Position));
    Bar->repaint();
    QThread::msleep(3);
    ProcessMessagesUnlessBusy();
}

void HideProgress()
{
    if (!gProgress)
        return;
    gProgress->Progressbar()->hide();
    gProgress->Animation()->stop();
    gProgress->close();
    // Cleared first, so nothing reached during destruction finds a half-gone window.
    delete std::exchange(gProgress, nullptr);
}

} // namespace cvl
