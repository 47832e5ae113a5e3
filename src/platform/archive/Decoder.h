#pragma once

#include "platform/archive/EntryDecoder.h"

#include <QtGlobal>
#include <bzlib.h>
#include <cstddef>
#include <zlib.h>

namespace cvl::archive {

// One decompressor of a ZIP method (stored, deflate, BZIP2) behind a common interface. The
// output is counted as it is made, so that more than the entry's declared size stops within one
// output buffer, whatever the input still holds.
class Decoder : public EntryDecoder
{
public:
    Decoder(quint16 method, quint64 limit);
    ~Decoder() override;
    Q_DISABLE_COPY_MOVE(Decoder)

    Result Feed(const char* in, std::size_t size, const ByteSink& sink) override;
    Result Finish(const ByteSink& sink) override;

private:
    bool Deliver(char* data, std::size_t size, const ByteSink& sink);
    Result Inflate(const char* in, std::size_t size, const ByteSink& sink);
    Result Bunzip(const char* in, std::size_t size, const ByteSink& sink);

    quint16 method_;
    quint64 limit_;
    quint64 total_ = 0;
    bool end_ = false;
    z_stream z_{};
    bz_stream bz_{};
    char out_[64 * 1024];
};

} // namespace cvl::archive
