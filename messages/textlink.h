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

// Sends the probe word and waits for it to come back (about 0.5 s to 2.5 s).
bool probeDisplay(OPSCOM *link);
