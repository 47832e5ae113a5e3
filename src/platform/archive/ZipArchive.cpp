#include "platform/archive/ZipArchive.h"

#include "platform/archive/ZipWriter.h"

namespace cvl::archive {

ZipArchive::ZipArchive() = default;
ZipArchive::~ZipArchive() = default;

void ZipArchive::OpenArchive(TOpenMode mode)
{
    CloseArchive();
    if (mode == TOpenMode::fmCreate)
        OpenForWriting();
    else
        OpenForReading();
}

void ZipArchive::CloseArchive()
{
    if (writer_) {
        try {
            WriteDirectory();
        } catch (...) {
            Abandon();
            throw;
        }
    }
    writer_.reset();
    entries_.clear();
    active_ = false;
}

void ZipArchive::Abandon()
{
    writer_.reset(); // the temporary file goes with it
    entries_.clear();
    active_ = false;
}

} // namespace cvl::archive
