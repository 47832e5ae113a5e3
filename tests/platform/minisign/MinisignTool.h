#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace cvl::test {

// A minisign key pair made by the real minisign tool (no password), for signing test files.
class MinisignKey
{
public:
    // Makes the pair as <folder>/<name>.pub and <folder>/<name>.key.
    bool Generate(const QString& folder, const QString& name)
    {
        FPublic = QDir(folder).filePath(name + QStringLiteral(".pub"));
        FSecret = QDir(folder).filePath(name + QStringLiteral(".key"));
        if (!Run({"-G", "-f", "-W", "-p", FPublic, "-s", FSecret}))
            return false;
        QFile pub(FPublic);
        if (!pub.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> lines = pub.readAll().split('\n');
        if (lines.size() < 2)
            return false;
        FPublicLine = QString::fromLatin1(lines[1].trimmed());
        return !FPublicLine.isEmpty();
    }

    // The base64 line of the public key, as install.ini lists it.
    QString PublicKeyLine() const { return FPublicLine; }

    // Signs `file` into `file` + ".minisig" (or `sigFile`); `extra` adds options such as "-l"
    // (legacy form) or "-t" with a trusted comment.
    bool Sign(const QString& file, const QStringList& extra = {}, const QString& sigFile = {}) const
    {
        QStringList args{"-S", "-s", FSecret, "-m", file};
        if (!sigFile.isEmpty())
            args << "-x" << sigFile;
        return Run(args + extra);
    }

    // The signature text of a fresh signature of `file` (written beside it).
    QByteArray SignatureOf(const QString& file, const QStringList& extra = {}) const
    {
        const QString sig = file + QStringLiteral(".minisig");
        if (!Sign(file, extra, sig))
            return {};
        QFile f(sig);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    static bool Run(const QStringList& args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("minisign"), args);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            qWarning("minisign %s failed: %s", qPrintable(args.join(u' ')),
                     p.readAll().constData());
            return false;
        }
        return true;
    }

    QString FPublic;
    QString FSecret;
    QString FPublicLine;
};

} // namespace cvl::test
