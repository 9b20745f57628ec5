// The signing side of the engine: holds the certificate that the user chose
// for one signing and answers the host's signature-value requests, for a
// detached CAdES signature under the PAdES profile and for a document
// time-stamp. Before a document time-stamp on a document whose last signature
// follows the complete- or archival-references policy, it assembles the
// Document Security Store (one VRI entry per signed object, with its chain and
// CRLs and, for archival references, the policy artefacts).
//
// The host asks for every value twice: first only for its size (always
// SIGNATURE_SIZE bytes), then for the value. Before the value is made, text of
// the saved file's last revision is rewritten in place; earlier revisions are
// signed data and never change.
//
// Every failure leaves as an exception (the system's Exception family, or what
// the layers below raise); no value is written into the request then.
#pragma once

#include "BinaryData.h"
#include "Host.h"
#include "engine/SignatureKind.h"
#include "validation/DssDict.h"
#include "validation/PolicyHandler.h"
#include "validation/SignatureOptions.h"
#include "validation/VriDict.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DSEngineSigner : public PolicyHandler {
public:
    // The size answer of every signature and document time-stamp.
    static constexpr std::uint32_t SIGNATURE_SIZE = 16000;
    // Built-in default of TSP_PROVIDER: the default time-stamp authority, over
    // the TCP transport. A reserved name (RFC 2606), as the policy repository's
    // default: an installation that was never configured sends its signed
    // request to no one, and the note before the signing says which server it
    // tried.
    static const char* const kDefaultTspProvider;
    // The ERROR line of an archival store refused because the document's last
    // signature has no signature time-stamp token (UTF-8).
    static const char* const kLastSignatureWithoutToken;

    // Copies the signer's certificate (with its store context).
    explicit DSEngineSigner(const asn1::X509Certificate& certificate);
    ~DSEngineSigner();

    // Answers a request of kind SignatureKind::EtsiCades: the size, or (after
    // rewriting the last "ETSI.CAdES.detached" into "DAVA.PAdES" and nine
    // blanks) the DER CMS signature over the request's data, with a signature
    // time-stamp when options.withTimeStamp is set. The time-stamp authority is
    // the host's default server, else TSP_PROVIDER.
    void sigGetSigValueEtsiCades(HostSigValueParams& request, SignatureOptions options);
    // The same for the engine's current signer, which may be null: a null
    // signer raises Exception ("certificate.not_selected") for the value call.
    static void sigGetSigValueEtsiCades(HostSigValueParams& request, SignatureOptions options,
                                        DSEngineSigner* signer);

    // Answers a request of kind SignatureKind::DocTimestamp: the size, or
    // (after rewriting the last two "DAVA_PAdES#20" into "Adobe.PPKLite") the
    // RFC 3161 token over the request's data from the host's default
    // time-stamp server (NotFoundTSPProvider when there is none). An HTTP
    // server needs no signer; a "socket://" server signs its request with the
    // signer's key, and without one the value call raises Exception
    // ("certificate.not_selected").
    static void sigGetSigValueDocTimestamp(HostSigValueParams& request, DSEngineSigner* signer = nullptr);

    // Rewrites, in the active document's saved file, the last occurrence of
    // `sought` within the file's last revision (the bytes after the previous
    // revision's %%EOF) with `replacement`, padded with blanks to the sought
    // length. Absent: ERROR "Campo não encontrado " and the text, nothing
    // written. A replacement longer than the sought text, an unreadable file
    // or a failed write raise Exception.
    static void overwriteDocumentBytes(const char* sought, const char* replacement);

    // The /Contents strings of the document's signature fields, in the order
    // of the form's field list (document time-stamps included).
    static std::vector<BinaryData> getDigSigContents(HostPdfDoc document);
    // The signature contents, document time-stamps passed over, each checked
    // to be a CMS SignedData (InvalidCmsException otherwise) and, with
    // time-stamps, followed by the DER of its signature time-stamp token when
    // it has one (INFO "atributo não encontrado" when it has none).
    static std::vector<BinaryData> getSignatures(HostPdfDoc document, bool withTimeStamps);
    // The last signature that is not a document time-stamp, under "cms", and
    // its signature time-stamp token under "tst". An earlier signature without
    // a token is passed over (INFO "atributo não encontrado"); a last one
    // without a token logs ERROR kLastSignatureWithoutToken and raises
    // InvalidCmsException, as does an undecodable value; no signature gives an
    // empty map.
    static std::map<std::string, BinaryData> getSignaturesAsMap(HostPdfDoc document);
    // The last signature's /Contents, document time-stamps passed over; a
    // document without one raises InvalidPolicyToSignException.
    static BinaryData getLastSignature(HostPdfDoc document);

    // The VRI entry of the value under `key` ("cms" or "tst"): its chain
    // without the signer, the CMS's CRLs and those of every certificate of the
    // chain, the upper-case SHA-1 of the value as key, and for "cms" the
    // policy list, its signature and the AD-RA policy.
    static VriDict acquireArchiveVri(const std::map<std::string, BinaryData>& signatures, const std::string& key);
    // The store for archival references: the last signature's and its token's
    // entries, with artefacts. Its downloads together take at most
    // Net::TOTAL_DOWNLOAD_DEADLINE (a Net::DownloadBudget), as do those of
    // the store for complete references.
    static DssDict assemblyDssArchive(HostPdfDoc document);
    // The store for complete references: one entry per signature and per
    // signature time-stamp token, in document order, without artefacts.
    static DssDict assemblyDssRevoked(HostPdfDoc document);

    // The size call's preparation of a document time-stamp: classifies the
    // last signature (PolicyHandler::getPolicyType), assembles the store for
    // "ADRC" or "ADRA" and writes it into the document's objects. Another
    // policy, or no signature, raises InvalidPolicyToSignException before
    // anything is written.
    static void writeSecurityStore(HostPdfDoc document);
};

// The signing-failure alert "Não foi possível realizar a assinatura", followed
// by ": " and the detail when there is one, titled "Erro". Never throws.
void showSignatureFailure(std::string detail);
