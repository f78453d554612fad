#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class HMessageBox;
class MainWindow;

// The dialog in which the user adds a program by hand.
class HAddApplication : public QDialog
{
    Q_OBJECT
public:
    explicit HAddApplication(QWidget *parent);

    QPushButton *btnOK;
    QPushButton *btnCancel;
    QLabel *lblName;
    QLabel *lblPath;
    QPushButton *btnBrowse;
    QLineEdit *editPath;
    QLineEdit *editName;
    MainWindow *mainWindow = nullptr;
    HMessageBox *messageBox = nullptr;

public slots:
    void sltBrowse();
    void sltOK();
    void sltCancel();

private:
    void showNotice(const QString &text);
    // Puts a chosen file into the path field and proposes a name (Browse's second half).
    void acceptChosenFile(const QString &file);
    friend class TestAddApplication;
};
