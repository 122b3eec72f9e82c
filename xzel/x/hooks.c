/* Change tracking: which regions drawing changed and which were copied, per
 * screen, through the DAMAGE layer or by wrapping the screen's window
 * functions, the GC operations and RENDER's compositing. Every wrapper
 * restores the previous function, calls it, reports and wraps again.
 *
 * Boxes are computed in 64 bits from the request's 16-bit coordinates and
 * clamped to the screen before they become X boxes, so wide lines, long
 * texts or far coordinates never wrap into inverted boxes. */
#include <dix-config.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/fonts/fontstruct.h>

#include "dixfontstr.h"
#include "gcstruct.h"
#include "mi.h"
#include "picturestr.h"
#include "pixmapstr.h"
#include "privates.h"
#include "randrstr.h"
#include "regionstr.h"
#include "scrnintstr.h"
#include "windowstr.h"
#include "damage.h"
#include "cursorstr.h"
#include "colormapst.h"

#include "xif.h"
#include "xzel.h"

/* One per screen, allocated in xzel_hooksInit and freed in xzelCloseScreen. The pointers hold what
   the screen, RENDER or RandR table contained before wrapping. Most wrappers read the pointer back
   after the call, so a lower layer that replaces its own function during the call is not lost. */
typedef struct {
    CloseScreenProcPtr CloseScreen;
    CreateGCProcPtr CreateGC;
    PaintWindowProcPtr PaintWindow;
    CopyWindowProcPtr CopyWindow;
    ClearToBackgroundProcPtr ClearToBackground;
    ScreenBlockHandlerProcPtr BlockHandler;
    DisplayCursorProcPtr DisplayCursor;
    InstallColormapProcPtr InstallColormap;
    StoreColorsProcPtr StoreColors;
    CreateScreenResourcesProcPtr CreateScreenResources;
    CompositeProcPtr Composite;
    GlyphsProcPtr Glyphs;
    TrapezoidsProcPtr Trapezoids;
    TrianglesProcPtr Triangles;
    AddTrapsProcPtr AddTraps;
    AddTrianglesProcPtr AddTriangles;
    RasterizeTrapezoidProcPtr RasterizeTrapezoid;
    RRSetConfigProcPtr rrSetConfig;
    /* Non-null selects the DAMAGE way of tracking. The GC, window and RENDER members above then
       stay null from calloc, because those functions are not wrapped. */
    DamagePtr damage;
    /* Tell xzelCloseScreen which groups were really wrapped. Restoring a group that was not would
       write the null pointers from calloc into a live function table. */
    Bool wrappedGC, wrappedRender, wrappedRandR, wrappedResources;
} ScreenPriv;

/* 16 bytes: the previous function table and, while tracked, operations. */
typedef struct {
    const GCFuncs *funcs;
    /* NULL doubles as the "not tracked" mark: the GC function macros touch the operations only
       while this is set. */
    const GCOps *ops;
} GCPriv;

/* The screen key is registered with size 0 and so stores a pointer, while the GC key is registered
   with sizeof(GCPriv) and reserves the struct inside the GC's privates. Only the screen's record
   therefore needs a calloc and a free. */
static DevPrivateKeyRec screenKeyRec;
static DevPrivateKeyRec gcKeyRec;

#define screenPriv(s) ((ScreenPriv *) dixLookupPrivate(&(s)->devPrivates, &screenKeyRec))
#define gcPriv(g) ((GCPriv *) dixLookupPrivate(&(g)->devPrivates, &gcKeyRec))

/* Declared ahead because the wrap macros and xzelValidateGC take the addresses of both tables
   before the functions that fill them are defined. */
static const GCFuncs xzelGCFuncs;
static const GCOps xzelGCOps;

/* --- Reports --- */

static void
reportRegion(ScreenPtr pScreen, RegionPtr rgn, Bool copied, int dx, int dy)
{
    /* Up to 16 rectangles are converted on the stack; only more complex regions cost an allocation
       on the drawing path. */
    xzel_box local[16];
    xzel_box *boxes = local;
    BoxPtr r;
    int n, i;

    if (!rgn || !RegionNotEmpty(rgn))
        return;
    n = RegionNumRects(rgn);
    r = RegionRects(rgn);
    if (n > (int) (sizeof(local) / sizeof(local[0]))) {
        boxes = malloc(sizeof(xzel_box) * (size_t) n);
        if (!boxes)
            return;
    }
    for (i = 0; i < n; i++) {
        boxes[i].x1 = r[i].x1;
        boxes[i].y1 = r[i].y1;
        boxes[i].x2 = r[i].x2;
        boxes[i].y2 = r[i].y2;
    }
    if (copied)
        xzel_addCopied(pScreen->myNum, boxes, n, dx, dy);
    else
        xzel_addChanged(pScreen->myNum, boxes, n);
    /* The array ends here, on the heap or on the stack, so the receiver has to be finished with
       the boxes when its call returns. */
    if (boxes != local)
        free(boxes);
}

/* Up to 20 clamped boxes, or their bounding box. */
#define MAX_BOXES 20
/* Works in one of two modes. While bounding is false, b holds n boxes already clamped to the
   screen and none of them empty. Once it is true, n stays as it is and further boxes only widen
   bx1 to by2, which remain unclamped 64-bit values until boxesRegion reads them. */
typedef struct {
    ScreenPtr screen;
    BoxRec b[MAX_BOXES];
    int n;
    Bool bounding;
    int64_t bx1, by1, bx2, by2;
} BoxList;

static void
boxesInit(BoxList *l, ScreenPtr s, int elements)
{
    l->screen = s;
    l->n = 0;
    /* elements is the number of primitives in the request, not of boxes. Up to five keep separate
       boxes, which fits the worst case: five rectangles with four edges each give exactly
       MAX_BOXES, 20. From six on, one bounding box replaces a costly union of many small ones. */
    l->bounding = elements > 5;
    /* Inverted extremes, so the first box added replaces all four sides, and bx2 > bx1 tells later
       whether anything was added in bounding mode. */
    l->bx1 = l->by1 = INT64_MAX;
    l->bx2 = l->by2 = INT64_MIN;
}

/* Limits a coordinate to 0..max before the cast to short. On a screen 1920 wide, 70000 becomes
   1920, where a plain cast would give 4464, and -40 becomes 0. */
static short
clampSide(int64_t v, int max)
{
    if (v < 0)
        return 0;
    if (v > max)
        return (short) max;
    return (short) v;
}

static void
boxesAdd(BoxList *l, int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    /* Boxes are half-open, so equal sides mean nothing is drawn. Dropping them here also keeps
       zero-sized requests from widening the bounding box. */
    if (x2 <= x1 || y2 <= y1)
        return;
    /* A full list switches over to bounding mode: the 21st box starts the bounding box, while the
       20 already in b stay there and are merged in by boxesRegion. */
    if (l->bounding || l->n == MAX_BOXES) {
        if (x1 < l->bx1)
            l->bx1 = x1;
        if (y1 < l->by1)
            l->by1 = y1;
        if (x2 > l->bx2)
            l->bx2 = x2;
        if (y2 > l->by2)
            l->by2 = y2;
        l->bounding = TRUE;
        return;
    }
    l->b[l->n].x1 = clampSide(x1, l->screen->width);
    l->b[l->n].y1 = clampSide(y1, l->screen->height);
    l->b[l->n].x2 = clampSide(x2, l->screen->width);
    l->b[l->n].y2 = clampSide(y2, l->screen->height);
    /* The slot is filled first and counted only if something is left after clamping. A box fully
       off the screen collapses to zero width or height, and the next one overwrites it. */
    if (l->b[l->n].x2 > l->b[l->n].x1 && l->b[l->n].y2 > l->b[l->n].y1)
        l->n++;
}

