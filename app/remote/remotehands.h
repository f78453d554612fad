// What the running instance does for a script (--search, --send, --quit over
// the channel, instancechannel.h): the tray menu's search, OK's send without
// a window or a notice, and the tray menu's Exit. Each request is
// acknowledged at once and its outcome sent when it is known. None of them
// runs under a send that has started: they wait for its end, and a send that
// has started is finished whether its caller waits or not.
#pragma once

#include <QObject>
#include <QString>

class HMainWindows;
class LaterReply;

class RemoteHands : public QObject
{
    Q_OBJECT
public:
    explicit RemoteHands(HMainWindows *shell, QObject *parent = nullptr);

    // Each returns the answer for the channel and sends the outcome through
    // `later`.
    // "Search for the display": after a search under way, when that one
    // found no display. The port found (0), or no display (1).
    QString search(const LaterReply &later);
    // What OK would send now, after a search under way: sent (0), or no
    // display or nothing selected (1), in words.
    QString send(const LaterReply &later);
    // Ends the program as Exit does; the connection ends with the process.
    QString quit(const LaterReply &later);

private:
    void searchWhenFree(const LaterReply &later);
    void sendWhenFree(const LaterReply &later);
    void endWhenFree(const LaterReply &later);
    // Runs `then` on a later turn of the event loop once the send under way
    // has ended.
    template <typename Then>
    void afterTheSend(Then then);

    HMainWindows *shell;
};
