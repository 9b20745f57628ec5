/*
 * Collects CRLs into shared sets, either handed in or downloaded from the http distribution points
 * of certificates. fetch gathers the fetchable URLs of all the certificates into one sorted set,
 * downloads each once, and for every address whose answer did not decode records a description
 * from describeAnswer. download is the single path to Net::get: it turns any download failure into
 * a DownloadException naming "CRL", and gives an empty CRL for bytes that do not decode.
 * addDecoded then keeps only non-empty ones, so no collection ever holds an empty CRL.
 */
#include "validation/CrlsManager.h"

#include "Logger.h"
#include "PadesException.h"
#include "utils/Net.h"

#include <algorithm>
#include <cctype>

namespace {

bool isHttpUrl(const std::string& url)
{
    static const std::string scheme = "http://";
    return url.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// A null pointer is dropped as well as an empty CRL.
void addDecoded(CrlSet& into, const std::shared_ptr<asn1::X509CRL>& crl)
{
    // An empty CRL revokes nothing and proves nothing: keeping it would only
    // hand an empty stream to the trust store or to a VRI entry.
    if (crl && !crl->isEmpty())
        into.insert(crl);
}

}  // namespace

CrlsManager::CrlsManager() = default;

void CrlsManager::addCrls(const CrlSet& added)
{
    if (added.empty()) {
        LOG_WARNING("Houve a tentativa de inserir uma lista de crls vazias no CrlManager");
        return;
    }
    for (const auto& crl : added)
        addDecoded(crls, crl);
}

void CrlsManager::addCrls(const std::set<asn1::X509CRL*>& added)
{
    if (added.empty()) {
        LOG_WARNING("Houve a tentativa de inserir uma lista de crls vazias no CrlManager");
        return;
    }
    // Each CRL is copy-constructed into a new shared object; null pointers and empty CRLs are
    // skipped.
    for (const asn1::X509CRL* crl : added) {
        if (crl != nullptr && !crl->isEmpty())
            crls.insert(std::make_shared<asn1::X509CRL>(*crl));
    }
}

void CrlsManager::addCrlsFromCertificates(const std::set<asn1::X509Certificate>& certificates)
{
    for (const asn1::X509Certificate& certificate : certificates)
        addCrlsFromCertificate(certificate);
}

void CrlsManager::addCrlsFromCertificate(const asn1::X509Certificate& certificate)
{
    if (certificate.isEmpty()) {
        LOG_WARNING("Houve a tentativa de inserir uma crls a partir de um certificado vazio no CrlManager");
        return;
    }
    // If a download throws, the CRLs added for earlier certificates stay in crls.
    for (const auto& crl : downloadCrls(fetchableUrls(certificate)))
        crls.insert(crl);
}

std::vector<std::string> CrlsManager::fetchableUrls(const asn1::X509Certificate& certificate)
{
    std::vector<std::string> urls;
    for (const std::string& url : certificate.getCrlsUrls()) {
        if (isHttpUrl(url))
            urls.push_back(url);
        else
            LOG_WARNING("Ponto de distribuição de CRL ignorado (apenas http): " + url.substr(0, 256));
    }
    std::sort(urls.begin(), urls.end());
    return urls;
}

CrlSet CrlsManager::getCrls(const std::set<asn1::X509Certificate>& certificates)
{
    return fetch(certificates).crls;
}

CrlsManager::Fetched CrlsManager::fetch(const std::set<asn1::X509Certificate>& certificates)
{
    // The set removes URLs that several certificates share, so two certificates naming the same
    // address cause one download.
    std::set<std::string> urls;
    for (const asn1::X509Certificate& certificate : certificates) {
        for (const std::string& url : fetchableUrls(certificate))
            urls.insert(url);
    }
    Fetched fetched;
    for (const std::string& url : urls) {
        // Stays empty unless the answer failed to decode.
        std::string notACrl;
        addDecoded(fetched.crls, download(url, &notACrl));
        // The undecodable CRL itself was dropped by addDecoded; only its description is kept.
        if (!notACrl.empty())
            fetched.notCrls.emplace(url, notACrl);
    }
    return fetched;
}

CrlSet CrlsManager::downloadCrls(const std::vector<std::string>& urls)
{
    CrlSet result;
    for (const std::string& url : urls)
        addDecoded(result, downloadCrl(url));
    return result;
}

std::shared_ptr<asn1::X509CRL> CrlsManager::downloadCrl(const std::string& url)
{
    return download(url, nullptr);
}

std::shared_ptr<asn1::X509CRL> CrlsManager::download(const std::string& url, std::string* notACrl)
{
    BinaryData bytes;
    try {
        bytes = Net::get(url);
    } catch (const DownloadException&) {
        throw DownloadException("CRL");
    }
    auto crl = std::make_shared<asn1::X509CRL>(bytes);
    // An empty CRL is how undecodable bytes show; it is still returned, and the callers'
    // addDecoded discards it.
    if (crl->isEmpty()) {
        const std::string answered = describeAnswer(bytes);
        LOG_ERROR("Erro ao decodificar CRL.");
        LOG_ERROR("O endereço de LCR %s respondeu %s", url.substr(0, 256), answered);
        if (notACrl != nullptr)
            *notACrl = answered;
    }
    return crl;
}

std::string CrlsManager::describeAnswer(const BinaryData& bytes)
{
    const std::string size = std::to_string(bytes.size()) + " bytes";
    // "0 bytes" alone: there is nothing to classify.
    if (bytes.empty())
        return size;
    // Bytes of 0x80 and above count as text; any other control byte or 0x7F makes the whole answer
    // binary.
    const auto isText = [](unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0x7F); };
    if (!std::all_of(bytes.bytes.begin(), bytes.bytes.end(), isText))
        return "application/octet-stream, " + size;
    const std::string text(bytes.bytes.begin(), bytes.bytes.end());
    // Leading whitespace is skipped, so "  <html>" (8 bytes) gives "text/html, 8 bytes"; text that
    // is only whitespace falls through to text/plain.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && text.compare(start, 11, "-----BEGIN ") == 0)
        return "application/x-pem-file, " + size;
    if (start != std::string::npos && text[start] == '<')
        return "text/html, " + size;
    return "text/plain, " + size;
}