/* The boxes as a region intersected with clip; false when empty. */
static Bool
boxesRegion(BoxList *l, RegionPtr clip, RegionPtr out)
{
    int i;

    /* A bounding list to which nothing was added still has its inverted extremes and n at 0. It
       fails this test and ends in the empty branch below instead of making a box from INT64_MAX
       and INT64_MIN. */
    if (l->bounding && l->bx2 > l->bx1) {
        BoxRec b;

        /* Earlier boxes lie inside the bounding box too. */
        for (i = 0; i < l->n; i++) {
            if (l->b[i].x1 < l->bx1) l->bx1 = l->b[i].x1;
            if (l->b[i].y1 < l->by1) l->by1 = l->b[i].y1;
            if (l->b[i].x2 > l->bx2) l->bx2 = l->b[i].x2;
            if (l->b[i].y2 > l->by2) l->by2 = l->b[i].y2;
        }
        b.x1 = clampSide(l->bx1, l->screen->width);
        b.y1 = clampSide(l->by1, l->screen->height);
        b.x2 = clampSide(l->bx2, l->screen->width);
        b.y2 = clampSide(l->by2, l->screen->height);
        /* Off-screen bounds collapse here: 2000 to 2100 on a 1920 wide screen clamps to 1920 to
           1920. The region is still initialised, as on the other paths, so callers can call
           RegionUninit whatever the result. */
        if (b.x2 <= b.x1 || b.y2 <= b.y1) {
            RegionNull(out);
            return FALSE;
        }
        RegionInit(out, &b, 1);
    }
    else if (l->n == 0) {
        RegionNull(out);
        return FALSE;
    }
    else {
        RegionNull(out);
        /* The boxes may overlap, as the edges of a rectangle do at its corners. The union turns
           them into separate rectangles, so no area is reported twice. */
        for (i = 0; i < l->n; i++) {
            RegionRec t;

            RegionInit(&t, &l->b[i], 1);
            RegionUnion(out, out, &t);
            RegionUninit(&t);
        }
    }
    /* Without a clip the region is limited by the screen alone. The result can also become empty
       here, when the drawing lies wholly in a covered part of the window. */
    if (clip)
        RegionIntersect(out, out, clip);
    return RegionNotEmpty(out);
}

/* --- GC functions --- */

#define GC_FUNC_UNWRAP(pGC)                      \
    GCPriv *gp = gcPriv(pGC);                    \
    (pGC)->funcs = gp->funcs;                    \
    if (gp->ops)                                 \
        (pGC)->ops = gp->ops

/* Uses the gp declared by GC_FUNC_UNWRAP, so both macros belong in the same function, in this
   order. Funcs and ops are read back from the GC because the wrapped function may have installed
   other ones. */
#define GC_FUNC_WRAP(pGC)                        \
    gp->funcs = (pGC)->funcs;                    \
    (pGC)->funcs = &xzelGCFuncs;                 \
    if (gp->ops) {                               \
        gp->ops = (pGC)->ops;                    \
        (pGC)->ops = &xzelGCOps;                 \
    }

/* Decides for each validation whether the GC's operations are tracked. It does not use the macros
   above because the earlier decision must not survive: the GC may now be validated for a pixmap,
   for a hidden window or with a different clip. */
static void
xzelValidateGC(GCPtr pGC, unsigned long changes, DrawablePtr pDraw)
{
    GCPriv *gp = gcPriv(pGC);

    pGC->funcs = gp->funcs;
    if (gp->ops)
        pGC->ops = gp->ops;
    (*pGC->funcs->ValidateGC) (pGC, changes, pDraw);
    gp->funcs = pGC->funcs;
    pGC->funcs = &xzelGCFuncs;
    /* Back to untracked, with the lower layer's operations directly in the GC. Drawing to pixmaps
       and hidden windows then costs no detour through the wrappers. */
    gp->ops = NULL;
    /* Only drawing onto visible windows reaches the screen now; pixmaps
     * reach it later through a copy, which is tracked. */
    if (pDraw->type == DRAWABLE_WINDOW) {
        WindowPtr pWin = (WindowPtr) pDraw;
        /* With IncludeInferiors drawing goes over the child windows too. clipList leaves their
           area out while borderClip keeps it, so a parent fully covered by its children would
           wrongly count as invisible if clipList were tested. */
        RegionPtr clip = pGC->subWindowMode == IncludeInferiors ? &pWin->borderClip
                                                                : &pWin->clipList;

        /* Only here do the wrapped operations go in. gp->ops keeps the table that validation has
           just chosen, and GC_OP_UNWRAP puts it back for the length of each call. */
        if (pWin->viewable && RegionNotEmpty(clip)) {
            gp->ops = pGC->ops;
            pGC->ops = &xzelGCOps;
        }
    }
}

static void
xzelChangeGC(GCPtr pGC, unsigned long mask)
{
    GC_FUNC_UNWRAP(pGC);
    (*pGC->funcs->ChangeGC) (pGC, mask);
    GC_FUNC_WRAP(pGC);
}

static void
xzelCopyGC(GCPtr src, unsigned long mask, GCPtr dst)
{
    /* Only the destination is unwrapped, since the call goes through its table and changes it. The
       source is passed as it stands. */
    GC_FUNC_UNWRAP(dst);
    (*dst->funcs->CopyGC) (src, mask, dst);
    GC_FUNC_WRAP(dst);
}

static void
xzelDestroyGC(GCPtr pGC)
{
    /* Wrapping again after the destroy call is possible because GCPriv is part of the GC's private
       storage, which the server frees only after this function returns. */
    GC_FUNC_UNWRAP(pGC);
    (*pGC->funcs->DestroyGC) (pGC);
    GC_FUNC_WRAP(pGC);
}

static void
xzelChangeClip(GCPtr pGC, int type, void *value, int n)
{
    GC_FUNC_UNWRAP(pGC);
    (*pGC->funcs->ChangeClip) (pGC, type, value, n);
    GC_FUNC_WRAP(pGC);
}

static void
xzelDestroyClip(GCPtr pGC)
{
    GC_FUNC_UNWRAP(pGC);
    (*pGC->funcs->DestroyClip) (pGC);
    GC_FUNC_WRAP(pGC);
}

static void
xzelCopyClip(GCPtr dst, GCPtr src)
{
    GC_FUNC_UNWRAP(dst);
    (*dst->funcs->CopyClip) (dst, src);
    GC_FUNC_WRAP(dst);
}

/* Filled by position, so the order has to follow the members of GCFuncs. */
static const GCFuncs xzelGCFuncs = {
    xzelValidateGC, xzelChangeGC, xzelCopyGC, xzelDestroyGC,
    xzelChangeClip, xzelDestroyClip, xzelCopyClip,
};

/* --- Waiting for the comparison --- */

/* Whether drawing on pDraw may write its screen's frame buffer: a window,
 * or a pixmap over the frame buffer's memory (the screen pixmap). Other
 * pixmaps are the clients' own memory. */
static Bool
drawsFrame(DrawablePtr pDraw)
{
    const xzel_screen_rec *r = &xzel_screenInfo[pDraw->pScreen->myNum];
    const char *fb = r->framebuffer, *p;

    if (pDraw->type != DRAWABLE_PIXMAP)
        return TRUE;
    p = ((PixmapPtr) pDraw)->devPrivate.ptr;
    /* Half-open range test on the address of the pixmap's pixels: the first byte of the frame
       buffer counts, the one just past its end does not. Without a frame buffer no pixmap counts,
       although windows still do. */
    return fb && p >= fb && p < fb + r->framebufferBytes;
}

/* Before anything writes pixels: a comparison that may read them on
 * another thread ends first (xif.h). */
#define SETTLE_FOR(pDraw)                                                   \
    do {                                                                    \
        if (xzel_frameRead[(pDraw)->pScreen->myNum] && drawsFrame(pDraw))   \
            xzel_settleFrame((pDraw)->pScreen->myNum);                      \
    } while (0)

/* --- GC operations --- */

#define GC_OP_UNWRAP(pGC)                        \
    GCPriv *gp = gcPriv(pGC);                    \
    const GCFuncs *savedFuncs = (pGC)->funcs;    \
    (pGC)->funcs = gp->funcs;                    \
    (pGC)->ops = gp->ops

