#pragma once

// Comparing pictures of a window as a user sees them.

#include <QColor>
#include <QImage>
#include <QtGlobal>

// The pixels of two pictures of the same size in which some colour channel differs by `threshold`
// or more.
inline int DifferentPixels(const QImage& a, const QImage& b, int threshold)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (qAbs(p.red() - q.red()) >= threshold || qAbs(p.green() - q.green()) >= threshold ||
                qAbs(p.blue() - q.blue()) >= threshold)
                ++count;
        }
    }
    return count;
}

// The pixels a user tells apart at a glance: some colour channel differs by 96 or more. Both
// pictures have the same size.
inline int ClearlyDifferentPixels(const QImage& a, const QImage& b)
{
    return DifferentPixels(a, b, 96);
}
