#include "platform/gui/AsteriskMask.h"

#include <QLineEdit>
#include <QProxyStyle>

namespace cvl::os {

namespace {

class TAsteriskMaskStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void MaskWithAsterisks(QLineEdit* edit)
{
    // The field owns its style, so the style goes with it.
    auto* style = new TAsteriskMaskStyle;
    style->setParent(edit);
    edit->setStyle(style);
    edit->setEchoMode(QLineEdit::Password);
}

} // namespace cvl::os
