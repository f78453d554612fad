// A generic plugin that the toolkit loads into a started program when
// QT_QPA_GENERIC_PLUGINS holds "noticecloser:<log file>" and QT_PLUGIN_PATH
// names the folder above generic/. It runs a NoticeCloser inside that program
// and appends one line per closed notice to the log file ("title|text"), so a
// test can end a modal notice of the unchanged program and read what it said.
#include <QFile>
#include <QGenericPlugin>
#include <QTextStream>

#include "tests/fixtures/noticecloser.h"

class NoticeCloserPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "noticecloserplugin.json")
public:
    QObject *create(const QString &, const QString &logPath) override
    {
        auto *closer = new NoticeCloser;
        connect(closer, &NoticeCloser::closedNotice, closer, [logPath](const QString &text, const QString &title) {
            QFile log(logPath);
            if (log.open(QIODevice::Append | QIODevice::Text)) {
                QTextStream out(&log);
                out.setCodec("UTF-8");
                out << title << '|' << text << '\n';
            }
        });
        return closer;
    }
};

#include "noticecloserplugin.moc"
