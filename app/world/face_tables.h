// Geometry of one block cell shared by the mesher and the corner shading: the eight cell
// corners, and for each face direction (0 +x, 1 -x, 2 +z, 3 -z, 4 +y, 5 -y) the corner and
// texture corner of each of the six vertices of its two triangles.
#pragma once

// Corner offsets in cells (x, y, z).
constexpr int kCellCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

// Vertex i of a face of direction d lies at cell corner kFaceCorners[d][i].
constexpr int kFaceCorners[6][6] = {{5, 1, 6, 6, 1, 2}, {0, 7, 3, 0, 4, 7}, {4, 5, 6, 4, 6, 7},
                                    {1, 0, 2, 2, 0, 3}, {2, 7, 6, 2, 3, 7}, {0, 1, 5, 0, 5, 4}};

// Vertex i of a face of direction d takes texture corner kFaceTexCorners[d][i] (t0..t3).
constexpr int kFaceTexCorners[6][6] = {{1, 2, 0, 0, 2, 3}, {2, 0, 3, 2, 1, 0}, {2, 1, 0, 2, 0, 3},
                                       {1, 2, 0, 0, 2, 3}, {3, 1, 0, 3, 2, 1}, {0, 3, 2, 0, 2, 1}};
