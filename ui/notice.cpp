/*
 * Shows notices through the owner's pointer, which doubles as the flag that one is open. Modal
 * boxes are deleted after exec() returns, the others from their finished() signal.
 */
#include "notice.h"

#include <QObject>

#include "HMessageBox.h"

void showNotice(HMessageBox *&messageBox, const QString &text, QWidget *parent)
{
    closeNoticeWithoutWaiting(messageBox);
    // Still set means a modal notice is running its own event loop further up the stack; the new
    // text is dropped.
    if (messageBox)
        return;
    messageBox = new HMessageBox(parent);
    messageBox->setMessage(text);
    messageBox->exec();
    delete messageBox;
    messageBox = nullptr;
}

void showNoticeWithoutWaiting(HMessageBox *&messageBox, const QString &text, QWidget *parent)
{
    if (messageBox)
        return;
    HMessageBox *box = new HMessageBox(parent);
    messageBox = box;
    box->setMessage(text);
    box->setModal(false);
    // The owner's member lives as long as the owner, which outlives its notices.
    QObject::connect(box, &QDialog::finished, box, [&messageBox, box] {
        // closeNoticeWithoutWaiting() clears the pointer first, and it may hold a newer box by
        // now.
        if (messageBox == box)
            messageBox = nullptr;
        box->deleteLater();
    });
    box->show();
}

void closeNoticeWithoutWaiting(HMessageBox *&messageBox)
{
    if (!messageBox || messageBox->isModal())
        return;
    HMessageBox *box = messageBox;
    messageBox = nullptr;
    box->close();  // finished() follows, and the box is deleted
}
