#pragma once

#include <QByteArray>
#include <QString>

namespace cvl::os {

// Replaces `fileName` with `bytes` in one step: the bytes go to a new file in the same folder,
// which is flushed to disk and renamed over the old one, so a reader (or a process killed half
// way) only ever sees the old file or the new one whole. An existing file keeps its mode, its
// group and, where the process may give it away (root), its owner: in a program folder shared by
// a group, a write by one member must not lock the others out. A symbolic link is followed and
// its target replaced. False on any failure, with the system's reason in `error`; the old file is
// then untouched and no temporary file is left.
bool ReplaceFileAtomically(const QString& fileName, const QByteArray& bytes,
                           QString* error = nullptr);

} // namespace cvl::os
