#pragma once

#include "platform/os/PosixIo.h"

#include <QByteArray>
#include <QString>

namespace cvl::os {

// Replaces `fileName` with `bytes` in one step: the bytes go to a new file in the same folder,
// which is synced to disk and only then renamed over the old one, so a reader (or a process
// killed half way, or a power cut) only ever sees the old file or the new one whole. An existing
// file keeps its mode, its group and, where the process may give it away (root), its owner: in a
// program folder shared by a group, a write by one member must not lock the others out.
//
// Nothing is written through a link: a symbolic link (or anything but a plain file) under the
// name makes the write fail with ELOOP (EISDIR, ...), and the earlier file's mode and owner are
// those of the name itself. The new file is made as ".cvl-replace.<name>.<random>.tmp" and locked
// (flock) until it has been renamed; one of those that no writer holds any more (its writer was
// killed) is removed by the next replacement of the same name, and so is one that an earlier
// version left (".<name>.<random>.tmp").
//
// On any failure the result carries the errno value and the system's text for it; the old file
// is then untouched and no temporary file is left.
IoResult ReplaceFileAtomically(const QString& fileName, const QByteArray& bytes);

} // namespace cvl::os
