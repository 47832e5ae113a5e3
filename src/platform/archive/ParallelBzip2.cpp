#include "platform/archive/ParallelBzip2.h"

#include "platform/archive/Parallel.h"
#include "platform/archive/ZipFormat.h"

#include <QByteArray>
#include <QScopeGuard>
#include <algorithm>
#include <array>
#include <bzlib.h>
#include <cstring>

namespace cvl::archive {

namespace {

constexpr quint64 BlockMagic = 0x314159265359;
constexpr quint64 EndMagic = 0x177245385090;
constexpr quint64 Mask48 = (quint64(1) << 48) - 1;
constexpr int MarkerBits = 48;
constexpr int CrcBits = 32;
constexpr int HeaderBits = 32; // "BZh" and the level digit
constexpr std::size_t KeptOutput = 4 << 20;
// A run of this much input without any marker is no BZIP2 data.
constexpr std::size_t MaxBlockInput = 2 << 20;
constexpr std::size_t Slack = 16; // zero bytes behind the input, for reading whole words

// `count` bits of `data` from bit `at` (at most 57), most significant first.
quint64 Bits(const unsigned char* data, qint64 at, int count)
{
    quint64 word = 0;
    const qint64 first = at / 8;
    for (int i = 0; i < 8; ++i)
        word = word << 8 | data[first + i];
    return (word >> (64 - at % 8 - count)) & ((quint64(1) << count) - 1);
}

// Appends bits to a byte-aligned buffer.
class BitWriter
{
public:
    void Put(quint64 value, int count)
    {
        while (count > 0) {
            const int take = std::min(count, 8 - used_);
            const unsigned bits = unsigned(value >> (count - take)) & ((1u << take) - 1);
            current_ = static_cast<unsigned char>(current_ | bits << (8 - used_ - take));
            used_ += take;
            count -= take;
            if (used_ == 8) {
                out_.push_back(char(current_));
                current_ = 0;
                used_ = 0;
            }
        }
    }
    // Copies `count` bits of `data` from bit `at`; `data` is readable a byte past them.
    void Copy(const unsigned char* data, qint64 at, qint64 count)
    {
        out_.reserve(out_.size() + qsizetype(count / 8) + 16);
        if (used_ == 0) {
            // Whole bytes out, each made of two bytes in.
            const qint64 bytes = count / 8;
            const int shift = int(at % 8);
            const unsigned char* in = data + at / 8;
            const qsizetype start = out_.size();
            out_.resize(start + qsizetype(bytes));
            auto* out = reinterpret_cast<unsigned char*>(out_.data()) + start;
            if (shift == 0)
                std::memcpy(out, in, std::size_t(bytes));
            else
                for (qint64 i = 0; i < bytes; ++i)
                    out[i] = static_cast<unsigned char>(in[i] << shift | in[i + 1] >> (8 - shift));
            at += bytes * 8;
            count -= bytes * 8;
        }
        for (; count >= 56; count -= 56, at += 56)
            Put(Bits(data, at, 56), 56);
        while (count > 0) {
            const int take = int(std::min<qint64>(count, 8));
            Put(quint64(data[at / 8] << 8 | data[at / 8 + 1]) >> (16 - at % 8 - take) &
                    ((1u << take) - 1),
                take);
            at += take;
            count -= take;
        }
    }
    QByteArray Take()
    {
        if (used_ != 0)
            out_.push_back(char(current_));
        return std::move(out_);
    }

private:
    QByteArray out_;
    unsigned char current_ = 0;
    int used_ = 0;
};

// The first bit at or after `from` where a block or end marker starts with its CRC before
// `end`, and which marker; -1 when there is none. `data` is readable 16 bytes past `end`.
qint64 FindMarker(const unsigned char* data, qint64 from, qint64 end, quint64& marker)
{
    // Bytes 1 to 4 after the one a marker starts in are the marker's bits 8 - shift onwards:
    // a table of their top 16 bits rules out almost every byte at once.
    static const auto filter = [] {
        std::array<quint32, 16> words{};
        std::vector<bool> table(1 << 16);
        for (int shift = 0; shift < 8; ++shift) {
            words[size_t(shift)] = quint32(BlockMagic >> (8 + shift));
            words[size_t(8 + shift)] = quint32(EndMagic >> (8 + shift));
        }
        for (const quint32 word : words)
            table[word >> 16] = true;
        return table;
    }();
    const qint64 last = end - MarkerBits - CrcBits; // last possible start
    const auto exact = [&](qint64 at) {
        marker = Bits(data, at, MarkerBits);
        return marker == BlockMagic || marker == EndMagic;
    };
    qint64 at = from;
    for (; at <= last && at % 8 != 0; ++at)
        if (exact(at))
            return at;
    for (qint64 byte = at / 8; byte * 8 <= last; ++byte) {
        const unsigned top = unsigned(data[byte + 1]) << 8 | data[byte + 2];
        if (!filter[top])
            continue;
        for (int shift = 0; shift < 8 && byte * 8 + shift <= last; ++shift)
            if (exact(byte * 8 + shift))
                return byte * 8 + shift;
    }
    return -1;
}

} // namespace

struct ParallelBzip2::Block
{
    std::vector<unsigned char> bits; // the block, from its marker, padded for reading
    qint64 offset = 0;               // first bit in `bits`
    qint64 count = 0;                // bits
    char level = '9';
    quint32 crc = 0;
    QByteArray stream; // the block as a stream of its own
    QByteArray output; // when decoded whole
    bool done = false;
    bool corrupt = false;
    bool oversize = false; // decoded again, streaming, when delivered
};

ParallelBzip2::ParallelBzip2(quint64 limit, int threads)
    : limit_(limit), window_(std::size_t(2 * std::max(threads, 1)))
{
    for (int i = 1; i < threads; ++i) {
        try {
            workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break; // fewer threads do the same work
        }
    }
    if (workers_.empty())
        single_ = std::make_unique<Decoder>(zip::MethodBzip2, limit);
}

ParallelBzip2::~ParallelBzip2()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void ParallelBzip2::Work()
{
    for (;;) {
        std::shared_ptr<Block> block;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            block = std::move(queue_.front());
            queue_.pop_front();
        }
        Run(*block);
    }
}

