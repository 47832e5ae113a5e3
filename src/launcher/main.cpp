// The program entry of the launcher.
#include "launcher/LauncherMain.h"

int main(int argc, char** argv)
{
    return cvl::RunLauncher(argc, argv);
}
