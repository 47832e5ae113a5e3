#pragma once

#include <QtGlobal>
#include <bzlib.h>
#include <cstddef>
#include <functional>
#include <zlib.h>

namespace cvl::archive {

// Takes each piece of output of a codec; it may change the piece in place.
using ByteSink = std::function<void(char* data, std::size_t size)>;

// What decodes an entry's data: feed input, collect output, finish.
class EntryDecoder
{
public:
    enum class Result
    {
        NeedsInput,
        Ended,
        Corrupt,
        TooLarge
    };

    virtual ~EntryDecoder() = default;
    // Decodes `in`; `sink` gets each piece of output.
    virtual Result Feed(const char* in, std::size_t size, const ByteSink& sink) = 0;
    // After the last input: delivers what is left; Ended when the data ended properly.
    virtual Result Finish(const ByteSink& sink) = 0;
};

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
