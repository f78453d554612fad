// A toolkit window and a notification-area icon, and nothing else: the floor
// that the Windows program's cost at rest under Wine is held against
// (tools/bench/restbench_wine.py). No code of the program is in it.
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("idle"));
    window.setWindowTitle(QStringLiteral("Idle window"));
    window.resize(460, 600);
    window.show();
    QPixmap image(16, 16);
    image.fill(Qt::blue);
    QSystemTrayIcon tray{QIcon(image)};
    tray.show();
    return app.exec();
}
