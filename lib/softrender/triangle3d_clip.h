// Clipping of the 3D triangle against the depth range, in homogeneous form.
#pragma once
#include <cstdint>

namespace softrender_detail {

// A vertex while it is clipped: x, y and z multiplied by w = 1/rhw; colour and texture coordinates as given.
struct HomogeneousVertex {
    float X, Y, Z, W;
    uint32_t Color;
    float U, V;
};

// One pass against the far plane (z > w outside) or the near plane (z < 0, or not a number, outside).
// `in` holds n vertices and room for a copy of the first behind the last; returns the count written to `out`.
int ClipDepthPass(HomogeneousVertex* in, int n, HomogeneousVertex* out, bool far);

}  // namespace softrender_detail
