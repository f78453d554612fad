#pragma once

#include <QObject>
#include <QString>

#include "opslink_export.h"

// What happens to an open port while the program waits on it: the reader
// thread notices its device go away and come back. The signals are emitted on
// that thread; a receiver on another thread connects them queued. One notifier
// serves the whole process, as the link's run flag and port name do.
class OPSLINK_EXPORT LinkEvents : public QObject
{
    Q_OBJECT
public:
    static LinkEvents *instance();

signals:
    // `port` is the name it was opened by ("COM3").
    void portLost(const QString &port);
    void portBack(const QString &port);

private:
    LinkEvents() = default;
};
