/*
 * Checks release files against minisign keys that are read from install.ini on every call, logs
 * each refusal with its reason, and wraps the check in a closure of the shape the release download
 * calls.
 */
#include "foundation/ReleaseAuthenticity.h"

#include "foundation/InstallSettings.h"
#include "platform/net/Minisign.h"

#include <QDebug>

namespace cvl {

QStringList TrustedReleaseKeys()
{
    QStringList keys;
    const QString value =
        InstallSettingOr(QStringLiteral("Release"), QStringLiteral("PublicKeys"), QString());
    // Empty pieces, such as those from "a,,b" or a trailing comma, are dropped, so an unset value
    // gives no keys.
    for (const QString& part : value.split(QLatin1Char(','))) {
        const QString key = part.trimmed();
        if (!key.isEmpty())
            keys << key;
    }
    return keys;
}

bool VerifyReleaseFile(const QString& LocalFile, const QString& SignedName,
                       const QByteArray& Signature, QString* Why)
{
    QString reason;
    if (net::VerifyMinisign(LocalFile, Signature, TrustedReleaseKeys(), SignedName, &reason))
        return true;
    qWarning().noquote() << QStringLiteral("Release file \"%1\" failed its authenticity check: %2")
                                .arg(SignedName, reason);
    if (Why)
        *Why = reason;
    return false;
}

TReleaseCheck ReleaseAuthenticityCheck(std::function<QString(const QString&)> SignedName)
{
    return [SignedName = std::move(SignedName)](const QString& LocalFile, const QString& FileName,
                                                const QByteArray& Signature, QString& Why) {
        // An empty SignedName function passes the file name through unchanged, and the keys are
        // read anew inside each call.
        return VerifyReleaseFile(LocalFile, SignedName ? SignedName(FileName) : FileName, Signature,
                                 &Why);
    };
}

} // namespace cvl
