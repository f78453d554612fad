#include "scaling.h"

#include <QGuiApplication>

#include "platform/gui/guienvironment.h"

namespace {

// Runs when the application object has been built, after the toolkit has
// read the screens' DPI from the environment the program prepared.
void releaseGuiEnvironmentOnceBuilt()
{
    platform::releaseGuiEnvironment();
}
Q_COREAPP_STARTUP_FUNCTION(releaseGuiEnvironmentOnceBuilt)

}  // namespace

void followSystemScaling()
{
    // Window sizes, layouts and fonts scale together with the system's DPI,
    // and images are drawn from the files and icon sizes that scale needs
    // (NAME@2x.png, a larger icon), not from the 100 % ones enlarged.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // 125 %, 150 % and 175 % are kept as they are, not rounded to 100 % or 200 %.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}
