#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>

namespace cvl::rpc {

// Header lines of one HTTP/1.1 message, names kept as sent and compared without regard to case.
class HttpHeaders
{
public:
    void Add(const QByteArray& name, const QByteArray& value);
    // The value of the first header of that name; nullopt when there is none.
    std::optional<QByteArray> Value(const QByteArray& name) const;
    const QList<QPair<QByteArray, QByteArray>>& Items() const { return items_; }

private:
    QList<QPair<QByteArray, QByteArray>> items_;
};

// Incremental reader of the head of an HTTP message (start line and headers) from a byte buffer.
class HttpHeadParser
{
public:
    enum class Result
    {
        NeedMore,
        Done,
        Malformed,
        TooLarge
    };

    explicit HttpHeadParser(int maxHeadSize) : maxHeadSize_(maxHeadSize) {}

    // Looks for a complete head at the start of `buffer`; on Done removes it from the buffer.
    Result Parse(QByteArray& buffer);

    const QByteArray& StartLine() const { return startLine_; }
    const HttpHeaders& Headers() const { return headers_; }

private:
    int maxHeadSize_;
    QByteArray startLine_;
    HttpHeaders headers_;
};

// Content-Length as a number; nullopt when the header is absent; -1 when it is not a valid length.
std::optional<qint64> ContentLength(const HttpHeaders& headers);

// True when the header list holds a token of that name (case-blind) in a comma list.
bool HeaderHasToken(const HttpHeaders& headers, const QByteArray& name, const QByteArray& token);

} // namespace cvl::rpc
