// The shape store: a CAD part read from a STEP, IGES or BREP file, its
// faces, wires and edges indexed.
#include "kernel.h"

#include "kelq/testing/GeomCore.h"

#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepTools.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Reader.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <STEPControl_Reader.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Wire.hxx>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kelq {

namespace {

// gSteps counts the calls of kernelStep since KelqGeomFailAt last reset it, and gFailAt is the
// call that throws. Zero disarms the failure, because the counter is raised before it is compared.
long long gSteps = 0, gFailAt = 0;

// The readers report through the kernel's messenger; the host keeps quiet
// and says what went wrong itself.
void silenceKernel() {
    static const bool done = [] {
        Message::DefaultMessenger()->ChangePrinters().Clear();
        return true;
    }();
    (void)done;
}

// Gives the extension in lower case without its dot: "a/Part.STP" gives "stp", while "v1.2/part"
// gives an empty string because its last dot lies before the slash.
std::string lowerExt(const std::string &path) {
    const size_t dot = path.find_last_of('.'), slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    for (char &c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// The readers take a file cut short for a smaller part: a STEP file must
// end its exchange structure, an IGES file end in its terminate record.
bool endsWhole(const std::string &path, bool step) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string tail(4096, '\0');
    long size = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // At most the last 4096 bytes are read: a file of 10000 bytes from offset 5904, one of 1000
    // bytes from 0.
    const long from = size > long(tail.size()) ? size - long(tail.size()) : 0;
    std::fseek(f, from, SEEK_SET);
    // Cutting the buffer to the bytes actually read keeps its zero filling out of the searches
    // below.
    tail.resize(std::fread(&tail[0], 1, tail.size(), f));
    std::fclose(f);
    if (step) return tail.find("END-ISO-10303-21") != std::string::npos;
    // The last non-blank record, 80 columns with the section letter in 73.
    size_t end = tail.find_last_not_of(" \r\n\t");
    if (end == std::string::npos) return false;
    const size_t start = tail.find_last_of('\n', end);
    // The record begins after the line break before it, or at the start of the tail when there is
    // none. Column 73 is index 72, hence the length test before the access below.
    const std::string rec = tail.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
    return rec.size() >= 73 && rec[72] == 'T';
}

}  // namespace

void kernelStep() {
    if (++gSteps == gFailAt) throw Standard_Failure("kernel failure injected by the test interface");
}

// Numbers the faces and edges of im.shape, lists the wires of each face and works out whether the
// shape is closed. MapShapes adds to the maps it is given, so they must be empty on entry, as they
// are in the fresh Impl that read passes. The maps count from 1, the vectors from 0.
int indexShape(ShapeStore::Impl &im, std::string *why) {
    return guarded("indexing the faces", why, [&]() -> int {
        TopExp::MapShapes(im.shape, TopAbs_FACE, im.faces);
        TopExp::MapShapes(im.shape, TopAbs_EDGE, im.edges);
        const int nf = im.faces.Extent();
        im.wires.assign(size_t(nf), {});
        im.wireIds.assign(size_t(nf), {});
        im.adaptors.clear();
        im.adaptors.resize(size_t(nf));
        std::vector<int> forward(size_t(im.edges.Extent()), 0), reversed(size_t(im.edges.Extent()), 0);
        for (int i = 0; i < nf; ++i) {
            const TopoDS_Face &f = im.face(i);
            std::vector<TopoDS_Wire> ws;
            // The outer wire goes first, so wire 0 is the outer boundary where the face has one.
            // The loop below then skips it with IsSame, which ignores orientation.
            const TopoDS_Wire outer = BRepTools::OuterWire(f);
            if (!outer.IsNull()) ws.push_back(outer);
            for (TopExp_Explorer ex(f, TopAbs_WIRE); ex.More(); ex.Next())
                if (outer.IsNull() || !ex.Current().IsSame(outer)) ws.push_back(TopoDS::Wire(ex.Current()));
            for (const TopoDS_Wire &w : ws) {
                std::vector<TopoDS_Edge> es;
                std::vector<int> ids;
                for (BRepTools_WireExplorer we(w, f); we.More(); we.Next()) {
                    es.push_back(we.Current());
                    // FindIndex gives 0 for an edge outside the map, which becomes the -1 tested
                    // below.
                    const int id = im.edges.FindIndex(we.Current()) - 1;
                    ids.push_back(id);
                    if (id >= 0 && !BRep_Tool::Degenerated(we.Current()))
                        ++(we.Current().Orientation() == TopAbs_REVERSED ? reversed : forward)[size_t(id)];
                }
                im.wires[size_t(i)].push_back(es);
                im.wireIds[size_t(i)].push_back(ids);
            }
        }
        // Closed means that each edge that is not degenerated is used exactly once forward and
        // once reversed. Take one face off a box and its four edges lose a use, so the shape is
        // open; an edge shared by three faces fails too. A seam edge occurs twice in its own face,
        // once each way, and passes.
        im.closed = true;
        for (int e = 0; e < im.edges.Extent(); ++e)
            if (!BRep_Tool::Degenerated(TopoDS::Edge(im.edges(e + 1))) && (forward[size_t(e)] != 1 || reversed[size_t(e)] != 1))
                im.closed = false;
        return 0;
    });
}

const TopoDS_Face &ShapeStore::Impl::face(int i) const { return TopoDS::Face(faces(i + 1)); }

// Builds the adaptor on the first request and keeps it for later ones. The index is not checked
// here, so the caller must pass one from 0 to nFaces() - 1.
BRepAdaptor_Surface &ShapeStore::Impl::adaptor(int i) {
    if (!adaptors[size_t(i)]) adaptors[size_t(i)] = std::make_unique<BRepAdaptor_Surface>(face(i), Standard_True);
    return *adaptors[size_t(i)];
}

ShapeStore::ShapeStore() : impl_(new Impl) {}
ShapeStore::~ShapeStore() { delete impl_; }

// Replaces the store's contents. The old Impl is deleted first, so references into it are invalid
// afterwards even when reading fails, and a failure leaves an empty store. The lambda fail deletes
// the Impl that im refers to, so im must not be used after it.
int ShapeStore::read(const std::string &path, const ReadOptions &opt, std::string *msg) {
    delete impl_;
    impl_ = new Impl;
    Impl &im = *impl_;
    auto fail = [&](int st, const std::string &why) {
        if (msg) *msg = path + ": " + why;
        delete impl_;
        impl_ = new Impl;
        return st;
    };
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) return fail(GEOM_ERR_FILE, "cannot be opened (no such file)");
    // This comes before fopen, which would block on a named pipe that has no writer.
    if (!S_ISREG(sb.st_mode)) return fail(GEOM_ERR_FILE, "is not a regular file");
    if (FILE *f = std::fopen(path.c_str(), "rb")) std::fclose(f);
    else return fail(GEOM_ERR_FILE, "cannot be opened for reading");
    if (sb.st_size == 0) return fail(GEOM_ERR_FORMAT, "is empty");
    const std::string ext = lowerExt(path);
    const bool step = ext == "step" || ext == "stp", iges = ext == "iges" || ext == "igs",
               brep = ext == "brep" || ext == "brp";
    if (!step && !iges && !brep) return fail(GEOM_ERR_FORMAT, "is not a STEP, IGES or BREP file (by its extension)");
    if ((step || iges) && !endsWhole(path, step))
        return fail(GEOM_ERR_FORMAT, std::string("is not a whole ") + (step ? "STEP" : "IGES") +
                                         " file (truncated, or no such file at all)");
    silenceKernel();
    std::string why;
    const char *kind = step ? "STEP" : iges ? "IGES" : "BREP";
    int st = guarded(std::string("reading the ") + kind + " file", &why, [&]() -> int {
        if (step) {
            STEPControl_Reader r;
            if (r.ReadFile(path.c_str()) != IFSelect_RetDone) return GEOM_ERR_FORMAT;
            if (r.TransferRoots() <= 0) return GEOM_ERR_FORMAT;
            im.shape = r.OneShape();
        } else if (iges) {
            IGESControl_Reader r;
            if (r.ReadFile(path.c_str()) != IFSelect_RetDone) return GEOM_ERR_FORMAT;
            if (r.TransferRoots() <= 0) return GEOM_ERR_FORMAT;
            im.shape = r.OneShape();
        } else {
            BRep_Builder b;
            if (!BRepTools::Read(im.shape, path.c_str(), b)) return GEOM_ERR_FORMAT;
        }
        return 0;
    });
    if (st == GEOM_ERR_FORMAT) return fail(st, std::string("is not a readable ") + kind + " file (or it is truncated)");
    if (st) return fail(st, why);
    if (im.shape.IsNull()) return fail(GEOM_ERR_FORMAT, std::string("holds no shape (") + kind + ")");
    // Sewing can replace faces and edges, so it must come before indexing. Without it, faces that
    // each bring their own copy of a common edge do not share it, and the shape counts as open.
    if (opt.sew) {
        st = guarded("sewing the faces", &why, [&]() -> int {
            BRepBuilderAPI_Sewing sew(opt.sewTolerance);
            sew.Add(im.shape);
            sew.Perform();
            const TopoDS_Shape sewn = sew.SewedShape();
            if (!sewn.IsNull()) im.shape = sewn;
            return 0;
        });
        if (st) return fail(st, why);
    }
    st = indexShape(im, &why);
    if (st) return fail(st, why);
    // A file that holds only curves gets this far: it has a shape, but its face map is empty.
    if (im.faces.Extent() == 0) return fail(GEOM_ERR_FORMAT, std::string("holds no faces (") + kind + ")");
    im.path = path;
    return 0;
}

