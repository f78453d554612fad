// Dismisses the program's notices while it lives and records their texts, so
// that a test can run code that shows modal notices and then check which
// notices came. Other modal windows (a progress dialog, say) are left alone.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QTimer>

#include "HMessageBox.h"

class NoticeRecorder
{
public:
    NoticeRecorder()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { dismissNotice(); });
        timer.start();
    }

    QStringList texts;
    QList<QWidget *> parents;  // the parent of each notice, in the same order

private:
    void dismissNotice()
    {
        auto *box = qobject_cast<HMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QLabel *label : box->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts << label->text();
        parents << box->parentWidget();
        box->close();
    }

    QTimer timer;
};
