#pragma once

// Comparing pictures of a window as a user sees them.

#include <QColor>
#include <QImage>
#include <QtGlobal>

// The pixels a user tells apart at a glance: some colour channel differs by 96 or more. Both
// pictures have the same size.
inline int ClearlyDifferentPixels(const QImage& a, const QImage& b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (qAbs(p.red() - q.red()) >= 96 || qAbs(p.green() - q.green()) >= 96 ||
                qAbs(p.blue() - q.blue()) >= 96)
                ++count;
        }
    }
    return count;
}
