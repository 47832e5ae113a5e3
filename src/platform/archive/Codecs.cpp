/*
 * Decodes and encodes ZIP entry data for the stored, deflate and BZIP2 methods over zlib and
 * libbzip2. A Decoder takes compressed input piece by piece and passes each filled output buffer
 * to the sink, counting it against its limit; Finish then tells whether the stream ended. An
 * Encoder takes plain input, ends the stream on the piece marked last, and hands out output as it
 * appears.
 */
#include "platform/archive/Codecs.h"

#include "platform/archive/ArchiveError.h"
#include "platform/archive/ZipFormat.h"

namespace cvl::archive {

using namespace zip;

// Deflate is opened raw (negative window bits), since ZIP data has no zlib header. A failed start
// throws, so the destructor never meets an unopened stream.
Decoder::Decoder(quint16 method, quint64 limit) : FMethod(method), FLimit(limit)
{
    if (FMethod == MethodDeflate && inflateInit2(&FZ, -MAX_WBITS) != Z_OK)
        Fail(QStringLiteral("Cannot start deflate decoding"));
    if (FMethod == MethodBzip2 && BZ2_bzDecompressInit(&FBz, 0, 0) != BZ_OK)
        Fail(QStringLiteral("Cannot start BZIP2 decoding"));
}

Decoder::~Decoder()
{
    if (FMethod == MethodDeflate)
        inflateEnd(&FZ);
    if (FMethod == MethodBzip2)
        BZ2_bzDecompressEnd(&FBz);
}

// Stored data has no end marker, so Feed always asks for more and only Finish decides it ended.
Decoder::Result Decoder::Feed(const char* in, std::size_t size, const ByteSink& sink)
{
    if (FMethod == MethodStored)
        return Deliver(const_cast<char*>(in), size, sink) ? Result::NeedsInput : Result::TooLarge;
    return FMethod == MethodDeflate ? Inflate(in, size, sink) : Bunzip(in, size, sink);
}

Decoder::Result Decoder::Finish(const ByteSink&)
{
    return FMethod == MethodStored || FEnd ? Result::Ended : Result::Corrupt;
}

bool Decoder::Deliver(char* data, std::size_t size, const ByteSink& sink)
{
    // Tested as a subtraction so nothing overflows. With limit 100 and 90 delivered, a piece of 20
    // is refused whole and none of it reaches the sink.
    if (size > FLimit - FTotal)
        return false;
    FTotal += size;
    if (size != 0)
        sink(data, size);
    return true;
}

Decoder::Result Decoder::Inflate(const char* in, std::size_t size, const ByteSink& sink)
{
    FZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    FZ.avail_in = static_cast<uInt>(size);
    while (!FEnd) {
        FZ.next_out = reinterpret_cast<Bytef*>(FOut);
        FZ.avail_out = sizeof FOut;
        const int rc = inflate(&FZ, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return Result::Corrupt;
        if (!Deliver(FOut, sizeof FOut - FZ.avail_out, sink))
            return Result::TooLarge;
        FEnd = rc == Z_STREAM_END;
        // No input left and room to spare in the output: inflate has done all it can until the
        // next Feed.
        if (FZ.avail_in == 0 && FZ.avail_out != 0)
            break; // needs more input
        // A buffer error while input remains means inflate can make no progress on it.
        if (rc == Z_BUF_ERROR)
            return Result::Corrupt;
    }
    if (FZ.avail_in != 0)
        return Result::Corrupt; // data after the end
    return FEnd ? Result::Ended : Result::NeedsInput;
}

Decoder::Result Decoder::Bunzip(const char* in, std::size_t size, const ByteSink& sink)
{
    // Unlike Inflate, bytes after a stream's end are read as a new stream; if they are not one,
    // the result is Corrupt.
    FBz.next_in = const_cast<char*>(in);
    FBz.avail_in = static_cast<unsigned>(size);
    for (;;) {
        if (FEnd) {
            if (FBz.avail_in == 0)
                return Result::Ended;
            // Several streams in a row, as parallel compressors write them.
            BZ2_bzDecompressEnd(&FBz);
            // Saved first, because resetting the struct wipes the input position that the next
            // stream starts from.
            char* const next = FBz.next_in;
            const unsigned left = FBz.avail_in;
            FBz = bz_stream{};
            FBz.next_in = next;
            FBz.avail_in = left;
            if (BZ2_bzDecompressInit(&FBz, 0, 0) != BZ_OK)
                return Result::Corrupt;
            FEnd = false;
        }
        FBz.next_out = FOut;
        FBz.avail_out = sizeof FOut;
        const int rc = BZ2_bzDecompress(&FBz);
        if (rc != BZ_OK && rc != BZ_STREAM_END)
            return Result::Corrupt;
        if (!Deliver(FOut, sizeof FOut - FBz.avail_out, sink))
            return Result::TooLarge;
        FEnd = rc == BZ_STREAM_END;
        if (!FEnd && FBz.avail_in == 0 && FBz.avail_out != 0)
            return Result::NeedsInput;
    }
}

// Deflate at best compression with memory level 8, raw as ZIP wants; BZIP2 with block size 9.
Encoder::Encoder(quint16 method) : FMethod(method)
{
    if (FMethod == MethodDeflate && deflateInit2(&FZ, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                                                 Z_DEFAULT_STRATEGY) != Z_OK)
        Fail(QStringLiteral("Cannot start deflate encoding"));
    if (FMethod == MethodBzip2 && BZ2_bzCompressInit(&FBz, 9, 0, 0) != BZ_OK)
        Fail(QStringLiteral("Cannot start BZIP2 encoding"));
}

Encoder::~Encoder()
{
    if (FMethod == MethodDeflate)
        deflateEnd(&FZ);
    if (FMethod == MethodBzip2)
        BZ2_bzCompressEnd(&FBz);
}

void Encoder::Feed(char* in, std::size_t size, bool last, const ByteSink& sink)
{
    if (FMethod == MethodStored) {
        if (size != 0)
            sink(in, size);
    } else if (FMethod == MethodDeflate) {
        Deflate(in, size, last, sink);
    } else {
        Bzip(in, size, last, sink);
    }
}

void Encoder::Deflate(char* in, std::size_t size, bool last, const ByteSink& sink)
{
    FZ.next_in = reinterpret_cast<Bytef*>(in);
    FZ.avail_in = static_cast<uInt>(size);
    for (;;) {
        FZ.next_out = reinterpret_cast<Bytef*>(FOut);
        FZ.avail_out = sizeof FOut;
        const int rc = deflate(&FZ, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            Fail(QStringLiteral("Deflate encoding failed"));
        if (FZ.avail_out != sizeof FOut)
            sink(FOut, sizeof FOut - FZ.avail_out);
        // Finishing loops until deflate reports the stream end; otherwise a buffer left part empty
        // shows all input was taken.
        if (last ? rc == Z_STREAM_END : FZ.avail_out != 0)
            return;
    }
}

void Encoder::Bzip(char* in, std::size_t size, bool last, const ByteSink& sink)
{
    FBz.next_in = in;
    FBz.avail_in = static_cast<unsigned>(size);
    for (;;) {
        FBz.next_out = FOut;
        FBz.avail_out = sizeof FOut;
        const int rc = BZ2_bzCompress(&FBz, last ? BZ_FINISH : BZ_RUN);
        if (rc != (last ? BZ_FINISH_OK : BZ_RUN_OK) && !(last && rc == BZ_STREAM_END))
            Fail(QStringLiteral("BZIP2 encoding failed"));
        if (FBz.avail_out != sizeof FOut)
            sink(FOut, sizeof FOut - FBz.avail_out);
        // Without `last`, returns once all input is taken even if nothing came out, as libbzip2
        // holds data until a block fills.
        if (last ? rc == BZ_STREAM_END : FBz.avail_in == 0)
            return;
    }
}

} // namespace cvl::archive
