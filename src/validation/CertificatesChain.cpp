/*
 * Gathers the certificates of one signer's chain from several sources and answers questions about
 * the issuer path that starts at the signer. Each query rebuilds a subject index over the current
 * set and walks from the signer to issuers whose key verifies the current certificate, so answers
 * reflect the set at call time. build() runs the source steps in order and checks completeness
 * after each one. On failure it first looks at what the local stores answered, to report a
 * certificate that cannot be completed. CertificateManager::completeChain, a friend, repeatedly
 * searches the stores for the issuer name at the walk's end and records the answers in
 * fromLocalStores.
 */
#include "validation/CertificatesChain.h"

#include "Logger.h"
#include "Messages.h"
#include "Oid.h"
#include "PadesException.h"
#include "utils/Net.h"
#include "validation/VriDict.h"

#include <AuthorityInfoAccessSyntax.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <unordered_set>

namespace {

// id-ad-caIssuers (RFC 5280 4.2.2.1).
const Oid OID_AD_CA_ISSUERS("1.3.6.1.5.5.7.48.2");

// Deleter so that the PKCS #7 parsed from a PEM download is freed on every return path of
// addFromAiaDownload.
struct Pkcs7Free {
    void operator()(PKCS7* p) const noexcept { PKCS7_free(p); }
};
using Pkcs7Handle = std::unique_ptr<PKCS7, Pkcs7Free>;

// A plain function, because NameHandle's deleter is a function pointer of type void(*)(X509_NAME*)
// and cannot hold a lambda with captures or a functor.
void freeName(X509_NAME* name)
{
    X509_NAME_free(name);
}

// RFC 5280 6.1.3 (a)(1): `issuer` issued `subject` when its name and key
// identifiers fit and its key verifies the subject's signature.
bool issued(const asn1::X509Certificate& issuer, const asn1::X509Certificate& subject)
{
    X509* issuerCertificate = issuer.getAsOpenssl();
    X509* subjectCertificate = subject.getAsOpenssl();
    // A null key makes the conjunction below false before the library is called with a null
    // issuer.
    EVP_PKEY* key = issuerCertificate == nullptr ? nullptr : X509_get0_pubkey(issuerCertificate);
    const bool verified = key != nullptr && subjectCertificate != nullptr &&
                          X509_check_issued(issuerCertificate, subjectCertificate) == X509_V_OK &&
                          X509_verify(subjectCertificate, key) == 1;
    // Both checks can leave records on the library's error queue even when they only answer no.
    // Clearing them keeps them from being read later as the cause of an unrelated verification
    // failure.
    ERR_clear_error();
    return verified;
}

// A null name throws just as a failed copy does, so the caller always gets an owned, non-null
// name.
CertificatesChain::NameHandle duplicateName(const X509_NAME* name)
{
    CertificatesChain::NameHandle copy(name == nullptr ? nullptr : X509_NAME_dup(name), freeName);
    if (!copy) {
        ERR_clear_error();
        throw std::runtime_error("Cannot copy the issuer name");
    }
    return copy;
}

bool startsWithHttp(const std::string& text)
{
    static const std::string scheme = "http://";
    if (text.size() < scheme.size())
        return false;
    return std::equal(scheme.begin(), scheme.end(), text.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

// The location of the first caIssuers description that names an http URI:
// certificates commonly list OCSP first, and LDAP, file or directory names
// cannot be fetched here. Empty when there is none.
std::string caIssuersUrl(const AuthorityInfoAccessSyntax_t& aia)
{
    // Descriptions are tried in list order, and the first usable http URI wins even if a later one
    // would also serve.
    for (int i = 0; i < aia.list.count; ++i) {
        const AccessDescription_t* description = aia.list.array[i];
        if (description == nullptr || Oid(&description->accessMethod).str() != OID_AD_CA_ISSUERS.str())
            continue;
        const GeneralName_t& location = description->accessLocation;
        if (location.present != GeneralName_PR_uniformResourceIdentifier)
            continue;
        const IA5String_t& uri = location.choice.uniformResourceIdentifier;
        // A null or non-positive size is skipped rather than used as a string length.
        if (uri.buf == nullptr || uri.size <= 0)
            continue;
        std::string text(reinterpret_cast<const char*>(uri.buf), static_cast<std::size_t>(uri.size));
        if (startsWithHttp(text))
            return text;
    }
    return std::string();
}

}  // namespace

CertificatesChain::CertificatesChain() = default;

// Two certificates are equivalent only when neither orders before the other by serial and issuer
// and their encodings are equal. So a set insert drops exact duplicates but keeps look-alikes.
bool CertificatesChain::DistinctCertificates::operator()(const asn1::X509Certificate& a,
                                                       const asn1::X509Certificate& b) const
{
    if (a < b)
        return true;
    if (b < a)
        return false;
    return a.getEncoded() < b.getEncoded();
}

// The range is re-sorted under DistinctCertificates, so distinct encodings that share a serial
// number and issuer name survive here.
CertificatesChain::CertificatesChain(const std::set<asn1::X509Certificate>& certificates, bool build)
    : certificates(certificates.begin(), certificates.end())
{
    if (build)
        this->build();
}

CertificatesChain::CertificatesChain(const asn1::X509Certificate& signer, bool build)
{
    setSigner(signer);
    if (build)
        this->build();
}

CertificatesChain::~CertificatesChain() = default;

// The signer joins the set as well, because walkFrom only starts from a certificate found in the
// subject index.
void CertificatesChain::setSigner(const asn1::X509Certificate& certificate)
{
    if (certificate.isEmpty()) {
        LOG_WARNING("Houve tentativa de inserir um certificado de assinador vazio na cadeia");
        return;
    }
    signer = certificate;
    addCertificate(certificate);
}

void CertificatesChain::setCms(const asn1::CmsContentInfo& content)
{
    if (content.isEmpty())
        throw NotFoundCertificateException("Houve a tentativa de atribuir um certificate de assinador vazio");
    cms = content;
}

void CertificatesChain::setVri(VriDict* entry)
{
    if (entry == nullptr)
        throw NotFoundCertificateException("Houve a tentativa de atribuir um VRI de assinador vazio");
    vri = entry;
}

// Only stored here; the certificates enter the set when the "DSS" step runs.
void CertificatesChain::setSecurityStoreCertificates(const std::vector<asn1::X509Certificate>& stored)
{
    securityStore = stored;
}

void CertificatesChain::addCertificate(const asn1::X509Certificate& certificate)
{
    if (certificate.isEmpty()) {
        LOG_WARNING("Houve tentativa de inserir um certificado vazio na cadeia");
        return;
    }
    // Insertion is ignored when an equivalent certificate (same serial, issuer and encoding) is
    // already present.
    certificates.insert(certificate);
}

void CertificatesChain::addCertificates(const std::set<asn1::X509Certificate>& added)
{
    if (added.empty()) {
        LOG_WARNING("Houve tentativa de inserir uma lista de certificados vazio na cadeia");
        return;
    }
    for (const asn1::X509Certificate& certificate : added) {
        if (!certificate.isEmpty())
            certificates.insert(certificate);
    }
}

std::set<asn1::X509Certificate> CertificatesChain::getCertificates() const
{
    // The range insert into a default-ordered set keeps the first of each equivalent group. That
    // is the one with the smaller encoding under DistinctCertificates.
    return std::set<asn1::X509Certificate>(certificates.begin(), certificates.end());
}

std::vector<asn1::X509Certificate> CertificatesChain::getCertificatesPathFirst() const
{
    std::vector<asn1::X509Certificate> ordered;
    // Pointers from walkFrom point into `certificates`, whose elements are stable, so identity by
    // address tells path members apart exactly.
    std::unordered_set<const asn1::X509Certificate*> onPath;
    if (!signer.isEmpty()) {
        // An unindexed signer gives an empty path, and then every certificate follows in set
        // order.
        for (const asn1::X509Certificate* certificate : walkFrom(signer).path) {
            ordered.push_back(*certificate);
            onPath.insert(certificate);
        }
    }
    for (const asn1::X509Certificate& certificate : certificates) {
        if (onPath.count(&certificate) == 0)
            ordered.push_back(certificate);
    }
    return ordered;
}

asn1::X509Certificate CertificatesChain::getSigner()
{
    // A set CMS overrides any signer given before, on every call.
    if (!cms.isEmpty())
        signer = cms.getSignerCertificate();
    if (signer.isEmpty())
        throw NotFoundCertificateException("Não há informações suficientes para obter o certificado do assinador");
    return signer;
}

asn1::X509Certificate CertificatesChain::getRoot()
{
    // root is set only by build(). Otherwise each call walks again and nothing is cached.
    if (!root.isEmpty())
        return root;
    return findRoot();
}

std::multimap<std::string, const asn1::X509Certificate*> CertificatesChain::subjectIndex() const
{
    // Filled in set order: certificates with the same subject text stay in
    // that order under their key.
    std::multimap<std::string, const asn1::X509Certificate*> index;
    // The pointers stay valid only while the set is not modified, which holds for the duration of
    // one walk.
    for (const asn1::X509Certificate& certificate : certificates)
        index.emplace(certificate.getSubjectName(), &certificate);
    return index;
}

CertificatesChain::WalkEnd CertificatesChain::walkFrom(const asn1::X509Certificate& start) const
{
    WalkEnd end;
    const auto index = subjectIndex();
    // The start itself, else the later in set order with its subject.
    const asn1::X509Certificate* current = nullptr;
    // Comparing encodings picks the exact start among certificates sharing its subject text.
    const auto starts = index.equal_range(start.getSubjectName());
    for (auto at = starts.first; at != starts.second; ++at) {
        current = at->second;
        if (current->getEncoded() == start.getEncoded())
            break;
    }
    // A start whose subject is not indexed yields an empty WalkEnd: last null, visited 0, not
    // self-issued.
    if (current == nullptr)
        return end;
    std::unordered_set<const asn1::X509Certificate*> visited;
    for (;;) {
        visited.insert(current);
        end.path.push_back(current);
        end.last = current;
        // Every iteration adds one new pointer, so visited always equals the path length.
        end.visited = visited.size();
        // Tested before the issuer search, so a root, whose issuer name is its own subject, ends
        // the walk instead of looking for itself.
        if (current->isSelfIssued()) {
            end.selfIssued = true;
            return end;
        }
        // Of the certificates named as the issuer, the later in set order
        // that is not on the path yet (a cycle of cross-certificates) and
        // whose key signed the current one; none ends the walk without a root.
        const asn1::X509Certificate* next = nullptr;
        const auto named = index.equal_range(current->getIssuerName());
        for (auto at = named.first; at != named.second; ++at) {
            // The visited test ends cycles. For example, with A issued by B and B issued by A, the
            // walk goes A then B, and A is then rejected, leaving next null and the chain
            // incomplete.
            if (visited.count(at->second) == 0 && issued(*at->second, *current))
                next = at->second;
        }
        if (next == nullptr)
            return end;
        current = next;
    }
}

bool CertificatesChain::isComplete() const
{
    // An empty set answers false before the signer is required.
    if (certificates.empty())
        return false;
    if (signer.isEmpty())
        throw NotFilledLazyAttribute();
    return walkFrom(signer).selfIssued;
}

std::size_t CertificatesChain::size() const
{
    if (certificates.empty() || signer.isEmpty())
        return 0;
    // visited is 0 when the signer is not in the set, as the header promises.
    return walkFrom(signer).visited;
}

CertificatesChain::NameHandle CertificatesChain::getLastCertificate() const
{
    if (signer.isEmpty())
        throw NotFilledLazyAttribute();
    const WalkEnd end = walkFrom(signer);
    // A signer that is not among the certificates stops at its own issuer.
    const asn1::X509Certificate& last = end.last == nullptr ? signer : *end.last;
    return duplicateName(last.getIssuerX509Name());
}

asn1::X509Certificate CertificatesChain::findRoot()
{
    // getSigner may replace the stored signer with the CMS's signer before the walk.
    const asn1::X509Certificate start = getSigner();
    const WalkEnd end = walkFrom(start);
    if (!end.selfIssued)
        throw NotFoundCertificateException("Não foi possível encontrar um certificado de root na cadeia atual");
    return *end.last;
}

std::vector<CertificatesChain::BuildStep> CertificatesChain::buildSteps() const
{
    // The order is the order of attempts. AIA is last, so a network download happens only when
    // every local source left the chain incomplete.
    return {
        {[](CertificatesChain& chain) { chain.buildFromCms(); }, "CMS"},
        {[](CertificatesChain& chain) { chain.buildFromVri(); }, "VRI"},
        {[](CertificatesChain& chain) { chain.buildFromSecurityStore(); }, "DSS"},
        {[](CertificatesChain& chain) { chain.buildFromStore(); }, "STORE"},
        {[](CertificatesChain& chain) { chain.buildFromAia(); }, "AIA"},
    };
}

void CertificatesChain::build()
{
    // Without an explicit signer, the CMS's signer is taken; with neither, nothing can be walked.
    if (signer.isEmpty()) {
        if (cms.isEmpty())
            throw NotFoundCertificateException("Não é possível construir a cadeia sem um certificado de assinador");
        signer = cms.getSignerCertificate();
    }
    // An already complete chain runs no step but still gets its root below.
    if (isComplete()) {
        LOG_WARNING("A Cadeia já estava completa");
    } else {
        bool complete = false;
        // The loop stops at the first step that completes the chain, so later sources are never
        // consulted.
        for (const BuildStep& step : buildSteps()) {
            try {
                step.action(*this);
            } catch (...) {
                // A failed download does not hide what the stores proved.
                requireNoBrokenLocalIssuer();
                // The original exception is rethrown unless a broken local issuer was found first.
                throw;
            }
            if (isComplete()) {
                LOG_INFO("Cadeia construída pelo(a) " + step.name);
                complete = true;
                break;
            }
        }
        if (!complete) {
            requireNoBrokenLocalIssuer();
            throw IncompleteChainException();
        }
    }
    // A root found by an earlier build is kept.
    if (root.isEmpty())
        root = findRoot();
}

void CertificatesChain::requireNoBrokenLocalIssuer() const
{
    // The walk ends below a missing issuer. When the recipient's own stores
    // hold certificates of the issuer's name and none of their keys signed
    // the certificate there, that certificate is proved forged or changed:
    // no download can complete it. (A look-alike that the document carries
    // proves nothing: anyone may add one.)
    const WalkEnd end = walkFrom(signer);
    // Nothing to judge when the signer is unindexed or the chain is already complete.
    if (end.last == nullptr || end.selfIssued)
        return;
    // A candidate counts when its name and key identifier are those the
    // certificate names as its issuer's (a CA that changed its key under the
    // same name is another issuer) and it is not on the path already (a
    // cycle of cross-certificates).
    bool named = false;
    // fromLocalStores is filled only by completeChain, so before the "STORE" step this loop runs
    // over nothing and never throws.
    for (const asn1::X509Certificate& candidate : fromLocalStores) {
        if (candidate.getSubjectName() != end.last->getIssuerName() ||
            std::any_of(end.path.begin(), end.path.end(), [&candidate](const asn1::X509Certificate* onPath) {
                return onPath->getEncoded() == candidate.getEncoded();
            }))
            continue;
        // One local certificate that really issued the end certificate clears the chain of
        // forgery.
        if (issued(candidate, *end.last))
            return;
        // This candidate fits the issuer's name and key identifier, but its signature check above
        // failed.
        const bool fits = X509_check_issued(candidate.getAsOpenssl(), end.last->getAsOpenssl()) == X509_V_OK;
        ERR_clear_error();
        named = named || fits;
    }
    // Throws only when some fitting candidate exists and none verified. Candidates with another
    // key identifier, such as a rekeyed CA, do not count.
    if (named)
        throw Exception(getMessage("pdf.cms.cert_signature_failure"), FailureCause::CertificateSignatureBroken);
}

void CertificatesChain::buildFromCms()
{
    if (cms.isEmpty()) {
        LOG_WARNING("Construção da cadeia não levando em consideração o CMS, porque um não foi fornecido");
        return;
    }
    // Certificates already present, or equivalent to present ones, are ignored by the set.
    addCertificates(cms.getCertificates());
}

void CertificatesChain::buildFromVri()
{
    if (vri == nullptr) {
        LOG_WARNING("Construção da cadeia não levando em consideração o VRI, porque um não foi fornecido");
        return;
    }
    // Every certificate object of the entry: two that share a serial number
    // and issuer name are both candidates.
    for (const SharedCertificate& certificate : vri->getCertificateObjects()) {
        // Null shared pointers in the entry are skipped.
        if (certificate)
            addCertificate(*certificate);
    }
}

void CertificatesChain::buildFromSecurityStore()
{
    // An empty security store adds nothing, and the step returns without logging.
    for (const asn1::X509Certificate& certificate : securityStore)
        addCertificate(certificate);
}

void CertificatesChain::buildFromStore()
{
    // The count returned by completeChain is not needed here; only the certificates it added
    // matter.
    CertificateManager::completeChain(*this);
}

void CertificatesChain::buildFromAia()
{
    // Throws NotFoundCertificateException when neither a CMS nor a signer is set.
    const asn1::X509Certificate start = getSigner();
    const Extension_t* extension = start.getExtension(OID_AUTHORITY_INFO_ACCESS);
    if (extension == nullptr) {
        LOG_WARNING("Não foi possível obter o AIA do certificado do assinador.");
        return;
    }
    // A null or non-positive buffer becomes an empty string, so nothing is read through a null
    // pointer.
    const std::string value(reinterpret_cast<const char*>(extension->extnValue.buf),
                            extension->extnValue.buf == nullptr || extension->extnValue.size <= 0
                                ? 0
                                : static_cast<std::size_t>(extension->extnValue.size));
    const auto aia = Seq<AuthorityInfoAccessSyntax_t>::decodeDer(&asn_DEF_AuthorityInfoAccessSyntax, value);
    // RFC 5280 4.2.2.1: SEQUENCE SIZE (1..MAX) OF AccessDescription.
    if (aia.empty() || aia->list.count <= 0)
        throw InvalidAiaException();
    const std::string url = caIssuersUrl(*aia);
    if (url.empty()) {
        LOG_WARNING("Não foi possível obter o AIA do certificado do assinador.");
        return;
    }
    // Download errors from Net::get propagate. An empty body counts as no answer and throws below.
    const BinaryData bytes = Net::get(url);
    if (bytes.empty())
        throw NoDataAiaException();
    addFromAiaDownload(bytes);
}

void CertificatesChain::addFromAiaDownload(const BinaryData& bytes)
{
    // DER is tried first. Only a body that does not parse as a CMS falls through to PEM.
    asn1::CmsContentInfo issuers(bytes);
    if (!issuers.isEmpty()) {
        LOG_TRACE("Codificação DER");
        const std::set<asn1::X509Certificate> found = issuers.getCertificates();
        if (found.empty())
            LOG_WARNING("Houve a tentativa de extrair certificados X509 do AIA mas não havia nenhum");
        else
            addCertificates(found);
        return;
    }
    LOG_TRACE("Codificação PEM");
    Pkcs7Handle p7(PEM_read_bio_PKCS7(bytes.getBio(), nullptr, nullptr, nullptr));
    // A failed PEM parse is an expected outcome for other formats, so its error records are
    // dropped.
    ERR_clear_error();
    // Only a SignedData carries a certificate list; any other PKCS #7 type is
    // no issuer answer.
    const STACK_OF(X509)* list = p7 && PKCS7_type_is_signed(p7.get()) && p7->d.sign != nullptr
                                     ? p7->d.sign->cert
                                     : nullptr;
    if (list == nullptr || sk_X509_num(list) <= 0) {
        LOG_WARNING("Houve a tentativa de extrair certificados PKCS7 do AIA mas não havia nenhum.");
        return;
    }
    for (int i = 0; i < sk_X509_num(list); ++i)
        addCertificate(asn1::X509Certificate(sk_X509_value(list, i)));
}

// Each pass asks the stores for the issuer name at the walk's current end. The total counts every
// match returned, including ones the set already held.
std::size_t CertificateManager::completeChain(CertificatesChain& chain)
{
    std::size_t found = 0;
    for (;;) {
        const CertificatesChain::NameHandle name = chain.getLastCertificate();
        std::vector<asn1::X509Certificate> matches;
        try {
            matches = CertificateManager::findCertificates(name.get());
        } catch (const NotFoundCertificateException& e) {
            LOG_WARNING(std::string(e.what()));
        }
        found += matches.size();
        if (matches.empty())
            break;
        // Every answer is recorded, even one the set already holds, so requireNoBrokenLocalIssuer
        // sees all that the recipient's stores returned.
        chain.fromLocalStores.insert(chain.fromLocalStores.end(), matches.begin(), matches.end());
        const std::size_t before = chain.certificates.size();
        chain.addCertificates(std::set<asn1::X509Certificate>(matches.begin(), matches.end()));
        // A pass that brings nothing new cannot move the walk's end: stop
        // instead of asking the stores the same question again.
        if (chain.certificates.size() == before || chain.isComplete())
            break;
    }
    return found;
}
