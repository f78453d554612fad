#include "notice.h"

#include "HMessageBox.h"

void showNotice(HMessageBox *&messageBox, const QString &text, QWidget *parent)
{
    if (messageBox)
        return;
    messageBox = new HMessageBox(parent);
    messageBox->setMessage(text);
    messageBox->exec();
    delete messageBox;
    messageBox = nullptr;
}
