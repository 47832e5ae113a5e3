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
    if (FWriter) {
        try {
            WriteDirectory();
        } catch (...) {
            Abandon();
            throw;
        }
    }
    FWriter.reset();
    FEntries.clear();
    FActive = false;
}

void ZipArchive::Abandon()
{
    FWriter.reset(); // the temporary file goes with it
    FEntries.clear();
    FActive = false;
}

} // namespace cvl::archive