/* Needs gp and savedFuncs from GC_OP_UNWRAP in the same scope. While the operation runs, funcs and
   ops are both the lower layer's, so if it validates the GC or calls another operation on it, the
   wrappers are not entered again and nothing is reported twice. */
#define GC_OP_WRAP(pGC)                          \
    gp->ops = (pGC)->ops;                        \
    (pGC)->funcs = savedFuncs;                   \
    (pGC)->ops = &xzelGCOps

/* Takes the clip from a variable that must be named pGC in the calling function. boxesRegion
   initialises rgn_ even when it returns false, so the RegionUninit is always matched. It stands
   after the wrapped call, so the pixels are already drawn when the report goes out. */
#define OP_REPORT(pDraw, list)                                  \
    do {                                                        \
        RegionRec rgn_;                                         \
        if (boxesRegion((list), (pGC)->pCompositeClip, &rgn_))   \
            reportRegion((pDraw)->pScreen, &rgn_, FALSE, 0, 0); \
        RegionUninit(&rgn_);                                    \
    } while (0)

/* Width 0 is X's thin line, which still draws one pixel, so it counts as 1. */
static int
lineWidth(GCPtr pGC)
{
    return pGC->lineWidth ? pGC->lineWidth : 1;
}

/* Joins all spans into one box, from the leftmost start to the rightmost end and over every row
   touched. The points are used as they come, without adding the drawable's origin as the other
   operations do. Each span is one row high, hence y + 1 as the lower side. */
static void
xzelFillSpans(DrawablePtr pDraw, GCPtr pGC, int n, DDXPointPtr pts, int *widths, int sorted)
{
    BoxList l;
    int i;
    int64_t x1 = INT64_MAX, x2 = INT64_MIN, y1 = INT64_MAX, y2 = INT64_MIN;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, 1);
    for (i = 0; i < n; i++) {
        if (pts[i].x < x1) x1 = pts[i].x;
        if ((int64_t) pts[i].x + widths[i] > x2) x2 = (int64_t) pts[i].x + widths[i];
        if (pts[i].y < y1) y1 = pts[i].y;
        if ((int64_t) pts[i].y + 1 > y2) y2 = (int64_t) pts[i].y + 1;
    }
    if (n > 0)
        boxesAdd(&l, x1, y1, x2, y2);
    (*pGC->ops->FillSpans) (pDraw, pGC, n, pts, widths, sorted);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

static void
xzelSetSpans(DrawablePtr pDraw, GCPtr pGC, char *src, DDXPointPtr pts, int *widths, int n,
             int sorted)
{
    BoxList l;
    int i;
    int64_t x1 = INT64_MAX, x2 = INT64_MIN, y1 = INT64_MAX, y2 = INT64_MIN;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, 1);
    /* The same extents as in xzelFillSpans: SetSpans differs in taking its pixels from src, not in
       the area it covers. */
    for (i = 0; i < n; i++) {
        if (pts[i].x < x1) x1 = pts[i].x;
        if ((int64_t) pts[i].x + widths[i] > x2) x2 = (int64_t) pts[i].x + widths[i];
        if (pts[i].y < y1) y1 = pts[i].y;
        if ((int64_t) pts[i].y + 1 > y2) y2 = (int64_t) pts[i].y + 1;
    }
    if (n > 0)
        boxesAdd(&l, x1, y1, x2, y2);
    (*pGC->ops->SetSpans) (pDraw, pGC, src, pts, widths, n, sorted);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

static void
xzelPutImage(DrawablePtr pDraw, GCPtr pGC, int depth, int x, int y, int w, int h, int leftPad,
             int format, char *bits)
{
    BoxList l;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, 1);
    /* PutImage coordinates are relative to the drawable. The casts come before the additions, so
       the sums are made in 64 bits. */
    boxesAdd(&l, (int64_t) pDraw->x + x, (int64_t) pDraw->y + y, (int64_t) pDraw->x + x + w,
             (int64_t) pDraw->y + y + h);
    (*pGC->ops->PutImage) (pDraw, pGC, depth, x, y, w, h, leftPad, format, bits);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

/* Splits the destination in two: what comes from visible pixels of a window on the same screen is
   reported as copied, with its offset, and the rest as changed. Both regions are worked out before
   the call and reported after it. */
static RegionPtr
xzelCopyArea(DrawablePtr pSrc, DrawablePtr pDst, GCPtr pGC, int srcx, int srcy, int w, int h,
             int dstx, int dsty)
{
    RegionPtr ret;
    BoxList l;
    RegionRec dst, src, copied;
    int dx, dy;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDst);
    boxesInit(&l, pDst->pScreen, 1);
    boxesAdd(&l, (int64_t) pDst->x + dstx, (int64_t) pDst->y + dsty,
             (int64_t) pDst->x + dstx + w, (int64_t) pDst->y + dsty + h);
    boxesRegion(&l, pGC->pCompositeClip, &dst);
    RegionNull(&src);
    RegionNull(&copied);
    /* The offset from source to destination in screen coordinates. It moves the visible source
       region onto the destination and also goes into the report. */
    dx = pDst->x + dstx - pSrc->x - srcx;
    dy = pDst->y + dsty - pSrc->y - srcy;
    /* Pixels from a pixmap were not on the screen before, so such a copy stays entirely in dst and
       is reported as changed. */
    if (RegionNotEmpty(&dst) && pSrc->type == DRAWABLE_WINDOW &&
        pSrc->pScreen == pDst->pScreen) {
        BoxList sl;

        boxesInit(&sl, pSrc->pScreen, 1);
        boxesAdd(&sl, (int64_t) pSrc->x + srcx, (int64_t) pSrc->y + srcy,
                 (int64_t) pSrc->x + srcx + w, (int64_t) pSrc->y + srcy + h);
        RegionUninit(&src);
        /* The source's clipList leaves out what other windows cover, where the screen shows
           something other than the source. If nothing is visible, src stays empty and the whole
           destination counts as changed. */
        if (boxesRegion(&sl, &((WindowPtr) pSrc)->clipList, &src))
            RegionTranslate(&src, dx, dy);
        /* Example: source rows 300 to 400 are visible only down to 370, and the destination is
           rows 600 to 700, so dy is 300. The moved source is 600 to 670. That part is copied, and
           670 to 700 is left in dst as changed. The two never overlap. */
        RegionIntersect(&copied, &dst, &src);
        RegionSubtract(&dst, &dst, &src);
    }
    ret = (*pGC->ops->CopyArea) (pSrc, pDst, pGC, srcx, srcy, w, h, dstx, dsty);
    if (RegionNotEmpty(&copied))
        reportRegion(pDst->pScreen, &copied, TRUE, dx, dy);
    if (RegionNotEmpty(&dst))
        reportRegion(pDst->pScreen, &dst, FALSE, 0, 0);
    RegionUninit(&dst);
    RegionUninit(&src);
    RegionUninit(&copied);
    GC_OP_WRAP(pGC);
    return ret;
}

static RegionPtr
xzelCopyPlane(DrawablePtr pSrc, DrawablePtr pDst, GCPtr pGC, int srcx, int srcy, int w, int h,
              int dstx, int dsty, unsigned long plane)
{
    RegionPtr ret;
    BoxList l;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDst);
    boxesInit(&l, pDst->pScreen, 1);
    boxesAdd(&l, (int64_t) pDst->x + dstx, (int64_t) pDst->y + dsty,
             (int64_t) pDst->x + dstx + w, (int64_t) pDst->y + dsty + h);
    ret = (*pGC->ops->CopyPlane) (pSrc, pDst, pGC, srcx, srcy, w, h, dstx, dsty, plane);
    /* A plane copy expands one bit per pixel into the GC's foreground and background, so the
       result is not a moved piece of the screen and is reported as changed even when the source is
       a window. */
    OP_REPORT(pDst, &l);
    GC_OP_WRAP(pGC);
    return ret;
}

/* One bounding box for all points, however far apart they lie, because a box per point would cost
   more than it saves. */