void ParallelBzip2::Run(Block& block)
{
    try {
        Decode(block);
    } catch (...) {
        block.corrupt = true; // out of memory: the entry is decoded again on one thread
    }
    {
        const std::lock_guard lock(mutex_);
        block.done = true;
    }
    done_.notify_all();
}

void ParallelBzip2::Decode(Block& block)
{
    BitWriter writer;
    writer.Put(quint64('B') << 16 | quint64('Z') << 8 | quint64('h'), 24);
    writer.Put(quint64(static_cast<unsigned char>(block.level)), 8);
    writer.Copy(block.bits.data(), block.offset, block.count);
    writer.Put(EndMagic, MarkerBits);
    writer.Put(block.crc, CrcBits); // a stream of one block: its CRC is the stream's
    block.stream = writer.Take();
    block.bits = {};

    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) {
        block.corrupt = true;
        return;
    }
    bz.next_in = block.stream.data();
    bz.avail_in = unsigned(block.stream.size());
    int rc = BZ_OK;
    block.output.resize(1 << 20);
    while (rc == BZ_OK) {
        const qsizetype used = block.output.size() - qsizetype(bz.avail_out);
        if (bz.avail_out == 0 || bz.next_out == nullptr) {
            if (block.output.size() >= qsizetype(KeptOutput) && bz.next_out != nullptr) {
                block.oversize = true;
                break;
            }
            const qsizetype at = bz.next_out == nullptr ? 0 : used;
            if (bz.next_out != nullptr)
                block.output.resize(block.output.size() * 2);
            bz.next_out = block.output.data() + at;
            bz.avail_out = unsigned(block.output.size() - at);
        }
        const unsigned before = bz.avail_out;
        rc = BZ2_bzDecompress(&bz);
        if (rc == BZ_OK && bz.avail_in == 0 && bz.avail_out == before)
            rc = BZ_DATA_ERROR; // the stream stops short
    }
    block.output.truncate(block.output.size() - qsizetype(bz.avail_out));
    block.corrupt = !block.oversize && (rc != BZ_STREAM_END || bz.avail_in != 0);
    BZ2_bzDecompressEnd(&bz);
    if (block.oversize)
        block.output = {};
    else
        block.stream = {};
}

