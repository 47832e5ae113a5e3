#pragma once

#include "platform/archive/EntryDecoder.h"

#include <QtGlobal>
#include <bzlib.h>
#include <cstddef>
#include <zlib.h>

namespace cvl::archive {

// One compressor of a ZIP method behind a common interface: feed input, then finish; collect
// output.
class Encoder
{
public:
    explicit Encoder(quint16 method);
    ~Encoder();
    Q_DISABLE_COPY_MOVE(Encoder)

    // Encodes `in`, and ends the stream when `last`.
    void Feed(char* in, std::size_t size, bool last, const ByteSink& sink);

private:
    void Deflate(char* in, std::size_t size, bool last, const ByteSink& sink);
    void Bzip(char* in, std::size_t size, bool last, const ByteSink& sink);

    quint16 method_;
    z_stream z_{};
    bz_stream bz_{};
    char out_[64 * 1024];
};

} // namespace cvl::archive
