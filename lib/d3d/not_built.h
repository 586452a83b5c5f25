// The Direct3D back end is not built yet: the screen starts and ends it, the window procedure
// restores its surfaces. Their stand-ins in not_built.cpp draw nothing; whoever builds the back end
// deletes both files.
#pragma once

// 0 when the device started, -1 when no 3D device is offered.
int G_D3D_Initialize();
int G_D3D_Terminate();
int RestoreAllSurface3D();
