// A small DER writer for the hand-built fixtures of the policy tests: each
// function answers the complete encoding (tag, definite length, content) of one
// value, so structures are written by nesting calls the way the ASN.1 reads:
//
//   DerWriter::sequence({DerWriter::oid("2.16.840.1.101.3.4.2.1")})   // AlgorithmIdentifier
//
// It knows nothing of the schema: the fixtures state every tag themselves, so
// a decoder that reads them checks the module's tagging instead of repeating
// it. Builds on derTlv, derInteger and derOid of the test PKI.
#pragma once

#include <string>
#include <vector>

namespace testpolicy {

class DerWriter {
public:
    // Any tag with the content as given.
    static std::string tlv(unsigned char tag, const std::string& content);

    static std::string sequence(const std::vector<std::string>& elements);
    static std::string set(const std::vector<std::string>& elements);  // elements sorted (X.690 11.6)
    static std::string boolean(bool value);
    static std::string integer(long value);
    static std::string enumerated(long value);
    static std::string null();
    static std::string oid(const std::string& dotted);
    static std::string octetString(const std::string& bytes);
    static std::string utf8String(const std::string& text);
    static std::string ia5String(const std::string& text);
    static std::string printableString(const std::string& text);
    static std::string generalizedTime(const std::string& text);  // "YYYYMMDDHHMMSSZ"

    // [n] EXPLICIT: a constructed context tag around the complete inner encoding.
    static std::string explicitTag(unsigned number, const std::string& inner);
    // [n] IMPLICIT: the inner value's tag replaced by the context tag (kept
    // constructed when the inner one is).
    static std::string implicitTag(unsigned number, const std::string& inner);

    // A Name (RDNSequence) of single-valued RDNs, each (attribute OID, UTF8String value).
    static std::string name(const std::vector<std::pair<std::string, std::string>>& rdns);
};

}  // namespace testpolicy
