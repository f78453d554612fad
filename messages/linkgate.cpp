/*
 * Two flags under one mutex keep the listener and a search apart, each waiting for the other's
 * wake-up.
 */
#include "linkgate.h"

#include <QMutexLocker>

bool LinkGate::beginTurn(int timeoutMs)
{
    QMutexLocker lock(&mutex);
    if (held)
        handedOver.wait(&mutex, static_cast<unsigned long>(timeoutMs));
    if (held)
        return false;
    inTurn = true;
    return true;
}

void LinkGate::endTurn()
{
    QMutexLocker lock(&mutex);
    inTurn = false;
    turnEnded.wakeAll();
}

void LinkGate::hold()
{
    QMutexLocker lock(&mutex);
    // Set before the wait, so the listener gets no new turn once the current one ends.
    held = true;
    while (inTurn)
        turnEnded.wait(&mutex);
}

void LinkGate::handOver()
{
    QMutexLocker lock(&mutex);
    held = false;
    handedOver.wakeAll();
}

