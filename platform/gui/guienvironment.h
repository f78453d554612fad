// Environment the GUI toolkit reads while it starts: set here, before the
// application object exists, so that the toolkit loads only what the program uses.
#pragma once

namespace platform {

// Call first in main(), before QApplication is constructed. Leaves alone
// whatever the user has set explicitly.
void prepareGuiEnvironment();

// Call once the application object exists (the toolkit has then read what
// it needs): takes back what prepareGuiEnvironment set only for this
// program's toolkit, so that the programs it starts do not inherit it.
void releaseGuiEnvironment();

}  // namespace platform
