// Stand-ins for the texture parts of graphs, which have not landed: no graph gets texture parts
// yet, so the table is always empty and every walk over it does nothing. Their owner deletes these.
#include "d3d/d3d.h"

int DeleteAllSurface3D() { return 0; }
int RestoreAllSurface3D() { return 0; }
int ReleaseAllSurface3DSurfaces() { return 0; }
int RecreateAllSurface3DSurfaces() { return 0; }
