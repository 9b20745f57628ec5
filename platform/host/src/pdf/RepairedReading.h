// What a repairing reader shows of a file, or of the part of it up to the end
// of one revision: qpdf with its cross-reference rebuilt from the objects it
// finds in the bytes (the last definition of a number wins, stream lengths are
// recovered), as poppler and qpdf read a file once anything in it does not
// read where its cross-reference says.
//
// Two readings are compared object by object, from the catalog of the first:
// what differs is what a signature over the first reading's bytes would have
// to account for. The readings parse the objects they compare and keep them
// (qpdf's own cache): they are meant for files that need repair, whose
// updates are then compared in full. The constructor throws std::exception
// when qpdf cannot read the bytes even by repair.
#pragma once

#include "pdf/SavedFile.h"
#include "pdf/XrefSection.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hoststandin::pdf {

class RepairedReading {
public:
    // The bytes of `file` up to `length`. `root` is the catalog when the bytes
    // hold no trailer of a table (a file of cross-reference streams), which
    // qpdf does not look for in the streams' dictionaries as other readers do.
    RepairedReading(const std::shared_ptr<const SavedFile>& file, std::uint64_t length, QPDFObjGen root);
    ~RepairedReading();
    RepairedReading(const RepairedReading&) = delete;
    RepairedReading& operator=(const RepairedReading&) = delete;

    // The catalog the rebuilt trailer names (0 0 when none).
    QPDFObjGen root();
    // The definition the rebuilt cross-reference takes for an object; none
    // when it has none.
    std::optional<XrefEntry> entry(QPDFObjGen object);
    // The object's text with its stream data as they lie in the file (by the
    // recovered length); "null" when the reading defines no such object.
    std::string body(QPDFObjGen object);
    // The numbers an object refers to.
    std::vector<QPDFObjGen> references(QPDFObjGen object);

private:
    std::unique_ptr<QPDF> pdf_;
    std::map<QPDFObjGen, QPDFXRefEntry> table_;  // the rebuilt cross-reference
};

// What `after` shows otherwise than `before`: every object reachable from
// before's catalog whose body differs, in the order the walk meets them.
std::vector<QPDFObjGen> differingObjects(RepairedReading& before, RepairedReading& after);

// What the strict reading of a signed revision and the updates after it
// made of each object number.
struct StrictReading {
    QPDFObjGen signedRoot, lastRoot;                   // the catalogs the trailers name
    std::function<const XrefEntry*(int)> signedEntry;  // the signed revision's entry, null when none
    std::function<const XrefEntry*(int)> lastEntry;    // the last revision's entry, null when none
    std::function<bool(int)> examined;                 // whether an update changed what the number resolves to
};

// The objects that a repairing reader shows changed after `signedEnd` where
// the strict reading cannot vouch for what it judged: objects reachable from
// the signed revision whose repaired readings before and after the updates
// differ, unless the updates changed the number's entry and both repaired
// readings take the very definitions that the strict ones took (then the
// strict classification of that change stands). Throws std::exception when a
// repairing reader cannot read the file.
std::vector<QPDFObjGen> unaccountedRepairs(const std::shared_ptr<const SavedFile>& file, std::uint64_t signedEnd,
                                           const StrictReading& strict);

// An object definition ("N G obj") found in some bytes.
struct Definition {
    std::uint64_t offset = 0;  // of N in the bytes
    int number = 0;
    int generation = 0;
};

// The definitions that a reader rebuilding a cross-reference finds in the
// bytes: "N G obj" after a blank, anywhere (stream data included).
std::vector<Definition> definitionsIn(const std::string& bytes);

} // namespace hoststandin::pdf
