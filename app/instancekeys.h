// Names shared by every instance of the program on this computer.
#pragma once

inline const char *const kInstanceSemaphoreKey = "oskavrel";
inline const char *const kInstanceSegmentKey = "SystemObject";