static void
xzelPolyPoint(DrawablePtr pDraw, GCPtr pGC, int mode, int n, xPoint *pts)
{
    BoxList l;
    int i;
    int64_t x = 0, y = 0, x1 = INT64_MAX, y1 = INT64_MAX, x2 = INT64_MIN, y2 = INT64_MIN;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, 1);
    for (i = 0; i < n; i++) {
        /* In CoordModePrevious each point is relative to the one before, so the position is summed
           up. The first point is absolute in both modes. Points (10,10), (5,0), (5,0) end at x =
           20. */
        if (mode == CoordModePrevious && i > 0) {
            x += pts[i].x;
            y += pts[i].y;
        }
        else {
            x = pts[i].x;
            y = pts[i].y;
        }
        if (x < x1) x1 = x;
        if (y < y1) y1 = y;
        if (x > x2) x2 = x;
        if (y > y2) y2 = y;
    }
    /* With no points the extremes are still INT64_MAX and INT64_MIN, and adding the origin to them
       could overflow. The + 1 makes the last pixel's column and row part of the half-open box. */
    if (n > 0)
        boxesAdd(&l, pDraw->x + x1, pDraw->y + y1, pDraw->x + x2 + 1, pDraw->y + y2 + 1);
    (*pGC->ops->PolyPoint) (pDraw, pGC, mode, n, pts);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

/* A box per line between neighbouring points, or one bounding box for more than five lines. The
   boxes are computed before the call, as in the other operations, because a lower layer may turn
   relative points into absolute ones in place. */
static void
xzelPolylines(DrawablePtr pDraw, GCPtr pGC, int mode, int n, DDXPointPtr pts)
{
    BoxList l;
    int64_t lw = lineWidth(pGC);
    int64_t extra = pGC->joinStyle == JoinMiter ? 6 * lw : lw / 2;
    int64_t ox = pDraw->x, oy = pDraw->y;
    int i;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, n - 1);
    /* A single point has no pair for the loop below to work on, so it gets its own box, one line
       width to each side. */
    if (n == 1) {
        boxesAdd(&l, ox + pts[0].x - lw, oy + pts[0].y - lw, ox + pts[0].x + lw,
                 oy + pts[0].y + lw);
    }
    else if (n > 1) {
        int64_t px = pts[0].x, py = pts[0].y;

        for (i = 1; i < n; i++) {
            int64_t x = pts[i].x, y = pts[i].y;
            int64_t x1, y1, x2, y2;

            /* px and py already hold the previous end as an absolute position, so adding them once
               is enough. They move on to the new end at the bottom of the loop. */
            if (mode == CoordModePrevious) {
                x += px;
                y += py;
            }
            x1 = px < x ? px : x;
            x2 = px < x ? x : px;
            y1 = py < y ? py : y;
            y2 = py < y ? y : py;
            boxesAdd(&l, ox + x1 - extra, oy + y1 - extra, ox + x2 + extra + 1,
                     oy + y2 + extra + 1);
            px = x;
            py = y;
        }
    }
    (*pGC->ops->Polylines) (pDraw, pGC, mode, n, pts);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

static void
xzelPolySegment(DrawablePtr pDraw, GCPtr pGC, int n, xSegment *segs)
{
    BoxList l;
    int64_t extra = lineWidth(pGC) / 2;
    int64_t ox = pDraw->x, oy = pDraw->y;
    int i;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, n);
    for (i = 0; i < n; i++) {
        /* The ends may come in either order. They are sorted first, because boxesAdd drops a box
           whose right or lower side comes first. */
        int64_t x1 = segs[i].x1 < segs[i].x2 ? segs[i].x1 : segs[i].x2;
        int64_t x2 = segs[i].x1 < segs[i].x2 ? segs[i].x2 : segs[i].x1;
        int64_t y1 = segs[i].y1 < segs[i].y2 ? segs[i].y1 : segs[i].y2;
        int64_t y2 = segs[i].y1 < segs[i].y2 ? segs[i].y2 : segs[i].y1;

        boxesAdd(&l, ox + x1 - extra, oy + y1 - extra, ox + x2 + extra + 1,
                 oy + y2 + extra + 1);
    }
    (*pGC->ops->PolySegment) (pDraw, pGC, n, segs);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

static void
xzelPolyRectangle(DrawablePtr pDraw, GCPtr pGC, int n, xRectangle *rects)
{
    BoxList l;
    /* Half the line width, rounded down. With a width of 3, e is 1 and the top edge of a rectangle
       at (10,20), 100 wide, covers x 9 to 112 and y 19 to 22. */
    int64_t e = lineWidth(pGC) / 2;
    int64_t ox = pDraw->x, oy = pDraw->y;
    int i;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    /* Passes the number of rectangles although each adds four boxes; the limit in boxesInit allows
       for that. Reporting edges keeps the untouched inside of a large frame out of the change. */
    boxesInit(&l, pDraw->pScreen, n);
    for (i = 0; i < n; i++) {
        int64_t x = ox + rects[i].x, y = oy + rects[i].y;
        int64_t w = rects[i].width, h = rects[i].height;

        /* The four edges, each a band 1 + 2e wide. */
        boxesAdd(&l, x - e, y - e, x + w + e + 1, y + e + 1);
        boxesAdd(&l, x - e, y + h - e, x + w + e + 1, y + h + e + 1);
        boxesAdd(&l, x - e, y - e, x + e + 1, y + h + e + 1);
        boxesAdd(&l, x + w - e, y - e, x + w + e + 1, y + h + e + 1);
    }
    (*pGC->ops->PolyRectangle) (pDraw, pGC, n, rects);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

/* Shared by outlined and filled arcs. It takes the whole rectangle around each arc, whatever its
   angles, widened by the line width. For fills that is slightly more than is drawn, which only
   makes the report a little larger. */
static void
arcBoxes(BoxList *l, DrawablePtr pDraw, GCPtr pGC, int n, xArc *arcs)
{
    int64_t lw = lineWidth(pGC);
    int64_t e = lw / 2;
    int i;

    for (i = 0; i < n; i++) {
        int64_t x = (int64_t) pDraw->x + arcs[i].x - e;
        int64_t y = (int64_t) pDraw->y + arcs[i].y - e;

        boxesAdd(l, x, y, x + arcs[i].width + lw + 1, y + arcs[i].height + lw + 1);
    }
}

static void
xzelPolyArc(DrawablePtr pDraw, GCPtr pGC, int n, xArc *arcs)
{
    BoxList l;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, n);
    arcBoxes(&l, pDraw, pGC, n, arcs);
    (*pGC->ops->PolyArc) (pDraw, pGC, n, arcs);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

static void
xzelPolyFillArc(DrawablePtr pDraw, GCPtr pGC, int n, xArc *arcs)
{
    BoxList l;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, n);
    arcBoxes(&l, pDraw, pGC, n, arcs);
    (*pGC->ops->PolyFillArc) (pDraw, pGC, n, arcs);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

static void
xzelFillPolygon(DrawablePtr pDraw, GCPtr pGC, int shape, int mode, int n, DDXPointPtr pts)
{
    BoxList l;
    int i;
    int64_t x = 0, y = 0, x1 = INT64_MAX, y1 = INT64_MAX, x2 = INT64_MIN, y2 = INT64_MIN;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, 1);
    for (i = 0; i < n; i++) {
        /* The same summing of relative points as in xzelPolyPoint. The polygon is reported as the
           rectangle around its corners, since its inside can reach any part of that. */
        if (mode == CoordModePrevious && i > 0) {
            x += pts[i].x;
            y += pts[i].y;
        }
        else {
            x = pts[i].x;
            y = pts[i].y;
        }
        if (x < x1) x1 = x;
        if (y < y1) y1 = y;
        if (x > x2) x2 = x;
        if (y > y2) y2 = y;
    }
    if (n > 0)
        boxesAdd(&l, pDraw->x + x1, pDraw->y + y1, pDraw->x + x2 + 1, pDraw->y + y2 + 1);
    (*pGC->ops->FillPolygon) (pDraw, pGC, shape, mode, n, pts);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

static void
xzelPolyFillRect(DrawablePtr pDraw, GCPtr pGC, int n, xRectangle *rects)
{
    BoxList l;
    int i;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, n);
    for (i = 0; i < n; i++) {
        int64_t x = (int64_t) pDraw->x + rects[i].x, y = (int64_t) pDraw->y + rects[i].y;

        /* A filled rectangle ends at x + width, so no extra pixel is added as it is for outlines.
           A width or height of 0 gives an empty box, which boxesAdd drops. */
        boxesAdd(&l, x, y, x + rects[i].width, y + rects[i].height);
    }
    (*pGC->ops->PolyFillRect) (pDraw, pGC, n, rects);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

/* The text box of count glyphs at (x, y). */
static void
textBox(BoxList *l, DrawablePtr pDraw, GCPtr pGC, int x, int y, int64_t count)
{
    /* Estimates from the font's bounds instead of measuring each character, so the box may be
       larger than the text. Without a font or with no characters there is no box. */
    FontPtr font = pGC->font;
    int64_t ascent, descent, width, left = 0;

    if (!font || count <= 0)
        return;
    /* The larger of the font's ascent and the tallest glyph's: image text fills its background by
       the font's height, while single glyphs may rise above it. The descent is treated the same
       way. */
    ascent = FONTASCENT(font) > FONTMAXBOUNDS(font, ascent) ? FONTASCENT(font)
                                                              : FONTMAXBOUNDS(font, ascent);
    descent = FONTDESCENT(font) > FONTMAXBOUNDS(font, descent) ? FONTDESCENT(font)
                                                                 : FONTMAXBOUNDS(font, descent);
    width = FONTMAXBOUNDS(font, characterWidth);
    /* A slanted glyph may reach further right than its advance, so the larger value counts for
       each character. Only a negative left bearing moves the left side. Ten glyphs of width 8 at x
       = 100 with a bearing of -2 give 98 to 180. */
    if (FONTMAXBOUNDS(font, rightSideBearing) > width)
        width = FONTMAXBOUNDS(font, rightSideBearing);
    if (FONTMINBOUNDS(font, leftSideBearing) < 0)
        left = FONTMINBOUNDS(font, leftSideBearing);
    boxesAdd(l, (int64_t) pDraw->x + x + left, (int64_t) pDraw->y + y - ascent,
             (int64_t) pDraw->x + x + count * width, (int64_t) pDraw->y + y + descent);
}

static int
xzelPolyText8(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, char *chars)
{
    BoxList l;
    int ret;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, 1);
    textBox(&l, pDraw, pGC, x, y, count);
    /* The return value comes from the wrapped function and is passed through unchanged; the
       estimate in textBox never reaches the caller. */
    ret = (*pGC->ops->PolyText8) (pDraw, pGC, x, y, count, chars);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
    return ret;
}

