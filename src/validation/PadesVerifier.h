// The checks that the national signature standard adds to the CMS and time-stamp
// verification, for one signature: the policy list (LPA) and its own CMS
// signature, the signature policy (PA) named by the signature, the policy's
// common rules and the PDF entries that the policy makes mandatory. The driver
// calls, in this order, getAndCheckLpa, getPa, checkPa and verifyCommonRules;
// every failure is an exception (Exception with a catalogue text,
// DownloadException, or what CmsVerifier and CertificatesChain raise), so a
// sequence that runs to its end means that the signature meets its policy.
//
// Dates are compared as texts in the host's date form 5 ("YYYYMMDDHHMMSSZ"),
// byte by byte; the reference time is the document time-stamp's time when the
// document has a security store, else the local time.
#pragma once

#include "Asn1Holders.h"
#include "BinaryData.h"
#include "Digest.h"
#include "Oid.h"
#include "asn1/CmsContentInfo.h"
#include "asn1/X509Certificate.h"
#include "validation/Verifier.h"

#include <CMSAttrs.h>
#include <CertificateTrustTrees.h>
#include <LPA.h>
#include <SignPolExtensions.h>
#include <SignaturePolicy.h>
#include <SignedAttributes.h>
#include <UnsignedAttributes.h>

#include <string>
#include <vector>

class PadesVerifier : public Verifier {
public:
    PadesVerifier(const HostValidationParams& request, DssDict* dss);
    ~PadesVerifier();

    // Finds the policy list (the signature's VRI entry, else LPA_URL; never
    // downloaded for an archival-references signature), decodes it from the
    // very bytes whose signature is then verified, and checks it (checkLpa).
    bool getAndCheckLpa();
    // The list's nextUpdate against the reference time, then its signature
    // over lpaBytes.
    bool checkLpa(const BinaryData& lpaBytes);
    // The list's CMS signature, from the VRI entry or LPA_SIGNATURE_URL.
    bool getLpaSignature();
    // Verifies the list's signature as a detached signature over lpaBytes, by
    // a signer that LPA_SIGNER_SHA256 names.
    void verifyLpaSignature(const BinaryData& lpaBytes);

    // Finds the signature policy (VRI entry or the list's URI) and proves its
    // bytes against the digest that the list records for it.
    bool getPa();
    // Hash, validity period, list membership, identifier, revocation and date
    // of issue of the policy.
    bool checkPa();

    // Attribute rules, mandated PDF entries, trust trees of the signer and of
    // the time-stamp authority, and algorithm constraints.
    bool verifyCommonRules();

    // True when every mandated attribute type occurs in the attribute set; an
    // empty mandate always passes, an absent set fails a non-empty mandate.
    // attributes is null when the SignerInfo has no such set.
    static bool checkMandatedAttributes(const CMSAttrs_t& mandated, const SignedAttributes_t* attributes);
    static bool checkMandatedAttributes(const CMSAttrs_t& mandated, const UnsignedAttributes_t* attributes);

    // Tests one list of policy extensions (2.16.76.1.8.1 signature dictionary,
    // 2.16.76.1.8.2 DSS and VRI) against the signature; null: nothing to test.
    bool verifyMandatedEntries(const SignPolExtensions_t* extensions);

    // -1, 0 or 1: the two texts compared as zero-terminated strings of unsigned
    // bytes (a proper prefix sorts first).
    static int compareDateTexts(const std::string& a, const std::string& b);

    // The verdict of a validation-value entry with code c when k kinds of
    // validation data (CRLs, OCSP responses) are present; other codes keep the
    // current verdict.
    static bool validationValueVerdict(int code, int kinds, bool current);

    // The content of a PdfEntry value, read as one DER TLV (one-byte tag, short
    // or long length form) whose length lies within the octets; false when the
    // octets do not hold such a value.
    static bool pdfEntryContent(const OCTET_STRING_t& value, std::string& content);

private:
    // The document time-stamp's time when the document has a security store,
    // else (and when that time cannot be read) the local time; form 5.
    std::string referenceTime() const;

    // The certification path that the CMS verification proves for the signer
    // of the signature (signerProcedure) or of its time-stamp token: every
    // signature on it verified, its root a ROOT-store anchor.
    std::vector<asn1::X509Certificate> provedPath(bool signerProcedure);

    // Every signer certificate of the list's signature must be one whose
    // SHA-256 fingerprint config.properties lists under LPA_SIGNER_SHA256 (no
    // key: none is); otherwise an ERROR line naming it and CmsException
    // ("pades.lpa_signature.cms_error").
    void verifyLpaSigners();

    void verifyTrustTrees(const asn1::X509Certificate& subject, const CertificateTrustTrees_t& trustPoints,
                          const char* notTrustedKey, const char* policyKey, bool signerProcedure);
    void verifyCertificatePolicies(const CertificateTrustPoint_t& trustPoint, const char* policyKey,
                                   bool signerProcedure);
    void verifyAlgorithmConstraints(const AlgorithmConstraints_t& constraints);

    Seq<LPA_t> lpa;
    Seq<SignaturePolicy_t> pa;
    asn1::CmsContentInfo lpaSignature;
};

// Equality of object identifiers by their dotted texts.
bool operator==(const Oid& a, const Oid& b);

// The digest of data under the algorithm code of digest::create.
BinaryData digestOf(digest::Algorithm algorithm, const BinaryData& data);
