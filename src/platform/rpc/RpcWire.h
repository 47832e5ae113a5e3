#pragma once

// What travels in the body of one HTTP exchange between the client module and the server module:
//
//   client -> server   "CVH" hello                          open a session (answer: the reply)
//                      ["CVH" finish] "CVS" sealed calls    the finish only on a session's first
//   server -> client   "CVS" sealed results
//                      "CVE" 01 code:u8                     no sealed answer is possible
//
// The sealed text of a request is the codec's form of an array of call records (function name,
// parameter record); that of the answer an array of the same length holding each call's result,
// an exception value where the function failed. A "CVE" answer carries no text, since nothing
// proves who sent it: code 1 means the server knows no such session (the client opens a new one
// and sends again), code 2 that it refused the message.

#include "platform/rpc/Value.h"

#include <QByteArray>
#include <QByteArrayView>

namespace cvl::rpc::wire {

inline constexpr char kContentType[] = "application/x-cvl-rpc";
inline constexpr char kFunctionField[] = "function";
inline constexpr char kParamsField[] = "params";

enum class ServerErrorCode : std::uint8_t
{
    UnknownSession = 1,
    Refused = 2
};

QByteArray ServerError(ServerErrorCode code);
bool IsServerError(QByteArrayView body);
bool IsHello(QByteArrayView body);
bool IsFinish(QByteArrayView body);
bool IsSealed(QByteArrayView body);

// A call record: the function's name and its parameter record.
Value MakeCall(const QString& function, const Record& params);

} // namespace cvl::rpc::wire
