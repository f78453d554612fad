// An endpoint whose port is open on a pseudo-terminal that nobody writes to,
// so that the endpoint treats its device as usable while the fuzz targets feed
// the receive ring themselves, exactly as the reader thread would.
#pragma once

class OPSCOM;

// Opens the endpoint once per process; the pty and its link go away at exit.
// Aborts when no pty can be had: without one the targets would test nothing.
OPSCOM *openFuzzLink();

// Empties the receive ring between inputs.
void clearReceived(OPSCOM *link);