static int
xzelPolyText16(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, unsigned short *chars)
{
    BoxList l;
    int ret;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, 1);
    textBox(&l, pDraw, pGC, x, y, count);
    ret = (*pGC->ops->PolyText16) (pDraw, pGC, x, y, count, chars);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
    return ret;
}

static void
xzelImageText8(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, char *chars)
{
    BoxList l;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, 1);
    textBox(&l, pDraw, pGC, x, y, count);
    (*pGC->ops->ImageText8) (pDraw, pGC, x, y, count, chars);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

static void
xzelImageText16(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, unsigned short *chars)
{
    BoxList l;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, 1);
    textBox(&l, pDraw, pGC, x, y, count);
    (*pGC->ops->ImageText16) (pDraw, pGC, x, y, count, chars);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

static void
xzelImageGlyphBlt(DrawablePtr pDraw, GCPtr pGC, int x, int y, unsigned int n,
                  CharInfoPtr *info, void *base)
{
    BoxList l;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, 1);
    /* n is unsigned, and the 64-bit count parameter of textBox takes it without it turning
       negative. */
    textBox(&l, pDraw, pGC, x, y, n);
    (*pGC->ops->ImageGlyphBlt) (pDraw, pGC, x, y, n, info, base);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

static void
xzelPolyGlyphBlt(DrawablePtr pDraw, GCPtr pGC, int x, int y, unsigned int n,
                 CharInfoPtr *info, void *base)
{
    BoxList l;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, 1);
    textBox(&l, pDraw, pGC, x, y, n);
    (*pGC->ops->PolyGlyphBlt) (pDraw, pGC, x, y, n, info, base);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

static void
xzelPushPixels(GCPtr pGC, PixmapPtr pBitmap, DrawablePtr pDraw, int w, int h, int x, int y)
{
    BoxList l;

    GC_OP_UNWRAP(pGC);
    SETTLE_FOR(pDraw);
    boxesInit(&l, pDraw->pScreen, 1);
    boxesAdd(&l, (int64_t) pDraw->x + x, (int64_t) pDraw->y + y, (int64_t) pDraw->x + x + w,
             (int64_t) pDraw->y + y + h);
    (*pGC->ops->PushPixels) (pGC, pBitmap, pDraw, w, h, x, y);
    OP_REPORT(pDraw, &l);
    GC_OP_WRAP(pGC);
}

/* Filled by position in the order of GCOps. Rectangles come before filled arcs there, unlike in
   the definitions above. */
static const GCOps xzelGCOps = {
    xzelFillSpans, xzelSetSpans, xzelPutImage, xzelCopyArea, xzelCopyPlane,
    xzelPolyPoint, xzelPolylines, xzelPolySegment, xzelPolyRectangle, xzelPolyArc,
    xzelFillPolygon, xzelPolyFillRect, xzelPolyFillArc, xzelPolyText8, xzelPolyText16,
    xzelImageText8, xzelImageText16, xzelImageGlyphBlt, xzelPolyGlyphBlt, xzelPushPixels,
};

/* --- Screen functions --- */

static Bool
xzelCreateGC(GCPtr pGC)
{
    ScreenPtr pScreen = pGC->pScreen;
    ScreenPriv *sp = screenPriv(pScreen);
    GCPriv *gp = gcPriv(pGC);
    Bool ret;

    pScreen->CreateGC = sp->CreateGC;
    ret = (*pScreen->CreateGC) (pGC);
    /* Only functions are wrapped at creation. The operations stay untracked until xzelValidateGC
       has seen which drawable the GC is used on. A GC that failed to be created is left alone. */
    if (ret) {
        gp->funcs = pGC->funcs;
        gp->ops = NULL;
        pGC->funcs = &xzelGCFuncs;
    }
    sp->CreateGC = pScreen->CreateGC;
    pScreen->CreateGC = xzelCreateGC;
    return ret;
}

static void
xzelPaintWindow(WindowPtr pWin, RegionPtr pRegion, int what)
{
    ScreenPtr pScreen = pWin->drawable.pScreen;
    ScreenPriv *sp = screenPriv(pScreen);
    RegionRec painted;

    XZEL_SETTLE(pScreen->myNum);
    /* The region is copied first, so the report does not depend on what the wrapped function does
       with pRegion. */
    RegionNull(&painted);
    RegionCopy(&painted, pRegion);
    pScreen->PaintWindow = sp->PaintWindow;
    (*pScreen->PaintWindow) (pWin, pRegion, what);
    sp->PaintWindow = pScreen->PaintWindow;
    pScreen->PaintWindow = xzelPaintWindow;
    reportRegion(pScreen, &painted, FALSE, 0, 0);
    RegionUninit(&painted);
}

