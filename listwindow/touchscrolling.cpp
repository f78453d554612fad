#include "touchscrolling.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScroller>
#include <QStyleHints>
#include <QTouchEvent>

namespace {

// A mouse event made from a touch, by the toolkit or by the system.
bool standsForATouch(const QMouseEvent *event)
{
    return event->source() == Qt::MouseEventSynthesizedByQt
        || event->source() == Qt::MouseEventSynthesizedBySystem;
}

// Watches the viewport of one view; a child of the view. The scroller sees
// every touch event before this filter does (the toolkit hands them to the
// gesture first) and keeps those of a swipe under way for itself.
class TouchScrolling : public QObject
{
public:
    explicit TouchScrolling(QAbstractItemView *view)
        : QObject(view), viewport(view->viewport())
    {
        QScroller::grabGesture(viewport, QScroller::TouchGesture);
        scroller = QScroller::scroller(viewport);
        connect(scroller, &QScroller::stateChanged, this, &TouchScrolling::scrollerStateChanged);
        viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != viewport)
            return false;
        switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            touch(static_cast<QTouchEvent *>(event));
            // Taken here, so that the toolkit makes no mouse events of it.
            event->accept();
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return standsForATouch(static_cast<QMouseEvent *>(event));
        default:
            return false;
        }
    }

private:
    void scrollerStateChanged(QScroller::State state)
    {
        if (state == QScroller::Dragging)
            mayBeTap = false;
    }

    void touch(const QTouchEvent *event)
    {
        const bool oneFinger = event->touchPoints().size() == 1;
        switch (event->type()) {
        case QEvent::TouchBegin:
            // A finger that lands on a view moving fast from a swipe takes
            // hold of it at once (the scroller is Dragging already): that
            // touch only stops it.
            mayBeTap = oneFinger && scroller->state() != QScroller::Dragging;
            held.start();
            break;
        case QEvent::TouchUpdate:
            // Still Pressed while the finger has not moved far enough to
            // scroll; a move the view cannot follow ends the press.
            if (!oneFinger || scroller->state() != QScroller::Pressed)
                mayBeTap = false;
            break;
        case QEvent::TouchEnd:
            if (mayBeTap && oneFinger
                && held.elapsed() < QGuiApplication::styleHints()->mousePressAndHoldInterval())
                click(event->touchPoints().first());
            mayBeTap = false;
            break;
        default:
            mayBeTap = false;
            break;
        }
    }

    // What a mouse click at the same place does, through the view's own
    // mouse handling.
    void click(const QTouchEvent::TouchPoint &point)
    {
        const QPointF local = point.pos();
        const QPointF inWindow = viewport->mapTo(viewport->window(), local.toPoint());
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent mouse(type, local, inWindow, point.screenPos(), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier, Qt::MouseEventSynthesizedByApplication);
            QCoreApplication::sendEvent(viewport, &mouse);
        }
    }

    QWidget *viewport;
    QScroller *scroller = nullptr;
    // Whether the finger now down may still end as a tap, and since when it is down.
    bool mayBeTap = false;
    QElapsedTimer held;
};

}  // namespace

void enableTouchScrolling(QAbstractItemView *view)
{
    new TouchScrolling(view);
}
