// Sending, receiving and the presence probe over a link endpoint. The list
// window's sendText, receiveText and probeDisplay forward to these.
#pragma once

#include <QString>

class OPSCOM;

// The probe word: sent to find the display, and the display's answer.
extern const char *const kProbeWord;

// Sends `text` as one message: unchanged when its first byte is '0' (already
// encoded), otherwise encoded with toHexText. Failures are not reported.
void sendText(OPSCOM *link, const char *text);

// The decoded text of at most one received frame, or an empty string.
QString receiveText(OPSCOM *link);

// Sleeps until bytes arrive that no receive has looked at yet, or `timeoutMs` passes.
void waitForText(OPSCOM *link, int timeoutMs);

// How long the display has to answer the probe, from the probe's send.
constexpr int kProbeWindowMs = 2500;

// Sends the probe word and waits for it to come back: true as soon as the
// answer's frame is complete, false when none came within kProbeWindowMs.
bool probeDisplay(OPSCOM *link);
// The same with the end of the wait given on Pub_GetMonotonicMs's clock
// (a search that probes several ports gives them one window).
bool probeDisplayUntil(OPSCOM *link, long long deadlineMs);
