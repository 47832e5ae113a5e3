#pragma once

#include <QString>
#include <stdexcept>

namespace cvl::net {

// A failure of the SSH connection or of an SFTP request; what() is UTF-8 text for the user.
class SshError : public std::runtime_error
{
public:
    explicit SshError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString Text() const { return QString::fromUtf8(what()); }
};

} // namespace cvl::net
