#include "platform/gui/Application.h"

#include "platform/gui/ScreenCursor.h"
#include "platform/gui/UnhandledError.h"

#include <QFont>
#include <QGuiApplication>

namespace cvl::os {

void PrepareApplication()
{
    // Pixel sizes of the layouts stay as drawn: no scale factor from the environment or the
    // screen, and no rounding policy that could bring one in.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    // Fonts given in points keep the pixel height they had at 96 pixels per inch, as the layouts
    // were drawn.
    qputenv("QT_FONT_DPI", "96");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Floor);
}

void InstallFontSubstitutions()
{
    // Arial and Courier New are served by the Liberation fonts through fontconfig's aliases;
    // Tahoma and MS Sans Serif have no alias there and take the same sans face.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    InstallFontSubstitutions();
    InstallScreenCursorHook();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

} // namespace cvl::os
