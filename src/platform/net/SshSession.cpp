/*
 * Implements SshSession. Connect throws away any earlier libssh session, makes a new one, sets its
 * options, connects, checks the host key and logs in with the password. The host-key check has two
 * parts: libssh's known-hosts lookup, then a separate scan of the same file for "@revoked" lines.
 * Every failure after the connect goes through Fail, which disconnects before throwing. A failed
 * Connect therefore leaves the session allocated but not connected, and the next Connect or the
 * destructor frees it.
 */
#include "platform/net/SshSession.h"

#include "platform/net/SshError.h"
#include "platform/os/LazyLibrary.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <libssh/libssh.h>

namespace cvl::net {

namespace {

QString LastError(ssh_session session)
{
    const char* text = CVL_LIBSSH(ssh_get_error)(session);
    // A null or empty libssh message becomes "unknown error", so no failure text ends with an
    // empty reason.
    return QString::fromUtf8(text != nullptr && *text != '\0' ? text : "unknown error");
}

// Nothing is connected yet when options are set, so a failure here throws directly instead of
// going through Fail.
void SetOption(ssh_session session, ssh_options_e option, const void* value, const char* what)
{
    if (CVL_LIBSSH(ssh_options_set)(session, option, value) != SSH_OK)
        throw SshError(QStringLiteral("Cannot set the SSH option %1: %2")
                           .arg(QString::fromLatin1(what), LastError(session)));
}

// Connect refuses the host both on Revoked and on Unknown.
enum class RevocationCheck
{
    NotRevoked,
    Revoked,
    Unknown,
};

// libssh passes over the lines of a known-hosts file that carry a marker. A key that the file
// marks "@revoked" is never taken, whatever hosts its line names and whatever other line lists it.
RevocationCheck CheckRevoked(ssh_session session, const QString& knownHostsFile)
{
    ssh_key key = nullptr;
    if (CVL_LIBSSH(ssh_get_server_publickey)(session, &key) != SSH_OK)
        return RevocationCheck::Unknown;
    char* base64 = nullptr;
    const int exported = CVL_LIBSSH(ssh_pki_export_pubkey_base64)(key, &base64);
    // Only the base64 text is needed, so the key is freed as soon as it is exported.
    CVL_LIBSSH(ssh_key_free)(key);
    if (exported != SSH_OK || base64 == nullptr)
        return RevocationCheck::Unknown;
    // The text is copied before libssh's string is freed.
    const QByteArray serverKey(base64);
    CVL_LIBSSH(ssh_string_free_char)(base64);

    QFile file(knownHostsFile);
    if (!file.open(QIODevice::ReadOnly))
        return RevocationCheck::Unknown;
    while (!file.atEnd()) {
        // "@revoked HOSTS TYPE BASE64 [COMMENT]"
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() >= 4 && fields[0] == "@revoked" && fields[3] == serverKey)
            return RevocationCheck::Revoked;
    }
    // A read error part way through gives Unknown, so a file read only in part never clears the
    // key.
    return file.error() == QFileDevice::NoError ? RevocationCheck::NotRevoked
                                                : RevocationCheck::Unknown;
}

// Overwrites a copy of a secret before it is freed.
void Wipe(QByteArray& secret)
{
    // Filling with zeros first overwrites the bytes, which clear() alone would release without
    // touching.
    secret.fill('\0');
    secret.clear();
}

} // namespace

SshSession::~SshSession()
{
    Disconnect();
    if (session_ != nullptr)
        CVL_LIBSSH(ssh_free)(session_);
}

