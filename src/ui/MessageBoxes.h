#pragma once

// Modal message boxes with a single OK button, behind a seam so that tests can see what would
// have been shown without running a modal loop.

#include <QString>

class QWidget;

class MessageBoxes
{
public:
    enum class Icon { None, Information, Warning };

    virtual ~MessageBoxes() = default;
    // An empty title shows the application's title, "TMX27K".
    virtual void show(QWidget *parent, const QString &text, const QString &title, Icon icon) = 0;

    static MessageBoxes &system();
};
