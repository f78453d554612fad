// Where the display is, as the program knows it: what the bring-up or a later
// search found, what a port chosen by hand did, and what the link reported since. Kept on the GUI
// thread; the link's reports arrive there queued, and nothing polls.
#pragma once

#include <QObject>
#include <QString>

struct LinkStatus {
    enum class State {
        NoDisplay,  // none answered at start, or a chosen port did not open
        Found,      // the display answered the probe on `port`
        Opened,     // a port chosen by hand opened (no probe is made there)
        Lost,       // the device of `port` went away; the link waits for it
        Searching,  // a search for the display runs; the link is closed meanwhile
    };
    State state = State::NoDisplay;
    QString port;    // "COM3"; empty with NoDisplay and Searching
    QString device;  // what the system names the device by
    State beforeLoss = State::Found;  // with Lost: what it was, and is again when the device is back
};

class LinkWatch : public QObject
{
    Q_OBJECT
public:
    explicit LinkWatch(QObject *parent = nullptr);

    LinkStatus status() const { return current; }

    // What the bring-up, the later searches and the port choice learnt.
    // `lost`: the port's device went away after it answered and before the
    // search handed the port over, so the report of the loss came while the
    // port was not yet in use.
    void displayFound(const QString &port, const QString &device, bool lost = false);
    void portOpened(const QString &port, const QString &device);
    void noDisplay();
    void searching();

signals:
    void changed();

private:
    void portLost(const QString &port);
    void portBack(const QString &port);
    void set(const LinkStatus &status);

    LinkStatus current;
};
