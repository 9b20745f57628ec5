#include "engine/DSEngineSigner.h"

#include "Config.h"
#include "HostAlerts.h"
#include "Logger.h"
#include "Messages.h"
#include "PadesException.h"
#include "asn1/CmsContentInfo.h"
#include "timestamp/AdobePreferences.h"
#include "timestamp/TimeStampTokenHandler.h"
#include "utils/DownloadBudget.h"
#include "utils/Net.h"
#include "validation/CertificatesChain.h"
#include "validation/CrlsManager.h"
#include "validation/PDFBox.h"

#include <LPA.h>
#include <SignaturePolicy.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

const char* const DSEngineSigner::kDefaultTspProvider = "socket://act.tarvena.example";
const char* const DSEngineSigner::kLastSignatureWithoutToken =
    "A última assinatura do documento não tem carimbo do tempo: o carimbo do tempo do documento (AD-RA) "
    "arquiva a última assinatura com o seu carimbo do tempo";

namespace {

const char* const kCadesSubFilter = "ETSI.CAdES.detached";
const char* const kModuleSubFilter = "DAVA.PAdES";
const char* const kHandlerFilter = "DAVA_PAdES#20";
const char* const kHostFilter = "Adobe.PPKLite";

// Built-in addresses of the archival artefacts on the policy repository.
std::string repositoryUrl(const char* path)
{
    return std::string(PolicyHandler::kPolicyRepository) + path;
}

// The saved file read backwards in blocks, so that finding a text near its end
// costs a few blocks however large the document is.
class FileSearch {
public:
    FileSearch(HostFile file, std::size_t length) : file(file), length(length) {}

    std::size_t size() const { return length; }

    // Position of the last occurrence of needle that lies wholly inside
    // [floor, end), std::string::npos when there is none. Throws when the file
    // cannot be read.
    std::size_t lastOccurrence(const std::string& needle, std::size_t floor, std::size_t end)
    {
        if (needle.empty() || end > length || end < floor || end - floor < needle.size())
            return std::string::npos;
        // Consecutive blocks overlap by needle.size() - 1 bytes, so that an
        // occurrence across a block boundary is seen whole in one of them.
        std::size_t high = end;
        while (high - floor >= needle.size()) {
            const std::size_t low = high - floor > kBlock ? high - kBlock : floor;
            read(low, high - low);
            for (std::size_t at = high - low - needle.size() + 1; at-- > 0;) {
                if (std::memcmp(block.data() + at, needle.data(), needle.size()) == 0)
                    return low + at;
            }
            if (low == floor)
                break;
            high = low + needle.size() - 1;
        }
        return std::string::npos;
    }

    // The byte at position, or -1 past the end.
    int byteAt(std::size_t position)
    {
        if (position >= length)
            return -1;
        read(position, 1);
        return static_cast<unsigned char>(block[0]);
    }

private:
    static constexpr std::size_t kBlock = 256 * 1024;

    void read(std::size_t position, std::size_t count)
    {
        block.resize(count);
        std::size_t done = 0;
        if (host::fileSeek(file, static_cast<std::int64_t>(position))) {
            while (done < count) {
                const std::size_t got = host::fileRead(file, block.data() + done, count - done);
                if (got == 0)
                    break;
                done += got;
            }
        }
        if (done != count) {
            LOG_ERROR("Não foi possível ler o arquivo do documento");
            throw Exception(getMessage("signature.failed"));
        }
    }

