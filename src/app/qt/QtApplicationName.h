#pragma once

#include <QString>

namespace lumaro::qt {

// The name screen readers read for the application (its accessible name, which AT-SPI hands
// on), apart from Qt's application name: that stays the bundle identifier, as the class of our
// windows on X and everything else that names the app by it. Its display name is left unset
// too, as Qt would add it to every window title. GUI thread, before the first accessible
// object of the application is asked for; may be called again.
void nameApplicationForScreenReaders(const QString& name);

}  // namespace lumaro::qt
