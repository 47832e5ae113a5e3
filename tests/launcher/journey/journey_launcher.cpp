// The launcher's own program entry, signed in as a user would: once the login form shows, the
// company, user name and password from CVL_JOURNEY_COMPANY, CVL_JOURNEY_USER and
// CVL_JOURNEY_PASSWORD go into their fields and Login is clicked. Every message box the launcher
// shows is answered as a user would, by its first button once it is up, and written to standard
// output as one line "dialog:TEXT" (line breaks of the text as "|").
#include "foundation/gui/ccStandard.h"
#include "launcher/LauncherMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

namespace {

// Answers the message boxes that are up.
void AnswerMessageBoxes()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (!box || !box->isVisible() || box->buttons().isEmpty())
            continue;
        QString text = box->text();
        text.replace(u'\n', u'|');
        std::printf("dialog:%s\n", text.toLocal8Bit().constData());
        std::fflush(stdout);
        box->buttons().first()->click();
    }
}

void SignIn(QWidget& form)
{
    const auto field = [&form](const char* name, const char* variable) {
        if (auto* edit = form.findChild<cvl::TccEdit*>(QString::fromLatin1(name)))
            edit->setText(qEnvironmentVariable(variable));
    };
    field("edCompany", "CVL_JOURNEY_COMPANY");
    field("edUser", "CVL_JOURNEY_USER");
    field("edPassword", "CVL_JOURNEY_PASSWORD");
    if (auto* login = form.findChild<cvl::TccButton*>(QStringLiteral("btnLogin")))
        login->Click();
}

} // namespace

int main(int argc, char** argv)
{
    return cvl::RunLauncher(argc, argv, [](QWidget& form) {
        QTimer::singleShot(0, &form, [&form] { SignIn(form); });
        auto* answer = new QTimer(&form);
        QObject::connect(answer, &QTimer::timeout, &AnswerMessageBoxes);
        answer->start(20);
    });
}
