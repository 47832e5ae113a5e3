#pragma once

class QLineEdit;

namespace cvl::os {

// Hides the text of `edit` behind one "*" per character, whatever mask character the desktop
// style prefers.
void MaskWithAsterisks(QLineEdit* edit);

} // namespace cvl::os
