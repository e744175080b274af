// Kept apart from every JUCE header: Xlib's macros clash with the framework's names.
#include "support/XErrors.h"

#include <X11/Xlib.h>

namespace kelvaron::test
{
    void ignoreXErrors()
    {
        // A bare virtual display has no window manager, so some of the properties the framework
        // sets on a new window name atoms that do not exist; Xlib's default handler would end
        // the process over it.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    }
}