EntryDecoder::Result ParallelBzip2::Feed(const char* in, std::size_t size, const ByteSink& sink)
{
    if (single_)
        return single_->Feed(in, size, sink);
    if (failure_ != Result::NeedsInput)
        return failure_;
    data_.resize(real_);
    data_.insert(data_.end(), reinterpret_cast<const unsigned char*>(in),
                 reinterpret_cast<const unsigned char*>(in) + size);
    real_ += size;
    Result result = Scan(sink, false);
    if (result == Result::NeedsInput)
        result = DeliverReady(sink, false);
    if (result != Result::NeedsInput)
        Fails(result);
    return result;
}

EntryDecoder::Result ParallelBzip2::Finish(const ByteSink& sink)
{
    if (single_)
        return single_->Finish(sink);
    if (failure_ != Result::NeedsInput)
        return failure_;
    Result result = Scan(sink, true);
    if (result == Result::NeedsInput)
        result = DeliverReady(sink, true);
    if (result == Result::NeedsInput)
        result = inStream_ || real_ != 0 ? Result::Corrupt : Result::Ended;
    if (result == Result::Ended)
        failure_ = Result::Corrupt; // nothing more may come
    else
        Fails(result);
    return result;
}

// Sets what every later call returns.
void ParallelBzip2::Fails(Result result)
{
    if (result == Result::Corrupt && failure_ == Result::NeedsInput)
        ForcedDecodingThreads::CountGiveUp();
    failure_ = result;
}

void ParallelBzip2::Erase(std::size_t bytes)
{
    data_.erase(data_.begin(), data_.begin() + qsizetype(bytes));
    real_ -= bytes;
    scan_ -= qint64(bytes) * 8;
    if (blockStart_ >= 0)
        blockStart_ -= qint64(bytes) * 8;
}

// Finds the markers in the input so far and hands out each block that ends at one.
EntryDecoder::Result ParallelBzip2::Scan(const ByteSink& sink, bool last)
{
    data_.resize(real_ + Slack, 0);
    const auto unpad = qScopeGuard([this] { data_.resize(real_); });
    for (;;) {
        const qint64 available = qint64(real_) * 8;
        if (!inStream_) {
            if (qint64(real_) < scan_ / 8 + 4)
                return last && scan_ / 8 != qint64(real_) ? Result::Corrupt : Result::NeedsInput;
            const unsigned char* h = data_.data() + scan_ / 8;
            if (h[0] != 'B' || h[1] != 'Z' || h[2] != 'h' || h[3] < '1' || h[3] > '9')
                return Result::Corrupt;
            level_ = char(h[3]);
            inStream_ = true;
            streamStart_ = true;
            combined_ = 0;
            scan_ += HeaderBits;
        }
        quint64 marker = 0;
        const qint64 at = FindMarker(data_.data(), scan_, available, marker);
        if (at < 0) {
            scan_ = std::max(scan_, available - MarkerBits - CrcBits + 1);
            if (real_ > MaxBlockInput + std::size_t(std::max<qint64>(blockStart_, 0) / 8))
                return Result::Corrupt;
            return last ? Result::Corrupt : Result::NeedsInput;
        }
        if (streamStart_ && at != scan_)
            return Result::Corrupt; // data between a stream's header and its first block
        streamStart_ = false;
        if (blockStart_ >= 0) {
            // Never more blocks in flight than the window: the oldest goes out first.
            if (const Result r = DeliverReady(sink, false); r != Result::NeedsInput)
                return r;
            Submit(at);
        }
        const qint64 now = at - (available - qint64(real_) * 8); // Submit may have dropped input
        const quint32 crc = quint32(Bits(data_.data(), now + MarkerBits, CrcBits));
        if (marker == BlockMagic) {
            combined_ = (combined_ << 1 | combined_ >> 31) ^ crc;
            blockStart_ = now;
            scan_ = now + MarkerBits + CrcBits;
            continue;
        }
        if (crc != combined_)
            return Result::Corrupt;
        // The stream ends; the next one starts at the next whole byte.
        scan_ = (now + MarkerBits + CrcBits + 7) / 8 * 8;
        Erase(std::size_t(scan_ / 8));
        inStream_ = false;
    }
}