int ShapeStore::nFaces() const { return impl_->faces.Extent(); }
int ShapeStore::nEdges() const { return impl_->edges.Extent(); }

int ShapeStore::nWires(int face) const {
    if (face < 0 || face >= nFaces()) return 0;
    return int(impl_->wires[size_t(face)].size());
}

int ShapeStore::nWireEdges(int face, int wire) const {
    if (wire < 0 || wire >= nWires(face)) return 0;
    return int(impl_->wires[size_t(face)][size_t(wire)].size());
}

// The bounds are checked down the chain: a bad face gives no wires and a bad wire no edges, so k
// fails in both cases and the answer is -1.
int ShapeStore::wireEdge(int face, int wire, int k) const {
    if (k < 0 || k >= nWireEdges(face, wire)) return -1;
    return impl_->wireIds[size_t(face)][size_t(wire)][size_t(k)];
}

bool ShapeStore::closed() const { return impl_->closed; }

bool ShapeStore::faceReversed(int face) const {
    return face >= 0 && face < nFaces() && impl_->face(face).Orientation() == TopAbs_REVERSED;
}

}  // namespace kelq

// Restarts the count and arms call n: with 3, the third kernelStep from here throws and later ones
// pass, as the counter has moved beyond it. Zero or a negative n only restarts the count.
extern "C" void KelqGeomFailAt(long long n) {
    kelq::gSteps = 0;
    kelq::gFailAt = n > 0 ? n : 0;
}

// A run with the failure disarmed gives the number of steps, and so the range of n worth arming.
extern "C" long long KelqGeomSteps(void) { return kelq::gSteps; }
