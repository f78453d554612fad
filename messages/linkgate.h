// Who reads the link. The listener reads it in turns; a search for the
// display takes it for itself, so that the probe is the only reader while it
// runs, and hands it back when it is done.
#pragma once

#include <QMutex>
#include <QWaitCondition>

class LinkGate
{
public:
    // The listener, before it reads: true when the turn is its own (end it
    // with endTurn); false when a search still holds the link after
    // `timeoutMs`. Costs no wait while no search holds it.
    bool beginTurn(int timeoutMs);
    void endTurn();

    // A search: waits until the listener's turn is over, then keeps it out
    // until handOver().
    void hold();
    void handOver();

private:
    QMutex mutex;
    QWaitCondition turnEnded;
    QWaitCondition handedOver;
    bool held = false;
    bool inTurn = false;
};

// The listener's turn for as long as it lives, when the gate gave it one.
class LinkTurn
{
public:
    LinkTurn(LinkGate *gate, int timeoutMs) : gate(gate), mine(!gate || gate->beginTurn(timeoutMs)) {}
    ~LinkTurn() { end(); }
    LinkTurn(const LinkTurn &) = delete;
    LinkTurn &operator=(const LinkTurn &) = delete;

    explicit operator bool() const { return mine; }
    void end()
    {
        if (mine && gate)
            gate->endTurn();
        mine = false;
    }

private:
    LinkGate *gate;
    bool mine;
};
