#pragma once

#include <QFont>
#include <QString>

namespace cvl::os {

// The font of the suite's small prompts (the input dialog, the password prompt): Tahoma at 8 points
// of the 96 pixels per inch the layouts are drawn for.
QFont DialogFont();

// The platform's plain message box: the text under the application's name, an OK button and no
// icon. Runs through the dialog seam.
void ShowMessage(const QString& Text);

// The platform's input dialog: Caption as title, Prompt above one text field that starts with
// Value, OK and Cancel. OK puts the field's text into Value and returns true; Cancel (or closing
// the window) leaves Value alone and returns false. Runs through the dialog seam.
bool InputQuery(const QString& Caption, const QString& Prompt, QString& Value);

} // namespace cvl::os
