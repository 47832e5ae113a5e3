/*
 * Recognises each kind of exchange body by its leading bytes and its length, and builds the
 * five-byte "CVE" error answer. It also wraps a function name and a parameter record into a call
 * record, using the same field names that the server's dispatcher reads back.
 */
#include "platform/rpc/RpcWire.h"

#include "platform/rpc/Handshake.h"

namespace cvl::rpc::wire {

namespace {

bool StartsWith(QByteArrayView body, const char* magic, char kind)
{
    // The size check comes first, so bytes 3 (format version 1) and 4 (message kind) are never
    // read past a short body.
    return body.size() >= 5 && body.first(3) == QByteArrayView(magic, 3) && body[3] == 1 &&
           body[4] == kind;
}

} // namespace

QByteArray ServerError(ServerErrorCode code)
{
    QByteArray out("CVE\x01", 4);
    out.append(static_cast<char>(code));
    return out;
}

bool IsServerError(QByteArrayView body)
{
    return body.size() == 5 && body.first(4) == QByteArrayView("CVE\x01", 4);
}

bool IsHello(QByteArrayView body)
{
    return body.size() == HelloBytes && StartsWith(body, "CVH", 1);
}

bool IsFinish(QByteArrayView body)
{
    return body.size() > FinishBytes && StartsWith(body, "CVH", 3);
}

bool IsSealed(QByteArrayView body)
{
    return body.size() >= SealOverheadBytes && body.first(3) == QByteArrayView("CVS", 3);
}

Value MakeCall(const QString& function, const Record& params)
{
    Record call;
    call.SetText(QString::fromLatin1(kFunctionField), function);
    call.Set(QString::fromLatin1(kParamsField), Value(params));
    return Value(std::move(call));
}

} // namespace cvl::rpc::wire
