// Files whose cost to verify is bounded by their bytes, not by what their
// sections declare: each is a small signed file followed by updates that
// anyone can append, built from the signed file's bytes in memory.
//
// The signed file must end with a cross-reference table whose trailer names
// /Root 1 0 R, and define its catalog (object 1) and its first page (object 3)
// in the file, not in an object stream. Builders throw std::runtime_error when
// it does not.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// An update whose cross-reference stream (/W [0 1 0]) holds `entries` entries
// of one byte each (every number "in the file" at offset 0), compressed.
std::string withOneByteEntries(std::string bytes, std::size_t entries);

// An update whose cross-reference stream declares `entries` entries "in the
// file", all at the offset of the signed catalog, compressed.
std::string withEntriesInTheFile(std::string bytes, std::size_t entries);

// An update with a security store whose /Certs names one certificate stream
// (holding `certificate`) `mentions` times.
std::string withStoreNamingOneCertificate(std::string bytes, const std::string& certificate, std::size_t mentions);

// `updates` updates that each give the catalog a new security store of one
// certificate.
std::string withStoreUpdates(std::string bytes, const std::string& certificate, std::size_t updates);

// `signatures` updates that each add a signature field on the first page,
// whose value (of filter /Bench.None, which no handler answers for) covers
// the file up to the end of its own update.
std::string withSignatureUpdates(std::string bytes, std::size_t signatures);

} // namespace bench
