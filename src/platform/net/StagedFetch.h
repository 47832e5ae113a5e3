#pragma once

#include "platform/os/FileSink.h"
#include "platform/os/PosixIo.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/types.h>

namespace cvl::net {

using os::FileSink;

// Largest signature file fetched; a real one is well under 1 KiB.
inline constexpr qint64 kMaxSignatureBytes = 64 * 1024;

// How one staged fetch ended.
enum class FetchFailure
{
    None,
    NotFetched, // the transfer failed (no such file, error status, connection lost, empty body)
    Exceeded,   // a bound ended the transfer: too slow, or larger than allowed
    Refused,    // the signature could not be had or did not check out
    Local,      // the file could not be written or put in place here
};

// The result of the step that ended the fetch (Why: its reason, for the user) and what kind of
// failure it was.
struct [[nodiscard]] FetchOutcome : os::IoResult
{
    FetchFailure Failure = FetchFailure::None;
};

// What one protocol does for a staged fetch. Both may throw; the fetch counts as failed then.
struct FetchTransport
{
    // Writes the whole file into Sink (an empty file the fetch made and holds; never opened again
    // by name). A failure when it did not arrive whole, of kind Exceeded when a bound ended it
    // (any other kind counts as NotFetched); a write this machine refused is the Sink's failure,
    // reported with its own reason.
    std::function<FetchOutcome(FileSink& Sink)> FetchFile;
    // The signature file's text, at most kMaxSignatureBytes; a failure when it cannot be had.
    std::function<os::IoResult(QByteArray& Signature)> FetchSignature;
};

// The authenticity check of the fetched file at Path; a failure (with its reason) refuses it. Path
// leads to the descriptor the fetch holds ("/proc/self/fd/N"), never to the temporary name, so that
// what is checked is the file that is put in place, whatever another user puts under that name
// meanwhile.
using FetchCheck = std::function<os::IoResult(const QString& Path, const QByteArray& Signature)>;

struct FetchRules
{
    // Without a check the file is taken as it arrives (and no signature is fetched).
    FetchCheck Check;
    // An empty file that arrived whole counts as a success (FTP), but never replaces a file.
    bool EmptyIsSuccess = false;
    // Mode of a file that replaces none; one that replaces another takes that one's mode and,
    // where allowed, its owner and group.
    mode_t NewFileMode = 0644;
    // Runs on the calling thread at least every 50 ms while the check waits for the file's hash
    // to catch up (so that a window keeps running its events); none: the check blocks.
    std::function<void()> WhileWaiting;
};

// Fetches Target's new copy into a temporary file beside it (created, locked and written through
// one descriptor, synced to disk before it is published), fetches and checks its signature, and
// only then keeps the earlier copy under its backup name, moves the new file into place, syncs the
// folder and removes the backup. Whatever happens, and wherever the process is killed (or the
// power fails), the real name holds the earlier copy or the checked new one; what a killed fetch
// leaves is settled by the program folder's settle (platform/update). An earlier copy whose
// backup name is taken by something that is not a file is never replaced (the fetch fails before
// it starts).
FetchOutcome FetchIntoPlace(const QString& Target, const FetchTransport& Transport,
                            const FetchRules& Rules);

// The backup name of a file while its new copy moves in: ".cvl-backup." + its name + ".ooo",
// beside it.
QString FetchBackupName(const QString& Target);

// Whether a file name is one of the temporary downloads that FetchIntoPlace makes.
bool IsFetchTemporaryName(const QString& FileName);

} // namespace cvl::net
