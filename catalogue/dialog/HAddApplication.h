#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class HMessageBox;

// The dialog in which the user adds a program by hand. It checks the name and
// the path; whoever opened it takes the choice through programChosen. Its
// widgets carry their member names as object names.
class HAddApplication : public QDialog
{
    Q_OBJECT
public:
    explicit HAddApplication(QWidget *parent);

signals:
    // OK with a name and an executable path; the dialog closes afterwards.
    void programChosen(const QString &name, const QString &path);

private slots:
    void sltBrowse();
    void sltOK();
    void sltCancel();

private:
    void showNotice(const QString &text);
    // Puts a chosen file into the path field and proposes a name (Browse's second half).
    void acceptChosenFile(const QString &file);
    // The fields carry their labels' texts as their accessible names.
    void nameFieldsByTheirLabels();

    QPushButton *btnOK;
    QPushButton *btnCancel;
    QLabel *lblName;
    QLabel *lblPath;
    QPushButton *btnBrowse;
    QLineEdit *editPath;
    QLineEdit *editName;
    HMessageBox *messageBox = nullptr;
};