    HostFile file;
    std::size_t length;
    std::vector<char> block;
};

// Where the last revision of a saved file begins: just after the %%EOF that
// ends the revision before it (and the end-of-line that follows it), or 0 for
// a file of one revision. A "%%EOF" met inside the last revision itself only
// makes the searched part smaller.
std::size_t lastRevisionStart(FileSearch& file)
{
    static const std::string marker = "%%EOF";
    const std::size_t last = file.lastOccurrence(marker, 0, file.size());
    if (last == std::string::npos)
        return 0;
    const std::size_t previous = file.lastOccurrence(marker, 0, last);
    if (previous == std::string::npos)
        return 0;
    std::size_t start = previous + marker.size();
    if (file.byteAt(start) == '\r')
        ++start;
    if (file.byteAt(start) == '\n')
        ++start;
    return start;
}

// The request's value: a copy of the bytes in host memory, which the host frees.
void answerValue(HostSigValueParams& request, const BinaryData& value)
{
    if (value.empty() || value.size() > std::numeric_limits<std::uint32_t>::max())
        throw Exception(getMessage("signature.failed"));
    void* memory = host::copyToHostMemory(value.bytes.data(), value.size());
    if (memory == nullptr)
        throw std::bad_alloc();
    request.value = memory;
    request.valueLength = static_cast<std::uint32_t>(value.size());
}

asn1::CmsContentInfo decodeSignedData(const BinaryData& value)
{
    asn1::CmsContentInfo cms(value);
    if (cms.isEmpty() || cms.signedData().empty())
        throw InvalidCmsException();
    return cms;
}

// Whether field `index` of the field list holds a document time-stamp.
bool isDocTimeStamp(HostPdfObj fields, int index)
{
    return host::nameText(PDFBox::getFieldValueEntry(fields, index, "Type")) == "DocTimeStamp";
}

// The /Contents of the fields that hold a value, with whether each is a
// document time-stamp. The list's length is read again before each step.
std::vector<std::pair<BinaryData, bool>> fieldContents(HostPdfDoc document)
{
    std::vector<std::pair<BinaryData, bool>> contents;
    const HostPdfObj fields = PDFBox::getFields(document);
    for (int index = 0; index < host::arrayLength(fields); ++index) {
        const HostPdfObj entry = PDFBox::getFieldValueEntry(fields, index, "Contents");
        if (host::isNull(entry) || host::objectType(entry) != HOST_PDF_STRING)
            continue;
        std::size_t length = 0;
        const char* bytes = host::stringValue(entry, length);
        contents.emplace_back(BinaryData(reinterpret_cast<const unsigned char*>(bytes), length),
                              isDocTimeStamp(fields, index));
    }
    return contents;
}

// The CRLs for one VRI entry: those the CMS carries (copied out of it) and
// those of every certificate of the chain.
CrlObjects crlsOf(asn1::CmsContentInfo& cms, const std::set<asn1::X509Certificate>& chain)
{
    CrlObjects crls;
    for (asn1::X509CRL* crl : cms.getCrls()) {
        if (crl != nullptr)
            crls.insert(std::make_shared<asn1::X509CRL>(*crl));
    }
    for (const SharedCrl& crl : CrlsManager::getCrls(chain))
        crls.insert(crl);
    return crls;
}

// The certificates and CRLs of an entry for `cms`, its signer left out.
struct EntryMaterial {
    std::set<asn1::X509Certificate> certificates;
    CrlObjects crls;
};

EntryMaterial materialOf(asn1::CmsContentInfo& cms, CertificatesChain& chain)
{
    chain.build();
    EntryMaterial material;
    material.certificates = chain.getCertificates();
    const asn1::X509Certificate signer = chain.getSigner();
    material.crls = crlsOf(cms, material.certificates);
    material.certificates.erase(signer);
    return material;
}

BinaryData download(ConfigKey key, const char* defaultPath, const char* label)
{
    try {
        return Net::get(getConfig(key, repositoryUrl(defaultPath)));
    } catch (const DownloadException&) {
        throw DownloadException(label);
    }
}

void requireSigner(const DSEngineSigner* signer)
{
    if (signer == nullptr) {
        LOG_ERROR("Não há certificado de assinador selecionado");
        throw Exception(getMessage("certificate.not_selected"));
    }
}

}  // namespace

DSEngineSigner::DSEngineSigner(const asn1::X509Certificate& certificate) : PolicyHandler(certificate) {}

DSEngineSigner::~DSEngineSigner() = default;

// ---- CAdES signature -------------------------------------------------------------------