static void
xzelCopyWindow(WindowPtr pWin, DDXPointRec ptOldOrg, RegionPtr pOldRegion)
{
    ScreenPtr pScreen = pWin->drawable.pScreen;
    ScreenPriv *sp = screenPriv(pScreen);
    RegionRec copied;
    /* New position minus old: a window moved from x 100 to 130 gives dx 30, the same direction as
       in xzelCopyArea. */
    int dx = pWin->drawable.x - ptOldOrg.x;
    int dy = pWin->drawable.y - ptOldOrg.y;

    /* Before the call: fb moves the old region in place. */
    RegionNull(&copied);
    RegionCopy(&copied, pOldRegion);
    RegionTranslate(&copied, dx, dy);
    /* pOldRegion is where the pixels were. After the shift, only the part the window still shows
       at its new place is really copied there; whatever becomes newly visible is painted
       separately. */
    RegionIntersect(&copied, &copied, &pWin->borderClip);

    XZEL_SETTLE(pScreen->myNum);
    pScreen->CopyWindow = sp->CopyWindow;
    (*pScreen->CopyWindow) (pWin, ptOldOrg, pOldRegion);
    sp->CopyWindow = pScreen->CopyWindow;
    pScreen->CopyWindow = xzelCopyWindow;
    reportRegion(pScreen, &copied, TRUE, dx, dy);
    RegionUninit(&copied);
}

static void
xzelClearToBackground(WindowPtr pWin, int x, int y, int w, int h, Bool exposures)
{
    ScreenPtr pScreen = pWin->drawable.pScreen;
    ScreenPriv *sp = screenPriv(pScreen);
    RegionRec cleared;
    BoxList l;
    int64_t x1 = (int64_t) pWin->drawable.x + x, y1 = (int64_t) pWin->drawable.y + y;
    /* In ClearArea a width or height of 0 means up to the window's right or lower edge. For a
       window at 100 that is 400 wide, x = 50 and w = 0 clear 150 to 500. */
    int64_t x2 = w ? x1 + w : (int64_t) pWin->drawable.x + pWin->drawable.width;
    int64_t y2 = h ? y1 + h : (int64_t) pWin->drawable.y + pWin->drawable.height;

    boxesInit(&l, pScreen, 1);
    boxesAdd(&l, x1, y1, x2, y2);
    /* Taken before the call, so it describes the clip in force when the clearing starts. */
    boxesRegion(&l, &pWin->clipList, &cleared);

    XZEL_SETTLE(pScreen->myNum);
    pScreen->ClearToBackground = sp->ClearToBackground;
    (*pScreen->ClearToBackground) (pWin, x, y, w, h, exposures);
    sp->ClearToBackground = pScreen->ClearToBackground;
    pScreen->ClearToBackground = xzelClearToBackground;
    /* With exposures the repaint arrives through PaintWindow. */
    if (!exposures)
        reportRegion(pScreen, &cleared, FALSE, 0, 0);
    RegionUninit(&cleared);
}

static void
xzelComposite(CARD8 op, PicturePtr pSrc, PicturePtr pMask, PicturePtr pDst, INT16 xSrc,
              INT16 ySrc, INT16 xMask, INT16 yMask, INT16 xDst, INT16 yDst, CARD16 width,
              CARD16 height)
{
    ScreenPtr pScreen = pDst->pDrawable->pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    ScreenPriv *sp = screenPriv(pScreen);
    RegionRec changed;
    /* Only a viewable window is reported. Drawing on a pixmap shows up later, when it is copied to
       a window. */
    Bool track = pDst->pDrawable->type == DRAWABLE_WINDOW &&
        ((WindowPtr) pDst->pDrawable)->viewable;

    RegionNull(&changed);
    if (track) {
        BoxList l;
        int64_t x = (int64_t) pDst->pDrawable->x + xDst;
        int64_t y = (int64_t) pDst->pDrawable->y + yDst;

        boxesInit(&l, pScreen, 1);
        boxesAdd(&l, x, y, x + width, y + height);
        /* boxesRegion initialises its output anew, so the region set up above is released first.
           The early RegionNull serves the untracked case, where the report and the final
           RegionUninit still need a valid empty region. */
        RegionUninit(&changed);
        boxesRegion(&l, pDst->pCompositeClip, &changed);
    }
    /* Done even when nothing is tracked: the picture may lie on the screen pixmap, whose memory is
       the frame buffer. */
    SETTLE_FOR(pDst->pDrawable);
    ps->Composite = sp->Composite;
    (*ps->Composite) (op, pSrc, pMask, pDst, xSrc, ySrc, xMask, yMask, xDst, yDst, width,
                      height);
    sp->Composite = ps->Composite;
    ps->Composite = xzelComposite;
    reportRegion(pScreen, &changed, FALSE, 0, 0);
    RegionUninit(&changed);
}

static void
xzelGlyphs(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc,
           INT16 ySrc, int nlist, GlyphListPtr lists, GlyphPtr *glyphs)
{
    ScreenPtr pScreen = pDst->pDrawable->pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    ScreenPriv *sp = screenPriv(pScreen);
    RegionRec changed;

    RegionNull(&changed);
    if (pDst->pDrawable->type == DRAWABLE_WINDOW && ((WindowPtr) pDst->pDrawable)->viewable) {
        /* The glyph extents, in 64 bits. */
        int64_t x = 0, y = 0;
        int64_t x1 = INT64_MAX, y1 = INT64_MAX, x2 = INT64_MIN, y2 = INT64_MIN;
        GlyphPtr *g = glyphs;
        BoxList l;
        int i, n;

        /* Each list moves the pen by its own offset, and each glyph then by its advance. The pen
           and g run on from one list to the next, since offsets are relative and the glyphs of all
           lists lie in one array. */
        for (i = 0; i < nlist; i++) {
            x += lists[i].xOff;
            y += lists[i].yOff;
            for (n = 0; n < lists[i].len; n++, g++) {
                /* info.x and info.y lead from the glyph's upper left corner to its origin, so they
                   are subtracted. With the pen at 50, info.x of 2 and a width of 8, the glyph
                   covers 48 to 56. */
                int64_t gx1 = x - (*g)->info.x, gy1 = y - (*g)->info.y;
                int64_t gx2 = gx1 + (*g)->info.width, gy2 = gy1 + (*g)->info.height;

                if (gx1 < x1) x1 = gx1;
                if (gy1 < y1) y1 = gy1;
                if (gx2 > x2) x2 = gx2;
                if (gy2 > y2) y2 = gy2;
                x += (*g)->info.xOff;
                y += (*g)->info.yOff;
            }
        }
        boxesInit(&l, pScreen, 1);
        /* False when there were no glyphs or all had no width. It also keeps the untouched INT64
           extremes out of the additions, which could overflow. */
        if (x2 > x1)
            boxesAdd(&l, pDst->pDrawable->x + x1, pDst->pDrawable->y + y1,
                     pDst->pDrawable->x + x2, pDst->pDrawable->y + y2);
        RegionUninit(&changed);
        boxesRegion(&l, pDst->pCompositeClip, &changed);
    }
    SETTLE_FOR(pDst->pDrawable);
    ps->Glyphs = sp->Glyphs;
    (*ps->Glyphs) (op, pSrc, pDst, maskFormat, xSrc, ySrc, nlist, lists, glyphs);
    sp->Glyphs = ps->Glyphs;
    ps->Glyphs = xzelGlyphs;
    reportRegion(pScreen, &changed, FALSE, 0, 0);
    RegionUninit(&changed);
}

/* fb draws trapezoids and triangles with pixman straight into the picture,
 * not through Composite: the destination's visible part counts as changed,
 * as the DAMAGE layer counts it. */
static void
reportShapes(PicturePtr pDst)
{
    if (pDst->pDrawable->type == DRAWABLE_WINDOW && ((WindowPtr) pDst->pDrawable)->viewable &&
        pDst->pCompositeClip)
        reportRegion(pDst->pDrawable->pScreen, pDst->pCompositeClip, FALSE, 0, 0);
}

/* Like the four shape wrappers below: wait for the comparison, run the previous function, then let
   reportShapes report the destination's clip. No extents are computed from the shapes, so many
   small ones cost no more than one. */
static void
xzelTrapezoids(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat,
               INT16 xSrc, INT16 ySrc, int ntrap, xTrapezoid *traps)
{
    ScreenPtr pScreen = pDst->pDrawable->pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    ScreenPriv *sp = screenPriv(pScreen);

    SETTLE_FOR(pDst->pDrawable);
    ps->Trapezoids = sp->Trapezoids;
    (*ps->Trapezoids) (op, pSrc, pDst, maskFormat, xSrc, ySrc, ntrap, traps);
    sp->Trapezoids = ps->Trapezoids;
    ps->Trapezoids = xzelTrapezoids;
    reportShapes(pDst);
}

