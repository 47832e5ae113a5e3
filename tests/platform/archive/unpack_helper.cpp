// Unpacks an archive into a folder, for tests that kill an unpack midway, or settles what a
// killed one left there, for tests that do it as another account:
// unpack_helper ARCHIVE FOLDER [PASSWORD] | unpack_helper --settle FOLDER
#include "platform/archive/UnpackFolder.h"
#include "platform/archive/ZipArchive.h"

#include <QString>
#include <cstdio>
#include <exception>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    if (argc == 3 && argv[1] == std::string_view("--settle")) {
        cvl::archive::SettleInterruptedUnpack(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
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