void SshSession::Connect(const Options& options)
{
    Disconnect();
    // The earlier session is freed so that none of its options carry over into the new connection.
    if (session_ != nullptr) {
        CVL_LIBSSH(ssh_free)(session_);
        session_ = nullptr;
    }
    address_ = QStringLiteral("%1:%2").arg(options.host).arg(options.port);
    session_ = CVL_LIBSSH(ssh_new)();
    if (session_ == nullptr)
        throw SshError(QStringLiteral("Cannot create an SSH session."));

    const QByteArray host = options.host.toUtf8();
    const QByteArray user = options.user.toUtf8();
    const QByteArray knownHosts = options.knownHostsFile.toUtf8();
    // libssh reads PORT as an unsigned int and TIMEOUT as a long, so each value gets exactly that
    // type.
    const unsigned int port = static_cast<unsigned int>(options.port);
    const long timeout = options.timeoutSeconds;
    const int verbosity = SSH_LOG_NOLOG;
    const bool processConfig = false;
    // Each SFTP request waits for its answer: with Nagle's algorithm every small request would
    // sit out the peer's delayed acknowledgement (tens of milliseconds).
    const int noDelay = 1;
    // The configuration switch first: libssh reads ~/.ssh/config and the system's file at connect
    // unless told not to.
    SetOption(session_, SSH_OPTIONS_PROCESS_CONFIG, &processConfig, "PROCESS_CONFIG");
    SetOption(session_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity, "LOG_VERBOSITY");
    SetOption(session_, SSH_OPTIONS_HOST, host.constData(), "HOST");
    SetOption(session_, SSH_OPTIONS_PORT, &port, "PORT");
    SetOption(session_, SSH_OPTIONS_USER, user.constData(), "USER");
    SetOption(session_, SSH_OPTIONS_TIMEOUT, &timeout, "TIMEOUT");
    SetOption(session_, SSH_OPTIONS_NODELAY, &noDelay, "NODELAY");
    // Both the user and the global known-hosts option name the same file, so libssh looks up no
    // other file.
    SetOption(session_, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData(), "KNOWNHOSTS");
    SetOption(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, knownHosts.constData(), "GLOBAL_KNOWNHOSTS");

    if (CVL_LIBSSH(ssh_connect)(session_) != SSH_OK)
        Fail(QStringLiteral("Cannot connect to %1: %2").arg(address_, LastError(session_)));

    switch (CVL_LIBSSH(ssh_session_is_known_server)(session_)) {
    case SSH_KNOWN_HOSTS_OK:
        // The revocation scan runs only when libssh has already matched the key.
        switch (CheckRevoked(session_, options.knownHostsFile)) {
        case RevocationCheck::NotRevoked:
            break;
        case RevocationCheck::Revoked:
            Fail(QStringLiteral("The host key of %1 is marked as revoked in \"%2\"; the "
                                "connection was refused.")
                     .arg(address_, options.knownHostsFile));
        case RevocationCheck::Unknown:
            Fail(QStringLiteral("The host key of %1 could not be checked against \"%2\"; the "
                                "connection was refused.")
                     .arg(address_, options.knownHostsFile));
        }
        // This is reached only on NotRevoked, because Fail never returns.
        break;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        Fail(QStringLiteral("The host key of %1 differs from the key known for it in \"%2\" "
                            "(the server may be an impostor); the connection was refused.")
                 .arg(address_, options.knownHostsFile));
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        Fail(QStringLiteral("The host key of %1 is not known in \"%2\"; the connection was "
                            "refused.")
                 .arg(address_, options.knownHostsFile));
    // Covers SSH_KNOWN_HOSTS_ERROR and any other status not listed above.
    default:
        Fail(QStringLiteral("The host key of %1 could not be checked: %2")
                 .arg(address_, LastError(session_)));
    }

    QByteArray password = options.password.toUtf8();
    // A null user name makes libssh use the USER option set above.
    const int auth = CVL_LIBSSH(ssh_userauth_password)(session_, nullptr, password.constData());
    // The password copy is wiped before the result is checked, so it is cleared on success and on
    // failure alike.
    Wipe(password);
    if (auth != SSH_AUTH_SUCCESS)
        // The account is not named: some installations use one text as name and password.
        Fail(QStringLiteral("The login at %1 failed: %2").arg(address_, LastError(session_)));
}

void SshSession::Fail(const QString& text)
{
    // Disconnecting first means a thrown SshError never leaves a half-set-up connection open.
    Disconnect();
    throw SshError(text);
}

void SshSession::Disconnect()
{
    // Only the connection is closed; the libssh session stays allocated for the next Connect or
    // the destructor to free.
    if (IsConnected())
        CVL_LIBSSH(ssh_disconnect)(session_);
}

bool SshSession::IsConnected() const
{
    return session_ != nullptr && CVL_LIBSSH(ssh_is_connected)(session_) != 0;
}

} // namespace cvl::net
