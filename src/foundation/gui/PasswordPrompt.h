#pragma once

#include <QPoint>
#include <QString>

class QFont;

namespace cvl {

// a * b / c rounded to the nearest integer, halves away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);

// Dialog units of a font: x the average width of the 52 letters A-Z and a-z (truncated), y the
// height of a line.
QPoint GetAveCharSize(const QFont& font);

// Asks for a password in a small modal dialog and compares it, exactly, with Expected:
// 0 when OK was pressed and the text matches, 1 when OK was pressed and it does not, 2 when the
// user cancelled (Cancel, Esc or closing). Entered receives the typed text after OK and is left
// alone after a cancel. FirstTry false shows the red "Incorrect Password." prompt.
int RequestPassword(const QString& Expected, bool FirstTry, QString& Entered);

} // namespace cvl
