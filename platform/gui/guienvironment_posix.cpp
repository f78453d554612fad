#include "guienvironment.h"

#include <cstdlib>

namespace platform {

// The program draws no OpenGL, yet under X the toolkit's GL integration loads
// the GL driver stack, which can keep tens of megabytes resident for the whole run.
// A user who sets the variable (to any value, empty included) keeps it.
void prepareGuiEnvironment()
{
    setenv("QT_XCB_GL_INTEGRATION", "none", /*overwrite=*/0);
}

}  // namespace platform
