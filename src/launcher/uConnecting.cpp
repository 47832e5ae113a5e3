#include "launcher/uConnecting.h"

#include "foundation/Exception.h"
#include "ui_uConnecting.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImageReader>
#include <QMovie>
#include <QShowEvent>
#include <QStatusBar>
#include <QThread>
#include <utility>

// The resources live in a static library: naming them here keeps the linker from dropping them.
static void InitLauncherResources()
{
    Q_INIT_RESOURCE(launcher);
}

namespace cvl {

namespace {

const QString kAnimationResource = QStringLiteral(":/RCDATA/CONNECTING");
// How long showing the splash waits for the window system to let it be drawn.
constexpr int kFirstPaintWaitMs = 2000;

TfrmConnecting* gConnecting = nullptr;
bool gPrepared = false;

// The animation's image format: the show names it, so no other format's reader is loaded.
const QByteArray kAnimationFormat = QByteArrayLiteral("gif");

void RegisterLauncherResources()
{
    static const bool registered = (InitLauncherResources(), true);
    Q_UNUSED(registered);
}

// The splash goes with the application, like any window still up at the end.
void DestroyConnectingAtExit()
{
    HideConnecting();
}

void ShowStatus(TfrmConnecting* splash, const QString& text)
{
    splash->SetStatusText(text);
    QCoreApplication::processEvents();
}

// A shown window is drawn only once the window system has mapped it, which a window manager under
// load does some time later; the caller goes on with blocking work (the host lookup, the connect)
// at once. So the events run until the splash has been drawn, within bounds, or taken away.
void WaitForFirstPaint(TfrmConnecting* splash)
{
    const QDeadlineTimer deadline(kFirstPaintWaitMs);
    while (frmConnecting() == splash && !splash->Painted() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (frmConnecting() == splash && !splash->Painted())
            QThread::msleep(5);
    }
}

} // namespace

TfrmConnecting::TfrmConnecting(QWidget* AOwner)
    : TCVForm(AOwner), ui(std::make_unique<Ui::TfrmConnecting>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowStaysOnTopHint);
    setFixedSize(275, 158);
    // The sign-in call waits while the splash is up: nothing but HideConnecting takes it down,
    // not even a close asked for by the window manager, and its title bar stays empty.
    SetFormBusy(true);
    SetShowsNoCaption(true);
    // White behind the animation and the status line, black text; from the palette, so the
    // status line keeps the form's font.
    SetColor(Qt::white);
    QPalette white = ui->bar->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    ui->bar->setPalette(white);
    ui->bar->setAutoFillBackground(true);
    ui->bar->setContentsMargins(4, 0, 4, 0);
    ui->bar->showMessage(QStringLiteral("Connecting..."));
    SetPosition(TPosition::poMainFormCenter);
    FormCreate();
}

TfrmConnecting::~TfrmConnecting() = default;

void TfrmConnecting::FormCreate()
{
    CenterSuiteForm(this);
}

QString TfrmConnecting::StatusText() const
{
    return ui->bar->currentMessage();
}

void TfrmConnecting::SetStatusText(const QString& text)
{
    ui->bar->showMessage(text);
    ui->bar->repaint();
}

void TfrmConnecting::paintEvent(QPaintEvent* e)
{
    TCVForm::paintEvent(e);
    FPainted = true;
}

QMovie* TfrmConnecting::Animation() const
{
    return ui->Image1->movie();
}

void TfrmConnecting::showEvent(QShowEvent* e)
{
    TCVForm::showEvent(e);
    if (e->spontaneous())
        return;
    // Nothing may leave an event handler: a failure is kept for the caller that showed us.
    FInShowEvent = true;
    try {
        FormShow();
    } catch (...) {
        FShowError = std::current_exception();
    }
    FInShowEvent = false;
}

void TfrmConnecting::FormShow()
{
    RegisterLauncherResources();
    QFile resource(kAnimationResource);
    if (!resource.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Resource CONNECTING not found"));
    auto* data = new QBuffer(this);
    data->setData(resource.readAll());
    data->open(QIODevice::ReadOnly);
    auto* movie = new QMovie(data, kAnimationFormat, data);
    if (!movie->isValid()) {
        delete data;
        throw Exception(QStringLiteral("Resource CONNECTING is not a readable animation"));
    }
    QMovie* previous = ui->Image1->movie();
    ui->Image1->setMovie(movie);
    if (previous)
        delete previous->device();
    movie->start();
    repaint();
    QCoreApplication::processEvents();
}

void TfrmConnecting::RethrowShowError()
{
    if (FShowError)
        std::rethrow_exception(std::exchange(FShowError, nullptr));
}

void PrepareConnecting()
{
    if (std::exchange(gPrepared, true))
        return;
    RegisterLauncherResources();
    QFile resource(kAnimationResource);
    if (!resource.open(QIODevice::ReadOnly))
        return;
    QImageReader reader(&resource, kAnimationFormat);
    (void)reader.read();
}

bool ConnectingPrepared()
{
    return gPrepared;
}

TfrmConnecting* frmConnecting()
{
    return gConnecting;
}

void ShowConnecting(const QString& Text)
{
    if (!gConnecting) {
        static const bool registered = (qAddPostRoutine(DestroyConnectingAtExit), true);
        Q_UNUSED(registered);
        gConnecting = new TfrmConnecting(nullptr);
    }
    TfrmConnecting* splash = gConnecting;
    ShowStatus(splash, Text);
    // The events let run above may have taken the splash away (the login form closing).
    if (gConnecting != splash || splash->isVisible())
        return;
    splash->show();
    if (gConnecting == splash)
        splash->RethrowShowError();
    WaitForFirstPaint(splash);
}

void SetConnectingText(const QString& Text)
{
    if (gConnecting)
        ShowStatus(gConnecting, Text);
}

void HideConnecting()
{
    if (!gConnecting)
        return;
    // Cleared first, so nothing reached during destruction finds a half-gone splash.
    TfrmConnecting* splash = std::exchange(gConnecting, nullptr);
    // Not from under its own show handler, which goes on using it: that one is freed just after.
    if (splash->InShowEvent())
        splash->deleteLater();
    else
        delete splash;
}

} // namespace cvl
