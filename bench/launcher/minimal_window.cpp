// The yardstick of the launcher's start-up benchmark: a Qt Widgets program that shows one dialog
// window with the login form's size, font and kinds of controls, and nothing else.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Ends the program at the window's first paint when the benchmark asks for it.
class QuitOnFirstPaint : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Minimal window"));

    QDialog window;
    window.setFixedSize(365, 301);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    window.setFont(font);
    window.setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto* title = new QLabel(QStringLiteral("Minimal window"), &window);
    title->setGeometry(0, 8, 365, 50);
    title->setAlignment(Qt::AlignCenter);
    const char* labels[] = {"Company", "User Name", "Password"};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QString::fromLatin1(labels[i]), &window);
        label->setGeometry(40, 100 + 32 * i, 100, 21);
        auto* edit = new QLineEdit(&window);
        edit->setGeometry(160, 100 + 32 * i, 150, 21);
    }
    const char* buttons[] = {"Login", "Advanced", " Exit "};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(QString::fromLatin1(buttons[i]), &window);
        button->setGeometry(40 + 95 * i, 205, 85, 28);
    }

    if (qEnvironmentVariableIsSet("CVL_BENCH_EXIT_ON_SHOW"))
        window.installEventFilter(new QuitOnFirstPaint(&app));
    window.show();
    return app.exec();
}