static void
xzelTriangles(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat,
              INT16 xSrc, INT16 ySrc, int ntri, xTriangle *tris)
{
    ScreenPtr pScreen = pDst->pDrawable->pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    ScreenPriv *sp = screenPriv(pScreen);

    SETTLE_FOR(pDst->pDrawable);
    ps->Triangles = sp->Triangles;
    (*ps->Triangles) (op, pSrc, pDst, maskFormat, xSrc, ySrc, ntri, tris);
    sp->Triangles = ps->Triangles;
    ps->Triangles = xzelTriangles;
    reportShapes(pDst);
}

static void
xzelAddTraps(PicturePtr pPicture, INT16 xOff, INT16 yOff, int ntrap, xTrap *traps)
{
    ScreenPtr pScreen = pPicture->pDrawable->pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    ScreenPriv *sp = screenPriv(pScreen);

    SETTLE_FOR(pPicture->pDrawable);
    ps->AddTraps = sp->AddTraps;
    (*ps->AddTraps) (pPicture, xOff, yOff, ntrap, traps);
    sp->AddTraps = ps->AddTraps;
    ps->AddTraps = xzelAddTraps;
    reportShapes(pPicture);
}

/* Reached from the mi layer only, on masks as a rule; waits all the same. */
static void
xzelAddTriangles(PicturePtr pPicture, INT16 xOff, INT16 yOff, int ntri, xTriangle *tris)
{
    ScreenPtr pScreen = pPicture->pDrawable->pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    ScreenPriv *sp = screenPriv(pScreen);

    SETTLE_FOR(pPicture->pDrawable);
    ps->AddTriangles = sp->AddTriangles;
    (*ps->AddTriangles) (pPicture, xOff, yOff, ntri, tris);
    sp->AddTriangles = ps->AddTriangles;
    ps->AddTriangles = xzelAddTriangles;
    reportShapes(pPicture);
}

static void
xzelRasterizeTrapezoid(PicturePtr pPicture, xTrapezoid *trap, int xOff, int yOff)
{
    ScreenPtr pScreen = pPicture->pDrawable->pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    ScreenPriv *sp = screenPriv(pScreen);

    SETTLE_FOR(pPicture->pDrawable);
    ps->RasterizeTrapezoid = sp->RasterizeTrapezoid;
    (*ps->RasterizeTrapezoid) (pPicture, trap, xOff, yOff);
    sp->RasterizeTrapezoid = ps->RasterizeTrapezoid;
    ps->RasterizeTrapezoid = xzelRasterizeTrapezoid;
    reportShapes(pPicture);
}

/* Runs once per turn of the server's main loop, before it waits. Changes are ignored only around
   the wrapped handler, and the end of the turn is announced after the ignoring is lifted and the
   wrapper is back in place. */
static void
xzelBlockHandler(ScreenPtr pScreen, void *timeout)
{
    ScreenPriv *sp = screenPriv(pScreen);

    /* The screen's own block work (software cursor and the like) is not a
     * change of the desktop. */
    xzel_setIgnoreChanges(pScreen->myNum, 1);
    pScreen->BlockHandler = sp->BlockHandler;
    (*pScreen->BlockHandler) (pScreen, timeout);
    sp->BlockHandler = pScreen->BlockHandler;
    pScreen->BlockHandler = xzelBlockHandler;
    xzel_setIgnoreChanges(pScreen->myNum, 0);
    /* The turn's drawing is done, the screen's own work too. */
    xzel_dispatchEnded(pScreen->myNum);
}

static void
xzelInstallColormap(ColormapPtr cmap)
{
    ScreenPtr pScreen = cmap->pScreen;
    ScreenPriv *sp = screenPriv(pScreen);

    pScreen->InstallColormap = sp->InstallColormap;
    (*pScreen->InstallColormap) (cmap);
    sp->InstallColormap = pScreen->InstallColormap;
    pScreen->InstallColormap = xzelInstallColormap;
    /* Reported after the wrapped call, when the screen already uses the new colormap. */
    xzel_installColormap(pScreen->myNum, (uint32_t) cmap->mid);
}

static void
xzelStoreColors(ColormapPtr cmap, int n, xColorItem *items)
{
    ScreenPtr pScreen = cmap->pScreen;
    ScreenPriv *sp = screenPriv(pScreen);
    uint32_t local[64];
    /* Up to 64 entries use the stack. A zero or negative n does too, so the early return below has
       nothing to free. If the allocation fails, the colours are still stored and only the report
       is left out. */
    uint32_t *pixels = n <= 64 ? local : malloc(sizeof(uint32_t) * (size_t) n);
    int i;

    pScreen->StoreColors = sp->StoreColors;
    (*pScreen->StoreColors) (cmap, n, items);
    sp->StoreColors = pScreen->StoreColors;
    pScreen->StoreColors = xzelStoreColors;
    if (!pixels || n <= 0)
        return;
    for (i = 0; i < n; i++)
        pixels[i] = (uint32_t) items[i].pixel;
    xzel_storeColors(pScreen->myNum, (uint32_t) cmap->mid, pixels, n);
    if (pixels != local)
        free(pixels);
}

static Bool
xzelDisplayCursor(DeviceIntPtr dev, ScreenPtr pScreen, CursorPtr cursor)
{
    ScreenPriv *sp = screenPriv(pScreen);
    Bool ret;

    pScreen->DisplayCursor = sp->DisplayCursor;
    ret = (*pScreen->DisplayCursor) (dev, pScreen, cursor);
    sp->DisplayCursor = pScreen->DisplayCursor;
    pScreen->DisplayCursor = xzelDisplayCursor;
    /* A null cursor, which hides the pointer, is not passed on. c lives on the stack and its image
       pointers lead into the server's own cursor, so nothing here keeps them valid beyond the
       call. */
    if (cursor && cursor->bits) {
        xzel_cursor c;
        CursorBitsPtr b = cursor->bits;

        c.width = b->width;
        c.height = b->height;
        c.xhot = b->xhot;
        c.yhot = b->yhot;
        c.argb = b->argb;
        c.source = b->source;
        c.mask = b->mask;
        c.fore[0] = cursor->foreRed;
        c.fore[1] = cursor->foreGreen;
        c.fore[2] = cursor->foreBlue;
        c.back[0] = cursor->backRed;
        c.back[1] = cursor->backGreen;
        c.back[2] = cursor->backBlue;
        xzel_setCursor(pScreen->myNum, &c);
    }
    return ret;
}

static Bool
xzelRRSetConfig(ScreenPtr pScreen, Rotation rotation, int rate, RRScreenSizePtr size)
{
    rrScrPrivPtr rp = rrGetScrPriv(pScreen);
    ScreenPriv *sp = screenPriv(pScreen);
    Bool ret;

    /* The screen pixmap changes its size under a comparison's feet. */
    XZEL_SETTLE(pScreen->myNum);
    rp->rrSetConfig = sp->rrSetConfig;
    ret = (*rp->rrSetConfig) (pScreen, (Rotation) (rotation & 0xffff), rate, size);
    sp->rrSetConfig = rp->rrSetConfig;
    rp->rrSetConfig = xzelRRSetConfig;
    /* Announced whatever the wrapped function returned, so the receiver has to look up the current
       layout and cannot take the call as proof of a change. */
    xzel_screenLayoutChanged(pScreen->myNum);
    return ret;
}

/* Called by the DAMAGE layer with the region of one operation. Everything arrives here as changed:
   in this mode copies are not told apart. */
