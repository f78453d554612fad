#include "guienvironment.h"

namespace platform {

// Nothing to prepare: what the Linux side sets concerns only the toolkit's X11 plugin.
void prepareGuiEnvironment() {}

void releaseGuiEnvironment() {}

}  // namespace platform
