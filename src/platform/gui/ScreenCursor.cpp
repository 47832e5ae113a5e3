/*
 * Mirrors the screen cursor value onto Qt's override-cursor stack. Show maps each TCursor to a Qt
 * shape, pushes one override the first time, changes it in place afterwards, and pops it for
 * crDefault. Installing registers Show through SetScreenCursorHook.
 */
#include "platform/gui/ScreenCursor.h"

#include "platform/os/Cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace cvl::os {

namespace {

// Several values share a shape, e.g. crHourGlass and crSQLWait both give WaitCursor; any value
// outside the switch falls back to the arrow.
Qt::CursorShape ShapeOf(TCursor cursor)
{
    switch (cursor) {
    case TCursor::crDefault:
    case TCursor::crArrow:
        return Qt::ArrowCursor;
    case TCursor::crNone:
        return Qt::BlankCursor;
    case TCursor::crCross:
        return Qt::CrossCursor;
    case TCursor::crIBeam:
        return Qt::IBeamCursor;
    case TCursor::crSizeNESW:
        return Qt::SizeBDiagCursor;
    case TCursor::crSizeNS:
        return Qt::SizeVerCursor;
    case TCursor::crSizeNWSE:
        return Qt::SizeFDiagCursor;
    case TCursor::crSizeWE:
        return Qt::SizeHorCursor;
    case TCursor::crUpArrow:
        return Qt::UpArrowCursor;
    case TCursor::crHourGlass:
    case TCursor::crSQLWait:
        return Qt::WaitCursor;
    case TCursor::crDrag:
    case TCursor::crMultiDrag:
        return Qt::DragCopyCursor;
    case TCursor::crNoDrop:
    case TCursor::crNo:
        return Qt::ForbiddenCursor;
    case TCursor::crHSplit:
        return Qt::SplitHCursor;
    case TCursor::crVSplit:
        return Qt::SplitVCursor;
    case TCursor::crAppStart:
        return Qt::BusyCursor;
    case TCursor::crHelp:
        return Qt::WhatsThisCursor;
    case TCursor::crHandPoint:
        return Qt::PointingHandCursor;
    case TCursor::crSizeAll:
        return Qt::SizeAllCursor;
    }
    return Qt::ArrowCursor;
}

// At most one override cursor of ours is on the application's stack at any time.
bool gOverridden = false;

void Show(TCursor cursor)
{
    // Before a GUI application exists there is no cursor stack to touch, so the value is dropped.
    if (QGuiApplication::instance() == nullptr)
        return;
    if (cursor == TCursor::crDefault) {
        if (gOverridden) {
            QGuiApplication::restoreOverrideCursor();
            gOverridden = false;
        }
        return;
    }
    // Changing in place instead of pushing keeps a single entry of ours: set, change, change, then
    // crDefault leaves the stack as it was before.
    if (gOverridden)
        QGuiApplication::changeOverrideCursor(QCursor(ShapeOf(cursor)));
    else {
        QGuiApplication::setOverrideCursor(QCursor(ShapeOf(cursor)));
        gOverridden = true;
    }
}

} // namespace

void InstallScreenCursorHook()
{
    SetScreenCursorHook(Show);
    // Shows the current value at once instead of waiting for its next change.
    Show(ScreenCursor());
}

void RemoveScreenCursorHook()
{
    SetScreenCursorHook({});
    // crDefault pops our override if one is on the stack.
    Show(TCursor::crDefault);
}

} // namespace cvl::os
