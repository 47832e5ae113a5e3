#pragma once

#include <QByteArrayView>
#include <QString>

namespace cvl::os {

// The text a file reads as when it has no readable version resource.
inline constexpr QStringView kUnknownFileVersion = u"Unknown";

// The "FileVersion" entry of a Windows program's version resource (VS_VERSIONINFO, resource type
// RT_VERSION, id 1), taken from the string table of the first translation the resource lists.
// "Unknown" when the file cannot be read, is no PE image or has no version resource; empty text
// when the resource has no such entry. Every offset and length in the file is checked, so a
// truncated or hostile file reads as "Unknown" rather than doing harm.
QString PeFileVersion(const QString& fileName);

// The same for an image already in memory.
QString PeImageFileVersion(QByteArrayView image);

} // namespace cvl::os
