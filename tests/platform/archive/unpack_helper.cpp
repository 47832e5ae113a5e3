// Unpacks an archive into a folder, for tests that kill an unpack midway:
// unpack_helper ARCHIVE FOLDER [PASSWORD]
#include "platform/archive/ZipArchive.h"

#include <QString>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    try {
        cvl::archive::ZipArchive zip;
        zip.SetFileName(QString::fromLocal8Bit(argv[1]));
        zip.SetBaseDir(QString::fromLocal8Bit(argv[2]));
        if (argc == 4)
            zip.SetPassword(argv[3]);
        zip.OpenArchive();
        zip.ExtractFiles();
        zip.CloseArchive();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
