#include "remotehands.h"

#include <memory>

#include <QListWidget>
#include <QTimer>

#include "app/channel/instancechannel.h"
#include "app/shell/HMainWindows.h"
#include "listwindow/MainWindow.h"
#include "messages/linkwatch.h"

namespace {

// Connects `slot` to the next emission of `signal` alone.
template <typename Signal, typename Slot>
void onNext(MainWindow *sender, Signal signal, QObject *context, Slot slot)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(sender, signal, context, [connection, slot] {
        QObject::disconnect(*connection);
        slot();
    });
}

bool canSendTo(const LinkStatus &status)
{
    // A port chosen by hand is where the user wants the names to go, as OK
    // sends them there.
    return status.state == LinkStatus::State::Found || status.state == LinkStatus::State::Opened;
}

int selectedCount(MainWindow *list)
{
    return list->listWidget->selectedItems().size();
}

}  // namespace

RemoteHands::RemoteHands(HMainWindows *shell, QObject *parent) : QObject(parent), shell(shell) {}

template <typename Then>
void RemoteHands::afterTheSend(Then then)
{
    // A later turn: the send's own caller finishes first (its notice, for OK).
    onNext(shell->mainWindow, &MainWindow::sendingEnded, this, [this, then] { QTimer::singleShot(0, this, then); });
}

QString RemoteHands::search(const LaterReply &later)
{
    searchWhenFree(later);
    return instancechannel::acceptedAnswer(instancechannel::kSearchOutcomeMs);
}

// A search closes the port: never under a send.
void RemoteHands::searchWhenFree(const LaterReply &later)
{
    MainWindow *list = shell->mainWindow;
    if (list->isSending()) {
        afterTheSend([this, later] { searchWhenFree(later); });
        return;
    }
    if (list->isSearchingForDisplay()) {
        // The probe of a new port, or a search from the menu: if it finds
        // the display, that is the outcome; otherwise search all ports.
        onNext(list, &MainWindow::searchEnded, this, [this, later] {
            if (shell->mainWindow->linkStatus().state == LinkStatus::State::Found)
                later.send(instancechannel::searchOutcome(shell->mainWindow->linkStatus()));
            else
                QTimer::singleShot(0, this, [this, later] { searchWhenFree(later); });
        });
        return;
    }
    onNext(list, &MainWindow::searchEnded, this,
           [this, later] { later.send(instancechannel::searchOutcome(shell->mainWindow->linkStatus())); });
    later.extend(instancechannel::kSearchOutcomeMs);
    list->searchForDisplay();
}

QString RemoteHands::send(const LaterReply &later)
{
    const int names = selectedCount(shell->mainWindow);
    // Once the acknowledgement has gone: the send itself takes longer than
    // the channel's 2 s for a handful of names.
    QTimer::singleShot(0, this, [this, later] { sendWhenFree(later); });
    return instancechannel::acceptedAnswer(instancechannel::sendOutcomeMs(names));
}

void RemoteHands::sendWhenFree(const LaterReply &later)
{
    MainWindow *list = shell->mainWindow;
    if (list->isSending()) {
        afterTheSend([this, later] { sendWhenFree(later); });
        return;
    }
    // The names go to the port a search under way finds, as with OK.
    if (list->isSearchingForDisplay()) {
        onNext(list, &MainWindow::searchEnded, this,
               [this, later] { QTimer::singleShot(0, this, [this, later] { sendWhenFree(later); }); });
        return;
    }
    const LinkStatus status = list->linkStatus();
    if (!canSendTo(status)) {
        later.send(instancechannel::outcome(instancechannel::NotConnected, QStringLiteral("No display: nothing sent.")));
        return;
    }
    later.extend(instancechannel::sendOutcomeMs(selectedCount(list)));
    const QStringList names = list->sendSelection();
    if (names.isEmpty()) {
        later.send(instancechannel::outcome(instancechannel::NotConnected,
                                            QStringLiteral("No program selected: nothing sent.")));
        return;
    }
    later.send(instancechannel::outcome(
        instancechannel::Connected,
        QStringLiteral("Sent %1 %2 to %3.").arg(names.size()).arg(names.size() == 1 ? "program" : "programs",
                                                                  status.port)));
}

QString RemoteHands::quit(const LaterReply &later)
{
    MainWindow *list = shell->mainWindow;
    const int waitForSend = list->isSending() ? instancechannel::sendOutcomeMs(selectedCount(list)) : 0;
    endWhenFree(later);
    return instancechannel::acceptedAnswer(instancechannel::kQuitOutcomeMs + waitForSend);
}

void RemoteHands::endWhenFree(const LaterReply &later)
{
    if (shell->mainWindow->isSending()) {
        afterTheSend([this, later] { endWhenFree(later); });
        return;
    }
    // After the answer has gone; the caller's connection, kept here, ends
    // with the process, and that tells it the program has ended.
    QTimer::singleShot(0, shell, [shell = shell, later] { shell->sltExit(); });
}
