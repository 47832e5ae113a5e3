/*
 * Loads test accounts from a JSON file into memory and answers the launcher's sign-in call from
 * them. Load must run before LoginAuthenticate, or every company reads as not on file.
 * LoginAuthenticate first checks the eight parameters by name and type. It then matches company
 * and user, ignoring case and surrounding blanks, and logs the call. Finally it picks one answer:
 * unknown company, locked out, wrong credentials, or success with the account's files and client
 * address. Malformed files, bad parameters and accounts marked with a server exception all throw
 * std::runtime_error.
 */
#include "DirectorService.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <stdexcept>

using cvl::rpc::Record;
using cvl::rpc::Value;
using cvl::rpc::ValueType;

namespace {

// Every failure in this file goes through here, so callers always get a std::runtime_error
// carrying the readable text.
[[noreturn]] void Fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

// Company and user names are compared in this form, so " Acme " and "acme" match.
QString Folded(const QString& text)
{
    return text.trimmed().toCaseFolded();
}

} // namespace

const QStringList& DirectorService::ParameterNames()
{
    // LoginAuthenticate checks both each name and the parameter count against this list, so adding
    // a name here changes what a valid call must carry.
    static const QStringList names = {QStringLiteral("username"),     QStringLiteral("password"),
                                      QStringLiteral("company"),      QStringLiteral("LocalTime"),
                                      QStringLiteral("IP"),           QStringLiteral("MacAddress"),
                                      QStringLiteral("ComputerName"), QStringLiteral("Version")};
    return names;
}

void DirectorService::Load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Cannot read the accounts file %1: %2").arg(path, file.errorString()));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (doc.isNull())
        Fail(QStringLiteral("The accounts file %1 is no JSON: %2").arg(path, error.errorString()));
    const QJsonValue list = doc.object().value(QStringLiteral("accounts"));
    if (!list.isArray())
        Fail(QStringLiteral("The accounts file %1 has no \"accounts\" list.").arg(path));
    // A file that cannot be read or parsed throws before this clear and keeps the accounts already
    // loaded. An invalid account in the loop below throws after earlier entries were added,
    // leaving a partial list.
    accounts_.clear();
    for (const QJsonValue& item : list.toArray()) {
        // A non-object item becomes an empty object and then fails the company and user check.
        const QJsonObject o = item.toObject();
        Account a;
        a.Company = o.value(QStringLiteral("company")).toString();
        a.User = o.value(QStringLiteral("user")).toString();
        a.Password = o.value(QStringLiteral("password")).toString();
        // Only company and user are required. A missing password reads as an empty string, missing
        // flags as false, and a missing delay as 0.
        if (a.Company.trimmed().isEmpty() || a.User.trimmed().isEmpty())
            Fail(QStringLiteral("Every account needs \"company\" and \"user\"."));
        a.LockedOut = o.value(QStringLiteral("lockedOut")).toBool();
        a.Caption = o.value(QStringLiteral("caption")).toString();
        a.AddressInternal = o.value(QStringLiteral("addressInternal")).toString();
        a.Upgrade = o.value(QStringLiteral("upgrade")).toBool();
        // A missing "files" key yields an empty array, so the account offers no downloads.
        for (const QJsonValue& f : o.value(QStringLiteral("files")).toArray()) {
            const QJsonObject fo = f.toObject();
            a.Files.push_back({fo.value(QStringLiteral("name")).toString(),
                               fo.value(QStringLiteral("size")).toInteger()});
        }
        a.ClientAddress = o.value(QStringLiteral("clientAddress")).toString();
        const QJsonValue port = o.value(QStringLiteral("clientPort"));
        // The port may be given as a JSON number or a string. For example, 8080 becomes "8080",
        // while a string is kept as written.
        a.ClientPort = port.isDouble() ? QString::number(port.toInteger()) : port.toString();
        a.ServerException = o.value(QStringLiteral("serverException")).toString();
        a.DelayMs = o.value(QStringLiteral("delayMs")).toInt();
        accounts_.push_back(a);
    }
}

// The first account with a matching company wins. LoginAuthenticate uses this only to tell whether
// the company is on file at all.
const DirectorService::Account* DirectorService::FindCompany(const QString& company) const
{
    for (const Account& a : accounts_)
        if (Folded(a.Company) == Folded(company))
            return &a;
    return nullptr;
}

