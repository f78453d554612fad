#include "workarea.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// The screen the window is about to appear on: the one under its centre,
// else the primary screen.
QScreen *screenOf(QWidget *window)
{
    if (QScreen *screen = QGuiApplication::screenAt(window->geometry().center()))
        return screen;
    if (window->windowHandle() && window->windowHandle()->screen())
        return window->windowHandle()->screen();
    return QGuiApplication::primaryScreen();
}

// Places the window before the system shows it: the show event comes
// after the native window exists (its frame margins are known) and before
// it is mapped.
class WorkAreaPlacement : public QObject
{
public:
    WorkAreaPlacement(QWidget *window, std::function<void(int)> fitHeight)
        : QObject(window), window(window), fitHeight(std::move(fitHeight))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window && event->type() == QEvent::Show)
            place();
        return false;
    }

private:
    void place()
    {
        QScreen *screen = screenOf(window);
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        const QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
        if (fitHeight) {
            fitHeight(area.height() - frame.top() - frame.bottom());
            if (window->layout())
                window->layout()->activate();
        }
        const QSize outer = window->size().grownBy(frame);
        // Centred the first time; later where the user left it, as far as it
        // stays inside. Where it is larger than the area, its top-left corner
        // stays inside.
        int x = window->x();
        int y = window->y();
        if (!placed) {
            x = area.left() + (area.width() - outer.width()) / 2;
            y = area.top() + (area.height() - outer.height()) / 2;
            placed = true;
        }
        x = qMax(area.left(), qMin(x, area.right() + 1 - outer.width()));
        y = qMax(area.top(), qMin(y, area.bottom() + 1 - outer.height()));
        // move() places the frame's top-left corner.
        window->move(x, y);
    }

    QWidget *window;
    std::function<void(int)> fitHeight;
    bool placed = false;
};

}  // namespace

void keepInsideWorkArea(QWidget *window, std::function<void(int maxHeight)> fitHeight)
{
    new WorkAreaPlacement(window, std::move(fitHeight));
}
