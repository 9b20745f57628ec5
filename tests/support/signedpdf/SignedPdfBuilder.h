// Signed test documents, written step by step by the host stand-in's signature
// writer and incremental appender: signatures and document time-stamps with
// values made by the test PKI, and a /DSS written from a description, or broken
// ones written from raw object bodies. Every step appends one incremental update
// to the file, so the earlier signatures stay valid.
//
//   signedpdf::SignedPdfBuilder pdf(folder.file("signed.pdf"));
//   pdf.sign();                                          // CMS by TestPki's signer
//   signedpdf::DssSpec dss;
//   dss.entries.push_back({signedpdf::vriKey(pdf.contents().at(0)), {intermediateDer}, {crlDer}});
//   pdf.addDss(dss);
//   pdf.timeStamp();                                     // token by TestPki's TSA
//
// Steps throw std::runtime_error with the stand-in's or OpenSSL's message.
#pragma once

#include "support/pki/TestPki.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace signedpdf {

struct SignatureSpec {
    enum class Kind { Signature, DocTimeStamp };
    Kind kind = Kind::Signature;
    std::string filter = "DAVA_PAdES";
    // Empty: "DAVA.PAdES" for a signature, "ETSI.RFC3161" for a document time-stamp.
    std::string subFilter;
    // /Name as a byte string; absent: no /Name.
    std::optional<std::string> name;
    // Bytes of room in /Contents.
    std::size_t reserved = 16000;
    // /Type of the dictionary; empty: "Sig" or "DocTimeStamp" by kind.
    std::string type;
    // The /Contents value from the bytes that /ByteRange covers. Empty: a detached
    // CMS by TestPki's signer (signature), or a token by TestPki's TSA over them
    // (document time-stamp).
    std::function<std::string(const std::string& covered)> value;
};

// One /VRI entry: the DER (or any bytes) of each stream under its keys.
struct VriSpec {
    VriSpec(std::string key = {}, std::vector<std::string> certs = {}, std::vector<std::string> crls = {})
        : key(std::move(key)), certs(std::move(certs)), crls(std::move(crls))
    {
    }

    std::string key;
    std::vector<std::string> certs;             // /Cert
    std::vector<std::string> crls;              // /CRL
    std::vector<std::string> ocsps;             // /OCSP
    std::vector<std::string> lpaArtifacts;      // /DAVA_LpaArtifact
    std::vector<std::string> lpaSignatures;     // /DAVA_LpaSignature
    std::vector<std::string> policyArtifacts;   // /DAVA_PolicyArtifact
};

struct DssSpec {
    std::vector<VriSpec> entries;               // none: no /VRI key
    // /VRI keys whose value is a stream holding these bytes: no dictionary.
    std::vector<std::pair<std::string, std::string>> streamEntries;
    bool withVri = true;                        // false: no /VRI even with entries
    std::vector<std::string> certs;             // /Certs
    std::vector<std::string> crls;              // /CRLs
    std::vector<std::string> ocsps;             // /OCSPs
    std::vector<std::string> lpaArtifacts;      // /DAVA_LpaArtifacts
    std::vector<std::string> lpaSignatures;     // /DAVA_LpaSignatures
    std::vector<std::string> policyArtifacts;   // /DAVA_PolicyArtifacts
    bool compress = false;                      // every stream /Filter /FlateDecode
};

class SignedPdfBuilder {
public:
    // Starts the file with a one-page document that has no form.
    explicit SignedPdfBuilder(std::string path);
    // Goes on with a file that exists (signed elsewhere, say): contents() and
    // covered() list only what this builder adds.
    static SignedPdfBuilder continuing(std::string path);

    // Appends a signature (or document time-stamp) in a new field.
    SignedPdfBuilder& sign(const SignatureSpec& spec = {});
    SignedPdfBuilder& timeStamp(std::function<std::string(const std::string&)> value = {});

    // Appends a /DSS built from the description (it replaces the catalog's /DSS).
    SignedPdfBuilder& addDss(const DssSpec& spec);

    // Appends raw objects and sets the catalog's /DSS, for stores that no writer
    // would make. Object k gets the body text bodies[k] (what stands between
    // "N 0 obj" and "endobj", streams included); "{k}" in a body or in
    // `catalogDss` stands for a reference to object k. `catalogDss` is the text of
    // the catalog's /DSS value.
    SignedPdfBuilder& addRawDss(const std::vector<std::string>& bodies, const std::string& catalogDss = "{0}");

    const std::string& path() const { return path_; }
    // The /Contents value of each signature written, zero padding included.
    const std::vector<std::string>& contents() const { return contents_; }
    // The bytes that each signature's /ByteRange covers.
    const std::vector<std::string>& covered() const { return covered_; }

private:
    struct Existing {};
    SignedPdfBuilder(std::string path, Existing) : path_(std::move(path)) {}

    std::string path_;
    std::vector<std::string> contents_;
    std::vector<std::string> covered_;
};

// The upper-case hexadecimal SHA-1 of the bytes: the /VRI key of a signed value.
std::string vriKey(const std::string& bytes);

// zlib (RFC 1950) compression of the bytes.
std::string deflateBytes(const std::string& bytes);

// An RFC 3161 token (the ContentInfo) over SHA-256(data) from a time-stamp
// authority, generated at `genTime` (seconds since 1970; absent: now),
// carrying the authority's certificate and then those of `chain`.
std::string timeStampToken(const std::string& data, const testpki::Identity& tsa,
                           std::optional<std::int64_t> genTime = std::nullopt,
                           const std::vector<const X509*>& chain = {});
// The same from TestPki's TSA.
std::string timeStampToken(const std::string& data, std::optional<std::int64_t> genTime = std::nullopt);
// The token with the last digit of its genTime's year changed in place, as a
// forger would edit it: its authority's signature no longer covers it.
std::string withRewrittenGenTime(const std::string& token);

// A token (or a CMS that carries one) whose TSTInfo genTime had the last digit
// of its seconds changed after its authority signed it.
std::string withGenTimeRewritten(std::string token);

// Makes a signature time-stamp token over a signature value.
using TokenMaker = std::function<std::string(const std::string& signatureValue)>;
// The CMS with one signature time-stamp token (id-aa-timeStampToken) per
// maker among the unsigned attributes of its first SignerInfo, each made over
// that SignerInfo's signature value.
std::string withTimeStampTokens(const std::string& cmsDer, const std::vector<TokenMaker>& makers);

// A time-stamp authority certificate issued by TestPki's intermediate whose
// validity ends at `notAfter` (seconds since 1970).
testpki::Identity tsaExpiringAt(std::int64_t notAfter);

// A time-stamp authority certificate issued by TestPki's intermediate, naming
// the test certificate policy, valid from one day ago until 2060: its notAfter
// is a GeneralizedTime (made once per process).
const testpki::Identity& tsaValidPast2049();

// Time-stamp authorities that no trust anchor vouches for, each naming the test
// certificate policy: a self-signed one with the name and serial number of
// TestPki's TSA, and one issued by a root that no store holds (made once per
// process).
const testpki::Identity& selfSignedTsa();
const testpki::Identity& tsaOutsideTheRootStore();

}  // namespace signedpdf
