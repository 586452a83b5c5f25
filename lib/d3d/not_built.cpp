// Weak stand-ins for the Direct3D back end, which has not landed: the device starts only when the
// platform's test switch offers a 3D device; it draws nothing. Its owner deletes these.
#include "platform/ddraw/ddraw.h"
#include "screen/screen.h"

#define WEAK __attribute__((weak))

WEAK int G_D3D_Initialize() { return plat::Is3DDeviceOffered() ? 0 : -1; }
WEAK int G_D3D_Terminate() { return 0; }
