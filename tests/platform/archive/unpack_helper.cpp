// Unpacks an archive (no password) into a folder, for tests that kill an unpack midway:
// unpack_helper ARCHIVE FOLDER
#include "platform/archive/ZipArchive.h"

#include <QString>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    try {
        cvl::archive::ZipArchive zip;
        zip.SetFileName(QString::fromLocal8Bit(argv[1]));
        zip.SetBaseDir(QString::fromLocal8Bit(argv[2]));
        zip.OpenArchive();
        zip.ExtractFiles();
        zip.CloseArchive();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
