// Environment the GUI toolkit reads while it starts: set here, before the
// application object exists, so that the toolkit loads only what the program uses.
#pragma once

namespace platform {

// Call first in main(), before QApplication is constructed. Leaves alone
// whatever the user has set explicitly.
void prepareGuiEnvironment();

}  // namespace platform