// Hands the open block, which ends at bit `end`, to the workers; drops the input before it.
void ParallelBzip2::Submit(qint64 end)
{
    auto block = std::make_shared<Block>();
    const std::size_t first = std::size_t(blockStart_ / 8);
    const std::size_t last = std::size_t((end + 7) / 8);
    block->bits.assign(data_.begin() + qsizetype(first), data_.begin() + qsizetype(last));
    block->bits.resize(block->bits.size() + 8, 0);
    block->offset = blockStart_ % 8;
    block->count = end - blockStart_;
    block->level = level_;
    block->crc = quint32(Bits(data_.data(), blockStart_ + MarkerBits, CrcBits));
    blockStart_ = -1;
    Erase(std::size_t(end / 8));
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(block);
        pending_.push_back(std::move(block));
    }
    wake_.notify_one();
}

// Delivers the decoded blocks at the head of the line; waits for the head when `wait`, or when
// the window is full, decoding waiting blocks meanwhile.
EntryDecoder::Result ParallelBzip2::DeliverReady(const ByteSink& sink, bool wait)
{
    for (;;) {
        std::shared_ptr<Block> block;
        {
            std::unique_lock lock(mutex_);
            if (pending_.empty())
                return Result::NeedsInput;
            if (!pending_.front()->done) {
                if (!wait && pending_.size() < window_)
                    return Result::NeedsInput;
                if (!queue_.empty()) {
                    const std::shared_ptr<Block> job = std::move(queue_.front());
                    queue_.pop_front();
                    lock.unlock();
                    Run(*job);
                    continue;
                }
                done_.wait(lock, [this] { return pending_.front()->done; });
            }
            block = std::move(pending_.front());
            pending_.pop_front();
        }
        if (const Result r = Deliver(*block, sink); r != Result::NeedsInput)
            return r;
    }
}

EntryDecoder::Result ParallelBzip2::Deliver(Block& block, const ByteSink& sink)
{
    ForcedDecodingThreads::CountBlock();
    if (block.corrupt)
        return Result::Corrupt;
    if (block.oversize) {
        Decoder decoder(zip::MethodBzip2, limit_ - total_);
        const Result r = decoder.Feed(block.stream.constData(), std::size_t(block.stream.size()),
                                      [&](char* data, std::size_t size) {
                                          total_ += size;
                                          sink(data, size);
                                      });
        return r == Result::Ended        ? Result::NeedsInput
               : r == Result::NeedsInput ? Result::Corrupt
                                         : r;
    }
    if (quint64(block.output.size()) > limit_ - total_)
        return Result::TooLarge;
    total_ += quint64(block.output.size());
    if (!block.output.isEmpty())
        sink(block.output.data(), std::size_t(block.output.size()));
    return Result::NeedsInput;
}

} // namespace cvl::archive
