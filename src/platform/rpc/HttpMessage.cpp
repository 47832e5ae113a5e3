/*
 * Splits an HTTP head into a start line and headers, and reads header values, for both the client
 * and the server.
 */
#include "platform/rpc/HttpMessage.h"

namespace cvl::rpc {

void HttpHeaders::Add(const QByteArray& name, const QByteArray& value)
{
    // Duplicate names are kept in order; Value returns the first.
    items_.append({name, value});
}

std::optional<QByteArray> HttpHeaders::Value(const QByteArray& name) const
{
    for (const auto& item : items_)
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return item.second;
    return std::nullopt;
}

HttpHeadParser::Result HttpHeadParser::Parse(QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return buffer.size() > maxHeadSize_ ? Result::TooLarge : Result::NeedMore;
    // end + 4 counts the blank line: with a 16384-byte cap, end 16381 gives 16385 and TooLarge.
    if (end + 4 > maxHeadSize_)
        return Result::TooLarge;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    headers_ = {};
    startLine_.clear();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // Splitting on \n leaves \r on every line but the last, which stops before the final
        // \r\n\r\n. A bare \n inside the head is Malformed.
        if (!line.endsWith('\r') && i + 1 < lines.size())
            return Result::Malformed;
        if (line.endsWith('\r'))
            line.chop(1);
        if (i == 0) {
            if (line.isEmpty())
                return Result::Malformed;
            startLine_ = line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // colon <= 0 rejects both a line without a colon and an empty name.
        if (colon <= 0)
            return Result::Malformed;
        const QByteArray name = line.left(colon);
        if (name.contains(' ') || name.contains('\t'))
            return Result::Malformed;
        headers_.Add(name, line.mid(colon + 1).trimmed());
    }
    buffer.remove(0, end + 4);
    return Result::Done;
}

std::optional<qint64> ContentLength(const HttpHeaders& headers)
{
    const auto value = headers.Value("Content-Length");
    if (!value)
        return std::nullopt;
    const QByteArray text = value->trimmed();
    // Allowing at most 15 digits keeps toLongLong inside qint64. " 42 " gives 42, while "4x" or
    // "-1" gives -1.
    if (text.isEmpty() || text.size() > 15)
        return -1;
    for (char c : text)
        if (c < '0' || c > '9')
            return -1;
    return text.toLongLong();
}

bool HeaderHasToken(const HttpHeaders& headers, const QByteArray& name, const QByteArray& token)
{
    for (const auto& item : headers.Items()) {
        if (item.first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // "keep-alive, Close" matches close, and every header of that name is searched.
        for (const QByteArray& part : item.second.split(','))
            if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
                return true;
    }
    return false;
}

} // namespace cvl::rpc
