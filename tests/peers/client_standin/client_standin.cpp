// Stand-in for the suite's client program. Writes the arguments it was started with to the file
// named by CVL_CLIENT_REPORT, else to "client_report.txt" beside itself:
//   argc=<n>
//   argv[<i>]=<argument>      one line per argument, as received
//   line=<arguments joined by single blanks>
// The report file is written under a temporary name and renamed into place, so a reader that
// sees it sees all of it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string ReportPath()
{
    if (const char* path = std::getenv("CVL_CLIENT_REPORT"); path && *path)
        return path;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "client_report.txt";
    std::string folder(exe, std::size_t(n));
    folder.erase(folder.rfind('/') + 1);
    return folder + "client_report.txt";
}

} // namespace

int main(int argc, char** argv)
{
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "literal" + temporary.
    std::string report = "argc=";
    report += std::to_string(argc);
    report += '\n';
    std::string line;
    for (int i = 0; i < argc; ++i) {
        report += "argv[";
        report += std::to_string(i);
        report += "]=";
        report += argv[i];
        report += '\n';
        if (i > 0)
            line += ' ';
        line += argv[i];
    }
    report += "line=" + line + "\n";

    const std::string path = ReportPath();
    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return 1;
    const bool written = std::fwrite(report.data(), 1, report.size(), f) == report.size();
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
