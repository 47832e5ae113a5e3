#pragma once

#include "platform/archive/Decoder.h"
#include "platform/archive/EntryDecoder.h"

#include <QtGlobal>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cvl::archive {

// Decodes BZIP2 data (one stream or several in a row) on several cores. BZIP2 blocks are
// independent: the blocks are found by their bit-aligned start marker, each is re-packed into a
// stream of its own (its CRC as the stream's CRC) and decoded by libbz2 on a worker thread; the
// output goes to the sink in order, on the thread that feeds. Each stream's CRC is checked
// against the CRCs of its blocks. At most two blocks per thread are in flight, and a block whose
// output passes 4 MiB is decoded again, streaming, when its turn comes, so memory stays bounded.
// `threads` threads decode in all: the feeding thread is one of them, taking the next waiting
// block whenever it would otherwise wait. With one thread, the data goes straight to libbz2's
// stream decoder, without any search for blocks.
class ParallelBzip2 : public EntryDecoder
{
public:
    ParallelBzip2(quint64 limit, int threads);
    ~ParallelBzip2() override;
    Q_DISABLE_COPY_MOVE(ParallelBzip2)

    Result Feed(const char* in, std::size_t size, const ByteSink& sink) override;
    Result Finish(const ByteSink& sink) override;

private:
    struct Block;
    void Fails(Result result);
    Result Scan(const ByteSink& sink, bool last);
    void Submit(qint64 end);
    void Erase(std::size_t bytes);
    Result DeliverReady(const ByteSink& sink, bool wait);
    Result Deliver(Block& block, const ByteSink& sink);
    void Work();
    void Run(Block& block);
    static void Decode(Block& block);

    std::unique_ptr<Decoder> single_; // when one thread decodes
    quint64 limit_;
    quint64 total_ = 0;
    Result failure_ = Result::NeedsInput; // set once something failed
    std::vector<unsigned char> data_;     // input not yet cut into blocks
    std::size_t real_ = 0;                // bytes of it that are input
    bool streamStart_ = false;            // a stream's first marker is next
    qint64 scan_ = 0;                     // next bit to search for a marker
    qint64 blockStart_ = -1;              // bit where the open block starts
    bool inStream_ = false;
    char level_ = '9';
    quint32 combined_ = 0; // CRC of the stream's blocks so far
    std::size_t window_;

    std::mutex mutex_;
    std::condition_variable wake_;               // for workers: a job, or the end
    std::condition_variable done_;               // for the feeder: a block decoded
    std::deque<std::shared_ptr<Block>> queue_;   // waiting for a worker
    std::deque<std::shared_ptr<Block>> pending_; // in order, until delivered
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

} // namespace cvl::archive
