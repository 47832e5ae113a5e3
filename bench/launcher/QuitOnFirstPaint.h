#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

// Ends the program at the first paint of the window it filters: the end point of the start-up
// benchmark's runs.
class QuitOnFirstPaint : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
};
