// The signature fields of a document's interactive form, in field order
// (depth first through /Kids, as the form lists them).
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

namespace hoststandin::pdf {

// Every terminal field whose type (/FT, possibly inherited) is /Sig.
std::vector<QPDFObjectHandle> allSignatureFields(QPDF& pdf);

// The signature fields whose /V is a signature (/Type /Sig) or document
// time-stamp (/Type /DocTimeStamp) dictionary.
std::vector<QPDFObjectHandle> signedFields(QPDF& pdf);

// The fully qualified name of a field ("parent.child").
std::string fieldName(QPDFObjectHandle field);

} // namespace hoststandin::pdf