void DSEngineSigner::sigGetSigValueEtsiCades(HostSigValueParams& request, SignatureOptions options)
{
    if (request.sizeOnly == 0) {
        request.valueLength = SIGNATURE_SIZE;
        return;
    }
    overwriteDocumentBytes(kCadesSubFilter, kModuleSubFilter);
    const BinaryData toSign = BinaryData::fromDataBuffer(request.data, host::fileLengthOf(request.document));
    BinaryData signature = sign(toSign, options);

    if (options.withTimeStamp) {
        std::string authority;
        try {
            authority = AdobePreferences::getDefaultTSP();
        } catch (const NotFoundTSPProvider&) {
            authority = getConfig(TSP_PROVIDER, kDefaultTspProvider);
            LOG_TRACE("Não há TSP default configurado via interface");
        }
        const bool useSocket = AdobePreferences::isTSPSocket(authority);
        if (useSocket) {
            authority = AdobePreferences::removeSocketUrlPrefix(authority);
            LOG_TRACE("TSP Protocol selecionado via socket");
        } else {
            LOG_TRACE("TSP Protocol selecionado via HTTP");
        }
        LOG_INFO("TSP selecionada: " + urlWithoutCredentials(authority));
        signature = TimeStampTokenHandler::buildTimeStampSignature(signature, this, useSocket, authority);
    }
    answerValue(request, signature);
}

void DSEngineSigner::sigGetSigValueEtsiCades(HostSigValueParams& request, SignatureOptions options,
                                             DSEngineSigner* signer)
{
    if (request.sizeOnly == 0) {
        request.valueLength = SIGNATURE_SIZE;
        return;
    }
    requireSigner(signer);
    signer->sigGetSigValueEtsiCades(request, options);
}

// ---- In-place rewrites -----------------------------------------------------------------

void DSEngineSigner::overwriteDocumentBytes(const char* sought, const char* replacement)
{
    const std::string soughtText = sought != nullptr ? sought : "";
    std::string replacementText = replacement != nullptr ? replacement : "";
    if (soughtText.empty() || replacementText.size() > soughtText.size()) {
        // The file's length must never change: a longer text would overwrite
        // the bytes that follow the sought one.
        LOG_ERROR("Substituição maior que o campo procurado: " + soughtText);
        throw Exception(getMessage("internal_error"));
    }

    const HostFile file = host::fileOf(host::docViewPdfDoc(host::activeDocView()));
    const std::int64_t length = host::fileLength(file);
    if (file == nullptr || length < 0 ||
        static_cast<std::uint64_t>(length) > std::numeric_limits<std::size_t>::max() || !host::fileSeek(file, 0)) {
        LOG_ERROR("Não foi possível ler o arquivo do documento");
        throw Exception(getMessage("signature.failed"));
    }
    // Only the last revision is searched, backwards from the end of the file,
    // in bounded blocks: the document is never read whole.
    FileSearch search(file, static_cast<std::size_t>(length));
    const std::size_t start = lastRevisionStart(search);
    const std::size_t found = search.lastOccurrence(soughtText, start, search.size());
    if (found == std::string::npos) {
        LOG_ERROR("Campo não encontrado " + soughtText);
        return;
    }
    replacementText.append(soughtText.size() - replacementText.size(), ' ');
    if (!host::fileWrite(file, found, replacementText.data(), replacementText.size())) {
        LOG_ERROR("Não foi possível gravar no arquivo do documento: " + soughtText);
        throw Exception(getMessage("signature.failed"));
    }
}

// ---- Document time-stamp -----------------------------------------------------------------

