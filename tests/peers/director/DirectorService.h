#pragma once

#include "platform/rpc/Value.h"

#include <QString>
#include <QStringList>
#include <vector>

// The director's answers for the test accounts of one JSON file (format: README.md).
class DirectorService
{
public:
    struct File
    {
        QString Name;
        qint64 Size = 0;
    };
    struct Account
    {
        QString Company;
        QString User;
        QString Password;
        bool LockedOut = false;
        QString Caption;
        QString AddressInternal;
        bool Upgrade = false;
        std::vector<File> Files;
        QString ClientAddress;
        QString ClientPort;
        QString ServerException; // non-empty: the call fails on the server with this text
        int DelayMs = 0;
    };

    // Throws std::runtime_error with a readable text when the file is missing or malformed.
    void Load(const QString& path);
    // Each call's parameters are appended to this file as one JSON line (the password only as
    // "passwordMatches"); empty: no log.
    void SetCallLog(const QString& path) { callLog_ = path; }

    // "dmSocket.LoginAuthenticate". Throws for a missing or mistyped parameter and for an
    // account marked with a server exception.
    cvl::rpc::Value LoginAuthenticate(const cvl::rpc::Record& params);

    // The eight parameters the launcher sends, in its order.
    static const QStringList& ParameterNames();

private:
    const Account* FindCompany(const QString& company) const;
    void LogCall(const cvl::rpc::Record& params, bool passwordMatches) const;

    std::vector<Account> accounts_;
    QString callLog_;
};
