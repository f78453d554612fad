// The display's controller as the PC sees it over the line: it answers the
// probe word, reports every frame it receives and sends launch requests.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <QTimer>

class SerialLine;

struct SimOptions {
    bool answerProbe = true;
    QString answerText;          // what the probe word is answered with
    int answerDelayMs = 0;
    int silentForMs = 0;         // probes that arrive sooner after the start go unanswered
    int splitPauseMs = 0;        // pause in the middle of every frame sent
    int garbageBytes = 0;        // noise before every frame sent
    bool badChecksum = false;    // every frame sent fails verification
    QString jsonPath;
};

class DisplaySim : public QObject
{
    Q_OBJECT
public:
    DisplaySim(SerialLine *line, const SimOptions &options, QObject *parent = nullptr);

    bool openJson(QString *error);
    // Prints the "ready" line; from here the simulator takes part on the line.
    void announceReady();

    // Sends "#" + name, the display's request to start a program.
    void requestLaunch(const QString &name);
    // Sends any text as the display would, encoded and framed.
    void sendText(const QString &text, const QString &why);

    // Human-readable line on standard output and, with --json, one JSON line.
    void report(const QString &line, QJsonObject record);

private:
    void onReceived(const QByteArray &bytes);
    void assemble();
    void takeFrame(int size);
    void dropIncomplete();
    void reportNoise(int count);

    SerialLine *line;
    SimOptions options;
    QFile json;
    QTextStream out;

    QByteArray incoming;        // received bytes not yet assembled into frames
    QTimer incompleteTimer;     // a frame that stops arriving is reported and dropped
    QString message;            // the text of the message the last frames belonged to
    int lastIndex = -1;
    int lastPayload = 0;
    QElapsedTimer sinceStart;
};
