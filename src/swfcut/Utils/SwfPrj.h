// Internal declarations of the swarf side's tool projection onto drive
// surfaces, neighbour surfaces and meshes. Distances are signed along the
// unit direction D (negative: the tool must move back); a contact is an
// M5SrfPt (u, v, position, unit normal). Mode 3 is mode 1 for the host's
// tests plus the boundary-edge fallback of a cell without a facing triangle.
#ifndef MILL5_SRC_SWFCUT_UTILS_SWFPRJ_H
#define MILL5_SRC_SWFCUT_UTILS_SWFPRJ_H

#include "mill5/records.h"

// The nearest contact of the tool (profile on tip along the unit axis A)
// moving along D with the surface's projection map, searched within
// 2.2 x the profile's cutting radius. `contact` is the reference contact
// in and the contact found out. 0 hit, 1 none (*dist 1e10), the abort
// hook's answer, or the allocator's status (logged).
int RkPrjDriveSrf(double tol, const M5ToolProfile *profile, int mode, const double A[3], const double tip[3],
                  const M5SrfRec *srf, const double D[3], double *dist, M5SrfPt *contact);
// The same with the search radius given.
int RkPrjDriveSrf2(double tol, const M5ToolProfile *profile, int mode, const double A[3], const double tip[3],
                   const M5SrfRec *srf, const double D[3], double searchR, double *dist, M5SrfPt *contact);
// The triangles of one cell without bins, within the slab of the frame
// (Rmax, L, C, E) about the search line. 0 hit (distance, contact and
// triangle index written), 1 none, -1 no live triangle facing the tool.
int RkPrjCellTris(double tol, const M5ToolProfile *profile, const double frame[8], int mode, const double A[3],
                  const double tip[3], const M5PrjTriCell *cell, const double D[3], double searchR, double *dist,
                  M5SrfPt *contact, int *triIdx);
// The nearest contact over a list of surfaces: a later surface replaces an
// earlier one only when nearer by more than 0.01 tol. *srfIndex gets the
// surface's index field. 0 hit, 1 none (nothing written for n < 1), 3 abort.
int RkSwfPrjDriveSrfs(double tol, const M5ToolProfile *profile, int mode, int n, const M5SrfRec *srfs,
                      const double A[3], const double tip[3], const double D[3], int *srfIndex, double *dist,
                      M5SrfPt *contact);
// The nearest contact of the lowest two (ball-ended) or three segments of
// the profile with a neighbour's extension mesh. 0 hit, 1 none.
int RkSwfPrjMeshTris(double tol, const SwfNbrPatch *mesh, const M5ToolProfile *profile, const double D[3],
                     const double A[3], const double tip[3], double *dist);
// The signed distance to a list of neighbour surfaces (relation 1 other,
// 3 corner, 4 smooth), the first one's mesh included; records of the other
// class than the first are projected along -D. 0 with the distance and the
// index chosen, 1 none (distance 0).
int RkSwfPrjSrfMap(double tol, const M5ToolProfile *profile, int mode, int n, const M5SrfRec *nbrs,
                   const SwfNbrPatch *mesh, const double A[3], const double tip[3], const double D[3],
                   int *srfIndex, double *dist);
// Discards a drive contact made with the bottom of the tool's corner
// instead of its flank: 1 with *dist set to 0, else 0.
int RkSwfClearChk(double tol, const SwfTool *swf, const double A[3], const double P[3], const double D[3],
                  double axialLen, const M5SrfPt *contact, double *dist);

#endif
