#pragma once

#include <QThread>

class QFile;
class MainWindow;

// Serves the display's launch requests: one received text per pass.
class CheckThread : public QThread
{
public:
    CheckThread();
    ~CheckThread() override;

    QFile *logFile;
    MainWindow *mainWindow;

protected:
    void run() override;
};
