#pragma once

#include <cstddef>
#include <functional>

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

} // namespace cvl::archive