void DirectorService::LogCall(const Record& params, bool passwordMatches) const
{
    if (callLog_.isEmpty())
        return;
    QJsonObject line;
    // The password never reaches the log. Text is written as is, date-times in ISO form with
    // milliseconds, and any other type only by its type name.
    for (const Record::Field& field : params.Fields()) {
        if (field.name.compare(QStringLiteral("password"), Qt::CaseInsensitive) == 0)
            continue;
        switch (field.value.isType()) {
        case ValueType::Text:
            line.insert(field.name, field.value.asString());
            break;
        case ValueType::DateTime:
            line.insert(field.name, field.value.asQDateTime().toString(Qt::ISODateWithMs));
            break;
        default:
            line.insert(field.name, cvl::rpc::TypeName(field.value.isType()));
            break;
        }
    }
    line.insert(QStringLiteral("passwordMatches"), passwordMatches);
    QFile file(callLog_);
    // If the log cannot be opened, the line is dropped and the call is still answered.
    if (file.open(QIODevice::Append))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

Value DirectorService::LoginAuthenticate(const Record& params)
{
    // The launcher sends exactly these eight, text except the local time.
    for (const QString& name : ParameterNames()) {
        const Value* value = params.Find(name);
        const ValueType wanted =
            name == QLatin1String("LocalTime") ? ValueType::DateTime : ValueType::Text;
        if (!value)
            Fail(QStringLiteral("Parameter \"%1\" is missing.").arg(name));
        if (value->isType() != wanted)
            Fail(QStringLiteral("Parameter \"%1\" must be %2, not %3.")
                     .arg(name, cvl::rpc::TypeName(wanted), cvl::rpc::TypeName(value->isType())));
    }
    // This runs after the loop, so a missing or mistyped parameter is reported by name before
    // surplus parameters are reported by count.
    if (params.Count() != ParameterNames().size())
        Fail(QStringLiteral("Unexpected parameters: %1 given, 8 expected.").arg(params.Count()));
    // The type check alone does not rule out an invalid date-time value.
    if (!params.asQDateTime(u"LocalTime").isValid())
        Fail(QStringLiteral("Parameter \"LocalTime\" is no valid date and time."));

    const QString company = params.asString(u"company");
    const QString user = params.asString(u"username");
    const QString password = params.asString(u"password");

    Record result;
    const Account* account = FindCompany(company);
    const Account* match = nullptr;
    // The loop keeps the last account that matches both company and user, so with duplicate pairs
    // the later entry in the file wins.
    if (account)
        for (const Account& a : accounts_)
            if (Folded(a.Company) == Folded(company) && Folded(a.User) == Folded(user))
                match = &a;
    const bool passwordMatches = match && match->Password == password;
    // Logging and the delay come before every answer, so a server exception or lockout is also
    // logged and delayed.
    LogCall(params, passwordMatches);
    if (match && match->DelayMs > 0)
        QThread::msleep(static_cast<unsigned long>(match->DelayMs));

    // This answer, unlike the other failures, carries no LockedOut field.
    if (!account) {
        result.SetBoolean(QStringLiteral("LoginVerified"), false);
        result.SetString(
            QStringLiteral("Error"),
            QStringLiteral("Login failed because company %1 is not on file.").arg(company));
        return Value(std::move(result));
    }
    // This is checked before lockout and password, so the exception fires even when the password
    // is wrong.
    if (match && !match->ServerException.isEmpty())
        Fail(match->ServerException);
    if (match && match->LockedOut) {
        result.SetBoolean(QStringLiteral("LockedOut"), true);
        result.SetBoolean(QStringLiteral("LoginVerified"), false);
        result.SetString(QStringLiteral("Error"), QStringLiteral("The user is locked out."));
        return Value(std::move(result));
    }
    // A known company with an unknown user also lands here, because match is null.
    if (!passwordMatches) {
        result.SetBoolean(QStringLiteral("LockedOut"), false);
        result.SetBoolean(QStringLiteral("LoginVerified"), false);
        result.SetString(QStringLiteral("Error"), QStringLiteral("Invalid user name or password."));
        return Value(std::move(result));
    }
    QStringList names;
    QStringList sizes;
    // For example, files a.zip of 10 bytes and b.dll of 20 give DLFiles "a.zip;b.dll" and DLSizes
    // "10;20".
    for (const File& f : match->Files) {
        names << f.Name;
        sizes << QString::number(f.Size);
    }
    result.SetBoolean(QStringLiteral("LockedOut"), false);
    result.SetBoolean(QStringLiteral("LoginVerified"), true);
    // On success Error is present but empty, rather than left out.
    result.SetString(QStringLiteral("Error"), QString());
    result.SetString(QStringLiteral("ClientCaption"), match->Caption);
    result.SetString(QStringLiteral("AddressInternal"), match->AddressInternal);
    result.SetBoolean(QStringLiteral("Upgrade"), match->Upgrade);
    result.SetString(QStringLiteral("DLFiles"), names.join(u';'));
    result.SetString(QStringLiteral("DLSizes"), sizes.join(u';'));
    result.SetString(QStringLiteral("Address"), match->ClientAddress);
    result.SetString(QStringLiteral("Port"), match->ClientPort);
    return Value(std::move(result));
}
