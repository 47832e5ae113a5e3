#pragma once

#include <QString>
#include <QtGlobal>

namespace cvl::os {

// Where a file is written that is synced before anything publishes it (a fetched file, an unpacked
// one): a descriptor that its caller created and holds (the sink neither opens, truncates nor
// closes it). While data arrives it starts the kernel's writeback every few MiB, so that the sync
// has little left to do.
class FileSink
{
public:
    explicit FileSink(int Fd) : fd_(Fd) {}
    Q_DISABLE_COPY_MOVE(FileSink)

    // Appends Size bytes; false when this machine refused them (a full disk, a file too large),
    // with the reason in Error(). Nothing is written after a failure.
    bool Write(const char* Data, qint64 Size);

    bool Failed() const { return error_ != 0; }
    // The system's text for the failure; empty while none happened.
    QString Error() const;
    qint64 Written() const { return written_; }

private:
    int fd_;
    int error_ = 0;
    qint64 written_ = 0;
    qint64 writebackFrom_ = 0;
};

} // namespace cvl::os