static void
xzelDamageReport(DamagePtr pDamage, RegionPtr pRegion, void *closure)
{
    ScreenPtr pScreen = closure;
    RegionRec copy;

    /* Reported before the operation draws. */
    XZEL_SETTLE(pScreen->myNum);
    RegionNull(&copy);
    /* Copied before DamageEmpty, so emptying the record cannot affect what is reported. Emptying
       it each time keeps the layer from gathering an ever larger region that nobody reads. */
    RegionCopy(&copy, pRegion);
    DamageEmpty(pDamage);
    reportRegion(pScreen, &copy, FALSE, 0, 0);
    RegionUninit(&copy);
}

static Bool
xzelCreateScreenResources(ScreenPtr pScreen)
{
    ScreenPriv *sp = screenPriv(pScreen);
    Bool ret = TRUE;

    /* Unlike the other wrappers this one is not put back: it runs once, and clearing
       wrappedResources tells xzelCloseScreen that there is nothing left to restore. */
    pScreen->CreateScreenResources = sp->CreateScreenResources;
    if (pScreen->CreateScreenResources)
        ret = (*pScreen->CreateScreenResources) (pScreen);
    sp->wrappedResources = FALSE;
    /* The screen pixmap exists only from this point on, so the damage record made in
       xzel_hooksInit is attached here. Drawing to windows on that pixmap is reported from now on. */
    if (ret && sp->damage) {
        PixmapPtr pix = pScreen->GetScreenPixmap(pScreen);

        if (pix)
            DamageRegister(&pix->drawable, sp->damage);
    }
    return ret;
}

/* Puts the previous functions back, releases the damage record and the private, then passes the
   call down. Layers that wrapped the screen later must already have unwrapped, because the
   pointers are overwritten without looking at their present values. */
static Bool
xzelCloseScreen(ScreenPtr pScreen)
{
    ScreenPriv *sp = screenPriv(pScreen);
    PictureScreenPtr ps = GetPictureScreenIfSet(pScreen);

    /* The frame buffer goes: nothing may read it meanwhile. */
    XZEL_SETTLE(pScreen->myNum);

    if (sp->wrappedGC) {
        pScreen->CreateGC = sp->CreateGC;
        pScreen->PaintWindow = sp->PaintWindow;
        pScreen->CopyWindow = sp->CopyWindow;
        pScreen->ClearToBackground = sp->ClearToBackground;
    }
    if (sp->wrappedRender && ps) {
        ps->Composite = sp->Composite;
        ps->Glyphs = sp->Glyphs;
        ps->Trapezoids = sp->Trapezoids;
        ps->Triangles = sp->Triangles;
        ps->AddTraps = sp->AddTraps;
        ps->AddTriangles = sp->AddTriangles;
        ps->RasterizeTrapezoid = sp->RasterizeTrapezoid;
    }
    /* The key is checked first because a private may only be looked up through a registered key,
       and RandR may not be in use. */
    if (sp->wrappedRandR && dixPrivateKeyRegistered(rrPrivKey) && rrGetScrPriv(pScreen))
        rrGetScrPriv(pScreen)->rrSetConfig = sp->rrSetConfig;
    if (sp->wrappedResources)
        pScreen->CreateScreenResources = sp->CreateScreenResources;
    pScreen->BlockHandler = sp->BlockHandler;
    pScreen->DisplayCursor = sp->DisplayCursor;
    pScreen->InstallColormap = sp->InstallColormap;
    pScreen->StoreColors = sp->StoreColors;
    if (sp->damage) {
        DamageDestroy(sp->damage);
        sp->damage = NULL;
    }
    /* Taken out of sp before sp is freed; the last line then calls it through the screen. */
    pScreen->CloseScreen = sp->CloseScreen;
    free(sp);
    dixSetPrivate(&pScreen->devPrivates, &screenKeyRec, NULL);
    return (*pScreen->CloseScreen) (pScreen);
}

/* Installs the tracking for one screen. RENDER and RandR have to be set up on it beforehand, since
   their functions are wrapped only if present now, and CreateScreenResources must still lie ahead
   for DAMAGE to be attached. */
Bool
xzel_hooksInit(ScreenPtr pScreen)
{
    ScreenPriv *sp;
    PictureScreenPtr ps;

    /* Runs for each screen, and registering a key that is already registered succeeds. Up to the
       calloc nothing on the screen has been changed, so the early returns have nothing to undo. */
    if (!dixRegisterPrivateKey(&screenKeyRec, PRIVATE_SCREEN, 0)) {
        ErrorF("zelHooksInit: AllocateScreenPrivateIndex failed\n");
        return FALSE;
    }
    if (!dixRegisterPrivateKey(&gcKeyRec, PRIVATE_GC, sizeof(GCPriv))) {
        ErrorF("zelHooksInit: DEV_PRIV_ALLOC_GC failed\n");
        return FALSE;
    }
    sp = calloc(1, sizeof(ScreenPriv));
    if (!sp) {
        ErrorF("zelHooksInit: out of memory\n");
        return FALSE;
    }
    dixSetPrivate(&pScreen->devPrivates, &screenKeyRec, sp);
    sp->CloseScreen = pScreen->CloseScreen;
    pScreen->CloseScreen = xzelCloseScreen;

    if (xzel_paramUseDamage() && DamageSetup(pScreen)) {
        sp->damage = DamageCreate(xzelDamageReport, NULL, DamageReportRawRegion, TRUE, pScreen,
                                  pScreen);
    }
    /* Tests the record and not the setting: if DAMAGE is switched off, cannot be set up or fails
       to create the record, tracking falls back to wrapping. Only one of the two is installed, so
       a change is not reported by both. */
    if (sp->damage) {
        sp->CreateScreenResources = pScreen->CreateScreenResources;
        pScreen->CreateScreenResources = xzelCreateScreenResources;
        sp->wrappedResources = TRUE;
    }
    else {
        sp->CreateGC = pScreen->CreateGC;
        pScreen->CreateGC = xzelCreateGC;
        sp->PaintWindow = pScreen->PaintWindow;
        pScreen->PaintWindow = xzelPaintWindow;
        sp->CopyWindow = pScreen->CopyWindow;
        pScreen->CopyWindow = xzelCopyWindow;
        sp->ClearToBackground = pScreen->ClearToBackground;
        pScreen->ClearToBackground = xzelClearToBackground;
        sp->wrappedGC = TRUE;
        ps = GetPictureScreenIfSet(pScreen);
        if (ps) {
            sp->Composite = ps->Composite;
            ps->Composite = xzelComposite;
            sp->Glyphs = ps->Glyphs;
            ps->Glyphs = xzelGlyphs;
            /* Only those the screen has: a null one stays null. */
#define WRAP_RENDER(name, fn)           \
            sp->name = ps->name;        \
            if (ps->name)               \
                ps->name = fn
            WRAP_RENDER(Trapezoids, xzelTrapezoids);
            WRAP_RENDER(Triangles, xzelTriangles);
            WRAP_RENDER(AddTraps, xzelAddTraps);
            WRAP_RENDER(AddTriangles, xzelAddTriangles);
            WRAP_RENDER(RasterizeTrapezoid, xzelRasterizeTrapezoid);
#undef WRAP_RENDER
            sp->wrappedRender = TRUE;
        }
    }

    /* These are wrapped in both modes, because DAMAGE reports drawing but not cursors, colormaps
       or the end of a turn. */
    sp->BlockHandler = pScreen->BlockHandler;
    pScreen->BlockHandler = xzelBlockHandler;
    sp->DisplayCursor = pScreen->DisplayCursor;
    pScreen->DisplayCursor = xzelDisplayCursor;
    sp->InstallColormap = pScreen->InstallColormap;
    pScreen->InstallColormap = xzelInstallColormap;
    sp->StoreColors = pScreen->StoreColors;
    pScreen->StoreColors = xzelStoreColors;
    if (dixPrivateKeyRegistered(rrPrivKey) && rrGetScrPriv(pScreen)) {
        rrScrPrivPtr rp = rrGetScrPriv(pScreen);

        sp->rrSetConfig = rp->rrSetConfig;
        rp->rrSetConfig = xzelRRSetConfig;
        sp->wrappedRandR = TRUE;
    }
    return TRUE;
}
