#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace cvl {

// Base of every exception of the suite: a message meant for the user.
class Exception : public std::exception
{
public:
    explicit Exception(const QString& message) : FMessage(message), FUtf8(message.toUtf8()) {}

    const QString& Message() const noexcept { return FMessage; }
    void SetMessage(const QString& message)
    {
        FMessage = message;
        FUtf8 = message.toUtf8();
    }

    // Kept in a member so the pointer stays valid as long as the exception.
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

} // namespace cvl
