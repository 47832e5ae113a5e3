// The launcher as the start-up benchmark runs it: the program itself, ending at the login form's
// first paint.
#include "QuitOnFirstPaint.h"
#include "launcher/LauncherMain.h"

int main(int argc, char** argv)
{
    return cvl::RunLauncher(
        argc, argv, [](QWidget& form) { form.installEventFilter(new QuitOnFirstPaint(&form)); });
}
