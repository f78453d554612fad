#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The one notice window: a message and an OK button, run modally. A message
// too wide for the box wraps onto further lines.
class HMessageBox : public QDialog
{
    Q_OBJECT
public:
    explicit HMessageBox(QWidget *parent);
    void setMessage(const QString &text);

public slots:
    void sltExit();

private:
    QPushButton *btnOK;
    QPushButton *btnClose;
    QLabel *lblTitle;
    QLabel *lblMessage;
    QLabel *lblBottom;
};
