#pragma once

#include "foundation/Exception.h"

#include <QString>
#include <QStringList>

namespace cvl {

// The suite's exception classes, each tied to one text of the message table; they carry only
// their message.
class ECacheDataset : public Exception
{
public:
    using Exception::Exception;
};
class EExecuteError : public Exception
{
public:
    using Exception::Exception;
};
class ELookupError : public Exception
{
public:
    using Exception::Exception;
};
class ESocketError : public Exception
{
public:
    using Exception::Exception;
};
class EConnectError : public Exception
{
public:
    using Exception::Exception;
};
class EDirectorError : public Exception
{
public:
    using Exception::Exception;
};
class EBugReport : public Exception
{
public:
    using Exception::Exception;
};
class EFileNotFound : public Exception
{
public:
    using Exception::Exception;
};
class EAstaOpenError : public Exception
{
public:
    using Exception::Exception;
};
// Carries the error text the server returned.
class ERTCError : public Exception
{
public:
    using Exception::Exception;
};

// The message table.
enum class TSuiteMessage
{
    InvalidLogin,      // "Username and password are incorrect."
    NoCompany,         // "You must key in a company."
    CompanyNotOnFile,  // "The company you entered is not on file."
    NoUserName,        // "You must key in a user name."
    LockedOut,         // "You have been locked out of Carevale ..."
    BugReport,         // EBugReport
    CacheDataset,      // ECacheDataset
    DirectorRefused,   // EDirectorError
    ConnectionRefused, // EConnectError
    ExecuteError,      // EExecuteError
    LookupError,       // ELookupError
    SocketError,       // ESocketError
    FileNotFound,      // EFileNotFound
    AstaOpenError,     // EAstaOpenError
};

// The text of a message, loaded at each use.
QString SuiteMessage(TSuiteMessage id);

// Replaces each "%s" (or "%S") in turn with the next argument. Every search starts again at the
// beginning, so a "%s" that an argument brings in takes the following argument; placeholders left
// when the arguments run out stay as they are.
QString FormatMessageArgs(const QString& message, const QStringList& arguments = {});

// Raises the exception class whose table text equals `message` exactly, with the completed text;
// any other message is raised as a plain cvl::Exception.
[[noreturn]] void RaiseSuiteError(const QString& message, const QStringList& arguments = {});

} // namespace cvl
