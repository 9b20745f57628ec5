// The signature fields of a document's interactive form, in field order
// (depth first through /Kids, as the form lists them), and what makes one a
// signature: the same test for what verify lists and checks and for what may
// be added after a signature (LaterChanges.h).
//
// The tests take a `resolve` function that turns a reference into the value it
// names (and leaves other values as they are), and may be given a reference
// where they take an object, so that they apply both to a document that qpdf opened (where
// references resolve by themselves: `resolved` below) and to objects read from
// one revision of a file (ObjectResolver).
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <string>
#include <vector>

namespace hoststandin::pdf {

using Resolve = std::function<QPDFObjectHandle(QPDFObjectHandle)>;

// The value itself: references of a document that qpdf opened resolve when used.
QPDFObjectHandle resolved(QPDFObjectHandle value);

// Every terminal field whose type (/FT, possibly inherited) is /Sig.
std::vector<QPDFObjectHandle> allSignatureFields(QPDF& pdf);

// A signature (/Type /Sig) or document time-stamp (/Type /DocTimeStamp)
// dictionary with a /ByteRange array and a /Contents string.
bool isSignatureValue(QPDFObjectHandle value, const Resolve& resolve);

// A terminal field (no kid has a /T) whose type, inherited from the nearest
// /Parent that has one, is /Sig, and whose /V is a signature value.
bool isSignatureField(QPDFObjectHandle field, const Resolve& resolve);

// The signature fields whose /V is a signature value, in field order.
std::vector<QPDFObjectHandle> signedFields(QPDF& pdf);

// The widget annotations of a field (as they are given: the kids as its
// /Kids holds them, else `field` itself when it is its own widget). False when one of them, or the
// field, is not a /Widget annotation without /A and /AA (a field without
// kids that is no annotation has no widget and passes).
bool plainWidgetsOf(QPDFObjectHandle field, const Resolve& resolve, std::vector<QPDFObjectHandle>& widgets);

// Whether a widget draws anything: it has an area (a /Rect of non-zero width
// and height), is neither hidden nor unviewable (/F bits 2 and 6), and has a
// normal appearance (/AP /N).
bool drawsSomething(QPDFObjectHandle widget, const Resolve& resolve);

// The fully qualified name of a field ("parent.child").
std::string fieldName(QPDFObjectHandle field);

} // namespace hoststandin::pdf
