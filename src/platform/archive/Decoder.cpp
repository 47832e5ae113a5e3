/*
 * Turns ZIP entry data back into plain bytes through zlib or libbzip2, or passes stored data
 * through. Each Feed drains the library into one output buffer pass by pass and counts every piece
 * against the limit before the sink sees it. Finish gives the verdict on whether the compressed
 * stream reached its end.
 */
#include "platform/archive/Decoder.h"

#include "platform/archive/ArchiveError.h"
#include "platform/archive/ZipFormat.h"

namespace cvl::archive {

using namespace zip;

Decoder::Decoder(quint16 method, quint64 limit) : method_(method), limit_(limit)
{
    // Stored entries open no library stream; the destructor ends only the one opened here.
    if (method_ == MethodDeflate && inflateInit2(&z_, -MAX_WBITS) != Z_OK)
        Fail(QStringLiteral("Cannot start deflate decoding"));
    if (method_ == MethodBzip2 && BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK)
        Fail(QStringLiteral("Cannot start BZIP2 decoding"));
}

Decoder::~Decoder()
{
    if (method_ == MethodDeflate)
        inflateEnd(&z_);
    if (method_ == MethodBzip2)
        BZ2_bzDecompressEnd(&bz_);
}

Decoder::Result Decoder::Feed(const char* in, std::size_t size, const ByteSink& sink)
{
    if (method_ == MethodStored)
        return Deliver(const_cast<char*>(in), size, sink) ? Result::NeedsInput : Result::TooLarge;
    return method_ == MethodDeflate ? Inflate(in, size, sink) : Bunzip(in, size, sink);
}

Decoder::Result Decoder::Finish(const ByteSink&)
{
    // Sink unused: Feed already delivered everything. A stream missing its end marker stopped
    // early.
    return method_ == MethodStored || end_ ? Result::Ended : Result::Corrupt;
}

bool Decoder::Deliver(char* data, std::size_t size, const ByteSink& sink)
{
    // total_ never exceeds limit_, so limit_ - total_ cannot wrap; an oversized piece is refused
    // before any of it is written.
    if (size > limit_ - total_)
        return false;
    total_ += size;
    if (size != 0)
        sink(data, size);
    return true;
}

Decoder::Result Decoder::Inflate(const char* in, std::size_t size, const ByteSink& sink)
{
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z_.avail_in = static_cast<uInt>(size);
    while (!end_) {
        z_.next_out = reinterpret_cast<Bytef*>(out_);
        z_.avail_out = sizeof out_;
        const int rc = inflate(&z_, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return Result::Corrupt;
        if (!Deliver(out_, sizeof out_ - z_.avail_out, sink))
            return Result::TooLarge;
        end_ = rc == Z_STREAM_END;
        // A full output buffer loops again to drain more, even with no input left.
        if (z_.avail_in == 0 && z_.avail_out != 0)
            break; // needs more input
        if (rc == Z_BUF_ERROR)
            return Result::Corrupt;
    }
    if (z_.avail_in != 0)
        return Result::Corrupt; // data after the end
    // A Feed after the end skips the loop: empty input gives Ended, any bytes give Corrupt.
    return end_ ? Result::Ended : Result::NeedsInput;
}

Decoder::Result Decoder::Bunzip(const char* in, std::size_t size, const ByteSink& sink)
{
    bz_.next_in = const_cast<char*>(in);
    bz_.avail_in = static_cast<unsigned>(size);
    for (;;) {
        if (end_) {
            if (bz_.avail_in == 0)
                return Result::Ended;
            // Several streams in a row, as parallel compressors write them.
            BZ2_bzDecompressEnd(&bz_);
            // Kept aside because bz_ is zeroed next and the following stream must resume there.
            char* const next = bz_.next_in;
            const unsigned left = bz_.avail_in;
            bz_ = bz_stream{};
            bz_.next_in = next;
            bz_.avail_in = left;
            if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK)
                return Result::Corrupt;
            end_ = false;
        }
        bz_.next_out = out_;
        bz_.avail_out = sizeof out_;
        const int rc = BZ2_bzDecompress(&bz_);
        if (rc != BZ_OK && rc != BZ_STREAM_END)
            return Result::Corrupt;
        if (!Deliver(out_, sizeof out_ - bz_.avail_out, sink))
            return Result::TooLarge;
        end_ = rc == BZ_STREAM_END;
        // After a stream end the loop returns Ended at the top unless more input follows.
        if (!end_ && bz_.avail_in == 0 && bz_.avail_out != 0)
            return Result::NeedsInput;
    }
}

} // namespace cvl::archive
