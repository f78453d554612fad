#pragma once

#include <QThread>

class QFile;
class Catalogue;
class LinkGate;
class OPSCOM;

// Serves the display's launch requests: one received text per pass.
class CheckThread : public QThread
{
public:
    CheckThread();
    ~CheckThread() override;

    QFile *logFile;
    // What it serves from: the link's endpoint and the catalogue with the
    // current selection. No window: a request never climbs back into one.
    OPSCOM *link = nullptr;
    Catalogue *catalogue = nullptr;
    // Taken for each pass that reads the link; a search for the display
    // holds it while its probe reads, and the listener waits.
    LinkGate *gate = nullptr;

protected:
    void run() override;
};
