// The yardstick of the launcher's start-up benchmark: a Qt Widgets program that shows one dialog
// window of the same kind as the login form (its size, fonts, colours and controls, with the same
// texts), built in code and without any of the launcher's own work: no settings files, no network
// or cipher set-up, no version reading. It ends at the window's first paint.
#include "QuitOnFirstPaint.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QFont Font(const char* family, int pixels, bool bold = false)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QLabel* Label(QWidget* parent, const char* text, const QRect& geometry, const QFont& font)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setGeometry(geometry);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void Line(QWidget* parent, const QRect& geometry)
{
    auto* line = new QFrame(parent);
    line->setGeometry(geometry);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Raised);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"));

    QDialog window;
    window.setObjectName(QStringLiteral("window"));
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window.setFixedSize(365, 301);
    window.setFont(Font("Arial", 13));
    window.setStyleSheet(QStringLiteral("#window { background-color: #ffffff; }"));

    Label(&window, "Carevale Login", QRect(0, 6, 365, 48), Font("Tahoma", 41));
    Label(&window, "Client: Unknown - Launcher: 10.0.1.0", QRect(0, 54, 365, 14),
          Font("Tahoma", 11));
    Line(&window, QRect(8, 69, 349, 2));

    auto* block = new QWidget(&window);
    block->setGeometry(-2, 80, 369, 153);
    auto* shape = new QFrame(block);
    shape->setObjectName(QStringLiteral("shape"));
    shape->setGeometry(38, 4, 293, 104);
    shape->setStyleSheet(QStringLiteral(
        "#shape { background-color: #0080c0; border: 1px solid #000000; border-radius: 10px; }"));
    const char* captions[] = {"Company", "User Name", "Password"};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QString::fromLatin1(captions[i]), block);
        label->setGeometry(58, 20 + 28 * i, 84, 17);
        label->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
        auto* edit = new QLineEdit(block);
        edit->setGeometry(152, 18 + 28 * i, 150, 21);
        if (i == 2)
            edit->setEchoMode(QLineEdit::Password);
    }
    const char* buttons[] = {"Login", "Advanced", " Exit "};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(QString::fromLatin1(buttons[i]), block);
        button->setGeometry(38 + 104 * i, 116, 85, 28);
        button->setStyleSheet(QStringLiteral(
            "QPushButton { background-color: #0080c0; color: #ffffff; border: 1px solid #00507a; }"
            "QPushButton:hover { background-color: #008080; }"));
    }

    Line(&window, QRect(8, 247, 349, 2));
    Label(&window, "Carevale practice management", QRect(0, 286, 365, 14), Font("Arial", 9));

    window.installEventFilter(new QuitOnFirstPaint(&window));
    window.show();
    return app.exec();
}
