#pragma once

// A push button whose caption is wider than the button shows it on two (or more) lines, as the
// platform the form was designed for does, instead of cutting it at both ends. The button keeps
// its text, font and geometry; only its painting changes, and only for a caption that needs it.

#include <QObject>

class QPushButton;

class WrappedCaption : public QObject
{
    Q_OBJECT

public:
    // Wraps the button's caption when it does not fit on one line; returns whether it does so.
    static bool applyIfNeeded(QPushButton *button);
    // The caption's room in the button: its contents rectangle as the style lays it out.
    static int roomWidth(const QPushButton *button);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
