// The decoded data of a stream read straight from a file (a cross-reference
// stream, an object stream), through qpdf's filters, without a document
// around it. The decoded size is bounded, so that a small compressed stream
// cannot make the reader allocate without limit.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <string>

namespace hoststandin::pdf {

// `raw` decoded by `filter` and `decodeParms` (direct objects, as a stream's
// dictionary names them; null when absent). Throws std::runtime_error when a
// filter fails or the data would exceed `limit` bytes.
std::string decodedStreamData(const std::string& raw, QPDFObjectHandle filter, QPDFObjectHandle decodeParms,
                              std::size_t limit);

} // namespace hoststandin::pdf
