#include "linkwatch.h"

#include "link/linkevents.h"

LinkWatch::LinkWatch(QObject *parent) : QObject(parent)
{
    // The reader thread reports; the watch changes on its own thread only.
    connect(LinkEvents::instance(), &LinkEvents::portLost, this, &LinkWatch::portLost, Qt::QueuedConnection);
    connect(LinkEvents::instance(), &LinkEvents::portBack, this, &LinkWatch::portBack, Qt::QueuedConnection);
}

void LinkWatch::displayFound(const QString &port, const QString &device, bool lost)
{
    LinkStatus found {LinkStatus::State::Found, port, device};
    if (lost) {
        found.beforeLoss = LinkStatus::State::Found;
        found.state = LinkStatus::State::Lost;
    }
    set(found);
}

void LinkWatch::portOpened(const QString &port, const QString &device)
{
    set({LinkStatus::State::Opened, port, device});
}

void LinkWatch::noDisplay()
{
    set({});
}

void LinkWatch::searching()
{
    set({LinkStatus::State::Searching, QString(), QString()});
}

// A report about another port than the one now in use is out of date: it was
// on its way while the user chose another port.
void LinkWatch::portLost(const QString &port)
{
    const bool inUse = current.state == LinkStatus::State::Found || current.state == LinkStatus::State::Opened;
    if (!inUse || port != current.port)
        return;
    LinkStatus lost = current;
    lost.beforeLoss = current.state;
    lost.state = LinkStatus::State::Lost;
    set(lost);
}

void LinkWatch::portBack(const QString &port)
{
    if (current.state != LinkStatus::State::Lost || port != current.port)
        return;
    LinkStatus back = current;
    back.state = current.beforeLoss;
    set(back);
}

void LinkWatch::set(const LinkStatus &status)
{
    current = status;
    emit changed();
}
