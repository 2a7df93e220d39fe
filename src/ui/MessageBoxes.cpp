/*
 * Shows each message as a real modal QMessageBox with an OK button; system() returns one
 * function-local static instance, created on first use.
 */
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

namespace {

class SystemMessageBoxes final : public MessageBoxes
{
public:
    void show(QWidget *parent, const QString &text, const QString &title, Icon icon) override
    {
        QMessageBox box(parent);
        box.setText(text);
        box.setWindowTitle(title.isEmpty() ? QStringLiteral("TMX27K") : title);
        box.setIcon(icon == Icon::Information ? QMessageBox::Information
                    : icon == Icon::Warning   ? QMessageBox::Warning
                                              : QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        // Blocks until OK is pressed; Icon::None shows no icon.
        box.exec();
    }
};

} // namespace

MessageBoxes &MessageBoxes::system()
{
    static SystemMessageBoxes boxes;
    return boxes;
}
