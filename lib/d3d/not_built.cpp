// Stand-ins until the Direct3D back end is built: the device starts only when the platform offers a
// 3D device, and draws nothing.
#include "d3d/not_built.h"

#include "platform/ddraw/ddraw.h"

int G_D3D_Initialize() { return plat::Is3DDeviceOffered() ? 0 : -1; }
int G_D3D_Terminate() { return 0; }
int RestoreAllSurface3D() { return 0; }
