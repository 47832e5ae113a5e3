/*
 * Compresses plain bytes into ZIP entry data with zlib or libbzip2, or passes them through when
 * stored. Each Feed drives the library until its input is taken, or, on the last piece, until the
 * stream is closed, handing each filled buffer to the sink.
 */
#include "platform/archive/Encoder.h"

#include "platform/archive/ArchiveError.h"
#include "platform/archive/ZipFormat.h"

namespace cvl::archive {

using namespace zip;

Encoder::Encoder(quint16 method) : method_(method)
{
    // Raw deflate, as ZIP stores it, at best compression; BZIP2 with block size 9.
    if (method_ == MethodDeflate && deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                                                 Z_DEFAULT_STRATEGY) != Z_OK)
        Fail(QStringLiteral("Cannot start deflate encoding"));
    if (method_ == MethodBzip2 && BZ2_bzCompressInit(&bz_, 9, 0, 0) != BZ_OK)
        Fail(QStringLiteral("Cannot start BZIP2 encoding"));
}

Encoder::~Encoder()
{
    if (method_ == MethodDeflate)
        deflateEnd(&z_);
    if (method_ == MethodBzip2)
        BZ2_bzCompressEnd(&bz_);
}

void Encoder::Feed(char* in, std::size_t size, bool last, const ByteSink& sink)
{
    // Stored ignores `last` and never sends the sink an empty piece.
    if (method_ == MethodStored) {
        if (size != 0)
            sink(in, size);
    } else if (method_ == MethodDeflate) {
        Deflate(in, size, last, sink);
    } else {
        Bzip(in, size, last, sink);
    }
}

void Encoder::Deflate(char* in, std::size_t size, bool last, const ByteSink& sink)
{
    z_.next_in = reinterpret_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
        z_.next_out = reinterpret_cast<Bytef*>(out_);
        z_.avail_out = sizeof out_;
        const int rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            Fail(QStringLiteral("Deflate encoding failed"));
        if (z_.avail_out != sizeof out_)
            sink(out_, sizeof out_ - z_.avail_out);
        // On the last piece, loops until the stream end is written; otherwise output room left
        // over means deflate took all input.
        if (last ? rc == Z_STREAM_END : z_.avail_out != 0)
            return;
    }
}

void Encoder::Bzip(char* in, std::size_t size, bool last, const ByteSink& sink)
{
    bz_.next_in = in;
    bz_.avail_in = static_cast<unsigned>(size);
    for (;;) {
        bz_.next_out = out_;
        bz_.avail_out = sizeof out_;
        const int rc = BZ2_bzCompress(&bz_, last ? BZ_FINISH : BZ_RUN);
        // BZ_RUN_OK while running, BZ_FINISH_OK while finishing, and BZ_STREAM_END at the close;
        // anything else throws.
        if (rc != (last ? BZ_FINISH_OK : BZ_RUN_OK) && !(last && rc == BZ_STREAM_END))
            Fail(QStringLiteral("BZIP2 encoding failed"));
        if (bz_.avail_out != sizeof out_)
            sink(out_, sizeof out_ - bz_.avail_out);
        // Returns once input is consumed, though libbzip2 may have written nothing yet.
        if (last ? rc == BZ_STREAM_END : bz_.avail_in == 0)
            return;
    }
}

} // namespace cvl::archive