void DSEngineSigner::sigGetSigValueDocTimestamp(HostSigValueParams& request, DSEngineSigner* signer)
{
    if (request.sizeOnly == 0) {
        request.valueLength = SIGNATURE_SIZE;
        return;
    }
    overwriteDocumentBytes(kHandlerFilter, kHostFilter);
    overwriteDocumentBytes(kHandlerFilter, kHostFilter);

    const std::string authority = AdobePreferences::getDefaultTSP();
    BinaryData token;
    if (AdobePreferences::isTSPSocket(authority)) {
        const std::string hostName = AdobePreferences::removeSocketUrlPrefix(authority);
        requireSigner(signer);
        const BinaryData data = BinaryData::fromDataBuffer(request.data, host::fileLengthOf(request.document));
        token = TimeStampTokenHandler::docTimeStampSocket(signer, data, hostName);
    } else {
        const BinaryData data = BinaryData::fromDataBuffer(request.data, host::fileLengthOf(request.document));
        token = TimeStampTokenHandler::httpGetTimeStamp(data, authority);
    }
    if (token.empty()) {
        // A failed retrieval must not become a value of length 0.
        LOG_ERROR("Carimbo do tempo do documento não obtido");
        throw Exception(getMessage("tst.failed"));
    }
    answerValue(request, token);
}

// ---- Signature list and map --------------------------------------------------------------

std::vector<BinaryData> DSEngineSigner::getDigSigContents(HostPdfDoc document)
{
    std::vector<BinaryData> contents;
    for (auto& entry : fieldContents(document))
        contents.push_back(std::move(entry.first));
    return contents;
}

std::vector<BinaryData> DSEngineSigner::getSignatures(HostPdfDoc document, bool withTimeStamps)
{
    std::vector<BinaryData> signatures;
    for (const auto& [value, docTimeStamp] : fieldContents(document)) {
        // A document time-stamp is no signature: the last one of a document
        // must never hide the signature whose policy decides.
        if (docTimeStamp)
            continue;
        signatures.push_back(value);
        const asn1::CmsContentInfo cms = decodeSignedData(value);
        if (!withTimeStamps)
            continue;
        try {
            const asn1::CmsContentInfo token = cms.getTimeStampToken();
            if (!token.isEmpty()) {
                const std::string der = token.getContentInfo().encodeDer();
                if (!der.empty())
                    signatures.emplace_back(der);
            }
        } catch (const InvalidCmsException&) {
            LOG_INFO("atributo não encontrado");
        }
    }
    return signatures;
}

std::map<std::string, BinaryData> DSEngineSigner::getSignaturesAsMap(HostPdfDoc document)
{
    std::map<std::string, BinaryData> map;
    for (const auto& [value, docTimeStamp] : fieldContents(document)) {
        if (docTimeStamp)
            continue;
        // Each signature replaces the one before, its token included: the map
        // never pairs a signature with another one's token.
        map.clear();
        map["cms"] = value;
        const asn1::CmsContentInfo cms = decodeSignedData(value);
        try {
            const asn1::CmsContentInfo token = cms.getTimeStampToken();
            if (!token.isEmpty()) {
                const std::string der = token.getContentInfo().encodeDer();
                if (!der.empty())
                    map["tst"] = BinaryData(der);
            }
        } catch (const InvalidCmsException&) {
            // Only the last signature's token is stored: an earlier signature
            // without one (a basic signature, another signer's) is passed over.
            LOG_INFO("atributo não encontrado");
        }
    }
    if (map.count("cms") != 0 && map.count("tst") == 0) {
        LOG_ERROR(kLastSignatureWithoutToken);
        throw InvalidCmsException();
    }
    return map;
}

BinaryData DSEngineSigner::getLastSignature(HostPdfDoc document)
{
    auto contents = fieldContents(document);
    for (auto it = contents.rbegin(); it != contents.rend(); ++it) {
        if (!it->second)
            return it->first;
    }
    throw InvalidPolicyToSignException();
}

// ---- Security store ----------------------------------------------------------------------

