#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace cvl {

// The minisign public keys that release files must be signed with: install.ini [Release]
// PublicKeys, comma-separated. Empty when none is configured, and then no release file passes.
QStringList TrustedReleaseKeys();

// True when Signature (a .minisig text) is a valid signature of LocalFile by a trusted release key
// and names SignedName, the file's name on the release server. The reason of a refusal goes to the
// log and to *Why.
bool VerifyReleaseFile(const QString& LocalFile, const QString& SignedName,
                       const QByteArray& Signature, QString* Why = nullptr);

// A check of the shape the release download takes (local file, file name, signature text, the
// reason of a refusal): the file must be signed under the name that SignedName makes of the file
// name (the name itself when none is given). The keys are read at each call, so a changed
// install.ini takes effect at once.
using TReleaseCheck = std::function<bool(const QString& LocalFile, const QString& FileName,
                                         const QByteArray& Signature, QString& Why)>;
TReleaseCheck ReleaseAuthenticityCheck(std::function<QString(const QString&)> SignedName = {});

} // namespace cvl
