#pragma once

#include <QString>
#include <QStringView>

namespace cvl::archive {

// `name` with ASCII letters in lower case: the key under which names match on a case-blind file
// system.
QString AsciiFolded(QString name);

// A DOS file mask: '*' any run, '?' any one character, letters in any case; "name.*" also
// matches "name" without an extension, so "*.*" matches every name.
bool MaskMatches(QStringView mask, QStringView name);

} // namespace cvl::archive