VriDict DSEngineSigner::acquireArchiveVri(const std::map<std::string, BinaryData>& signatures,
                                          const std::string& key)
{
    const auto it = signatures.find(key);
    const BinaryData value = it != signatures.end() ? it->second : BinaryData();
    asn1::CmsContentInfo cms(value);
    CertificatesChain chain;
    chain.setCms(cms);
    EntryMaterial material = materialOf(cms, chain);

    const std::string vriKey = sha1Of(value.bytes);
    LOG_INFO("signature value to sha1");
    LOG_INFO(toHex(value));

    if (key != "cms")
        return VriDict(material.certificates, material.crls, vriKey);

    const BinaryData lpaBytes = download(LPA_URL, "/LPA_PAdES.der", "LPA");
    Seq<LPA_t> lpa = Seq<LPA_t>::decodeDer(&asn_DEF_LPA, lpaBytes.toString());
    if (lpa.empty()) {
        LOG_ERROR("Erro ao decodificar LPA.");
        throw DownloadException(getMessage("pades.lpa.decode_error"));
    }
    const BinaryData lpaSignatureBytes = download(LPA_SIGNATURE_URL, "/LPA_PAdES.p7s", "LPA signature");
    asn1::CmsContentInfo lpaSignature(lpaSignatureBytes);
    if (lpaSignature.isEmpty()) {
        LOG_ERROR("Erro ao decodificar assinatura da LPA.");
        throw DownloadException(getMessage("pades.lpa_signature.decode_error"));
    }
    const BinaryData pa =
        PolicyHandler::downloadPolicy(getConfig(PA_URL_ADRA, repositoryUrl("/PA_PAdES_AD_RA_v1_2.der")),
                                      getConfig(PA_URL_ADRA_CHECKSUM,
                                                repositoryUrl("/PA_PAdES_AD_RA_v1_2der-sha256.txt")));
    Seq<SignaturePolicy_t> policy = Seq<SignaturePolicy_t>::decodeDer(&asn_DEF_SignaturePolicy, pa.toString());
    if (policy.empty()) {
        LOG_ERROR("Erro ao decodificar PA.");
        throw DownloadException(getMessage("pades.pa.decode_error"));
    }
    return VriDict(material.certificates, material.crls, vriKey, std::move(lpa), std::move(lpaSignature),
                   std::move(policy));
}

DssDict DSEngineSigner::assemblyDssArchive(HostPdfDoc document)
{
    // The issuer certificates, CRLs and policy artefacts of the store share
    // one total time, as the downloads of a verification do.
    const Net::DownloadBudget budget;
    const std::map<std::string, BinaryData> signatures = getSignaturesAsMap(document);
    std::vector<VriDict> entries;
    entries.push_back(acquireArchiveVri(signatures, "cms"));
    entries.push_back(acquireArchiveVri(signatures, "tst"));
    return DssDict(document, entries, true);
}

DssDict DSEngineSigner::assemblyDssRevoked(HostPdfDoc document)
{
    // The issuer certificates and CRLs of all the entries share one total time.
    const Net::DownloadBudget budget;
    const std::vector<BinaryData> signatures = getSignatures(document, true);
    // Entries already in the document's store help to complete the chains.
    const std::shared_ptr<DssDict> existing = PDFBox::getDss(host::cosDocOf(document));
    std::vector<VriDict> entries;
    for (const BinaryData& value : signatures) {
        asn1::CmsContentInfo cms(value);
        CertificatesChain chain;
        chain.setCms(cms);
        if (existing) {
            for (const auto& entry : existing->getVriDicts())
                chain.setVri(entry.get());
        }
        EntryMaterial material = materialOf(cms, chain);
        entries.emplace_back(material.certificates, material.crls, sha1Of(value.bytes));
    }
    return DssDict(document, entries, false);
}

void DSEngineSigner::writeSecurityStore(HostPdfDoc document)
{
    const std::string policy = PolicyHandler::getPolicyType(getLastSignature(document));
    if (policy == "ADRC") {
        DssDict store = assemblyDssRevoked(document);
        store.write();
    } else if (policy == "ADRA") {
        DssDict store = assemblyDssArchive(document);
        store.write();
    } else {
        throw InvalidPolicyToSignException();
    }
}

// ---- Signing-failure alert ----------------------------------------------------------------

void showSignatureFailure(std::string detail)
{
    try {
        std::string message = "Não foi possível realizar a assinatura";
        if (!detail.empty())
            message += ": " + detail;
        showErrorAlert("Erro", message);
    } catch (...) {
        // Building the text failed: the alert is skipped, like one that
        // cannot be shown.
    }
}
