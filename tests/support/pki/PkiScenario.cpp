/*
 * Builds a small test PKI (a root, an intermediate, signers of several kinds, time-stamping
 * identities, and a look-alike root with its own signer) with CRLs, and serves CRLs and issuer
 * certificates over an HttpTestServer. The constructor issues everything afresh, or, when the keep
 * folder already holds a port file, loads the saved PEM files and hands the saved port to the
 * server; a fresh scenario with a keep folder is saved, port file last. CRL routes re-sign a copy
 * of a stored CRL on every request. Free helpers change certificates and CRLs after TestPki makes
 * them and sign them again, since any change voids the earlier signature, and pack certificates
 * into PKCS#7 or CMS data.
 */
#include "support/pki/PkiScenario.h"

#include "support/common/Files.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace testpki {
namespace {

using ExtensionPtr = std::unique_ptr<X509_EXTENSION, FreeWith<X509_EXTENSION_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, FreeWith<PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
using OctetsPtr = std::unique_ptr<ASN1_OCTET_STRING, FreeWith<ASN1_OCTET_STRING_free>>;
using TimePtr = std::unique_ptr<ASN1_TIME, FreeWith<ASN1_TIME_free>>;

// On failure, drains OpenSSL's error queue into the message, each reason after "; ", which also
// leaves the queue empty for the next step.
void require(bool ok, const std::string& what)
{
    if (ok)
        return;
    std::string text = what;
    char buf[256];
    for (unsigned long code; (code = ERR_get_error()) != 0;) {
        ERR_error_string_n(code, buf, sizeof buf);
        text += "; ";
        text += buf;
    }
    throw std::runtime_error("PKI scenario: " + text);
}

// Replaces (or adds) the extension with that NID.
void putExtension(X509* cert, X509_EXTENSION* extension)
{
    // The old extension of the same kind is removed and freed first, so the certificate never
    // holds two of one NID.
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
    const int at = X509_get_ext_by_NID(cert, nid, -1);
    if (at >= 0)
        X509_EXTENSION_free(X509_delete_ext(cert, at));
    require(X509_add_ext(cert, extension, -1) == 1, "X509_add_ext");
}

// Builds the extension from config text such as "critical,timeStamping"; the context names issuer
// and subject for values that depend on them.
void putConfExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    // Only the first 80 characters of the text go into the error.
    require(extension != nullptr, "X509V3_EXT_conf_nid " + value.substr(0, 80));
    putExtension(cert, extension.get());
}

// Minimal big-endian bytes of the serial, e.g. 0x1001 gives {0x10, 0x01}; 0 gives {0}.
std::vector<unsigned char> serialBytes(long serial)
{
    std::vector<unsigned char> bytes;
    for (unsigned long value = static_cast<unsigned long>(serial); value != 0; value >>= 8)
        bytes.insert(bytes.begin(), static_cast<unsigned char>(value & 0xFF));
    if (bytes.empty())
        bytes.push_back(0);
    return bytes;
}

// The text written into a memory BIO by `write`.
template <class Write>
std::string pemText(Write write, const std::string& what)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(bio && write(bio.get()) == 1, what);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data points into the BIO's buffer, so it is copied before the BIO is freed; an empty BIO
    // gives an empty string.
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string pemOf(PKCS7* p7)
{
    return pemText([&](BIO* bio) { return PEM_write_bio_PKCS7(bio, p7); }, "PEM_write_bio_PKCS7");
}

// A SignedData with no signer and empty data content, holding only the certificates, in the given
// order.
Pkcs7Ptr certsOnly(const std::vector<const X509*>& certificates)
{
    Pkcs7Ptr p7(PKCS7_new());
    require(p7 != nullptr, "PKCS7_new");
    require(PKCS7_set_type(p7.get(), NID_pkcs7_signed) == 1, "PKCS7_set_type");
    require(PKCS7_content_new(p7.get(), NID_pkcs7_data) == 1, "PKCS7_content_new");
    for (const X509* cert : certificates)
        require(PKCS7_add_certificate(p7.get(), const_cast<X509*>(cert)) == 1, "PKCS7_add_certificate");
    return p7;
}



// A memory BIO over a kept file's text.
BioPtr readBio(const std::string& path)
{
    // The whole text must go in; a short write throws naming the path.
    const std::string text = testfiles::read(path);
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(bio && BIO_write(bio.get(), text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size()),
            "reading " + path);
    return bio;
}

// What a kept scenario stores, by file name.
const std::pair<const char*, Identity PkiScenario::*> kKeptIdentities[] = {
    {"root", &PkiScenario::root},
    {"intermediate", &PkiScenario::intermediate},
    {"signer", &PkiScenario::signer},
    {"signer-pem", &PkiScenario::signerPem},
    {"revoked-signer", &PkiScenario::revokedSigner},
    {"expired-signer", &PkiScenario::expiredSigner},
    {"future-signer", &PkiScenario::futureSigner},
    {"email-signer", &PkiScenario::emailSigner},
    {"tsa", &PkiScenario::tsa},
    {"expired-tsa", &PkiScenario::expiredTsa},
    {"forged-root", &PkiScenario::forgedRoot},
    {"forged-signer", &PkiScenario::forgedSigner},
};
// save and load walk this table and the one above, so a member that is to be kept needs a row
// here.
const std::pair<const char*, CrlPtr PkiScenario::*> kKeptCrls[] = {
    {"root.crl", &PkiScenario::rootCrl},
    {"intermediate.crl", &PkiScenario::intermediateCrl},
    {"expired-intermediate.crl", &PkiScenario::expiredIntermediateCrl},
    {"future-intermediate.crl", &PkiScenario::futureIntermediateCrl},
};
// Written last: a folder with it holds a whole scenario.
const char* const kPortFile = "port";

// 0 when the folder holds no kept scenario.
unsigned short keptPort(const std::string& folder)
{
    if (!PkiScenario::isKept(folder))
        return 0;
    const std::string path = (std::filesystem::path(folder) / kPortFile).string();
    const std::string text = testfiles::read(path);
    // strtoul stops at the newline that save writes; text with no number gives 0, which is
    // rejected.
    const unsigned long port = std::strtoul(text.c_str(), nullptr, 10);
    if (port == 0 || port > 65535)
        throw std::runtime_error("PKI scenario: " + path + " holds no port number");
    return static_cast<unsigned short>(port);
}

// A route that issues the CRL afresh on every request, as a CA that publishes
// often does: the template's issuer, key and entries (revocation dates
// included), thisUpdate now, nextUpdate as far after it as the template's,
// and a CRL number that grows from one answer to the next (and from one start
// of a kept PKI to the next: it counts milliseconds).
HttpTestServer::Route freshlyIssued(const X509_CRL* crlTemplate, const Identity& issuer)
{
    // Shared by every copy of the handler; the lock makes one request at a time read and advance
    // lastNumber.
    struct Issuing {
        CrlPtr crl;
        KeyPtr key;
        long lifetimeSeconds = 0;
        long long lastNumber = 0;
        std::mutex lock;
    };
    auto issuing = std::make_shared<Issuing>();
    issuing->crl.reset(X509_CRL_dup(crlTemplate));
    require(issuing->crl != nullptr, "X509_CRL_dup");
    // The key's count is raised before reset, so Issuing and the issuer's Identity each free their
    // own reference.
    require(EVP_PKEY_up_ref(issuer.key.get()) == 1, "EVP_PKEY_up_ref");
    issuing->key.reset(issuer.key.get());
    int days = 0;
    int seconds = 0;
    // The lifetime is nextUpdate minus lastUpdate of the template, e.g. one made with -3600 and 7
    // days gives 604800 + 3600 = 608400 seconds.
    require(ASN1_TIME_diff(&days, &seconds, X509_CRL_get0_lastUpdate(crlTemplate),
                           X509_CRL_get0_nextUpdate(crlTemplate)) == 1,
            "ASN1_TIME_diff");
    issuing->lifetimeSeconds = days * 86400L + seconds;

    HttpTestServer::Route route;
    route.handler = [issuing](const std::string&) {
        const std::lock_guard<std::mutex> hold(issuing->lock);
        CrlPtr crl(X509_CRL_dup(issuing->crl.get()));
        TimePtr thisUpdate(X509_gmtime_adj(nullptr, 0));
        TimePtr nextUpdate(X509_gmtime_adj(nullptr, issuing->lifetimeSeconds));
        const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        // The larger of last + 1 and the clock's milliseconds, so two answers in the same
        // millisecond still differ, e.g. last 5000 and now 5000 give 5001.
        issuing->lastNumber = std::max(issuing->lastNumber + 1, now);
        using IntegerPtr = std::unique_ptr<ASN1_INTEGER, FreeWith<ASN1_INTEGER_free>>;
        IntegerPtr number(ASN1_INTEGER_new());
        require(crl && thisUpdate && nextUpdate && number &&
                    ASN1_INTEGER_set_int64(number.get(), issuing->lastNumber) == 1 &&
                    X509_CRL_set1_lastUpdate(crl.get(), thisUpdate.get()) == 1 &&
                    X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get()) == 1 &&
                    X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, number.get(), 0, X509V3_ADD_REPLACE) == 1 &&
                    X509_CRL_sign(crl.get(), issuing->key.get(), EVP_sha256()) > 0,
                "issuing a CRL");
        HttpTestServer::Route answer;
        // Built on a fresh copy each time, so the template and its entries never change.
        answer.body = der(crl.get());
        return answer;
    };
    return route;
}

}  // namespace

// Certificate at stem.pem, key unencrypted at stem.key, the names loadIdentity reads.
void saveIdentity(const Identity& identity, const std::string& stem)
{
    testfiles::write(stem + ".pem", pem(identity.cert.get()));
    testfiles::write(stem + ".key", pemText(
                                        [&](BIO* bio) {
                                            return PEM_write_bio_PrivateKey(bio, identity.key.get(), nullptr,
                                                                            nullptr, 0, nullptr, nullptr);
                                        },
                                        "PEM_write_bio_PrivateKey"));
}

Identity loadIdentity(const std::string& stem)
{
    Identity identity;
    identity.cert.reset(PEM_read_bio_X509(readBio(stem + ".pem").get(), nullptr, nullptr, nullptr));
    require(identity.cert != nullptr, "no certificate in " + stem + ".pem");
    identity.key.reset(PEM_read_bio_PrivateKey(readBio(stem + ".key").get(), nullptr, nullptr, nullptr));
    require(identity.key != nullptr, "no private key in " + stem + ".key");
    // Fails when the key file belongs to another certificate.
    require(X509_check_private_key(identity.cert.get(), identity.key.get()) == 1,
            stem + ".key is not the key of " + stem + ".pem");
    return identity;
}

Identity issueWith(const CertSpec& spec, const Identity* issuer, const ScenarioExtras& extras)
{
    // TestPki::issue already signed the certificate; the changes below void that signature, so it
    // is signed again at the end.
    Identity id = TestPki::issue(spec, issuer);
    X509* cert = id.cert.get();
    // Without an issuer the certificate is self-signed: its own certificate and key stand in for
    // the issuer's.
    X509* issuerCert = issuer ? issuer->cert.get() : cert;
    EVP_PKEY* issuerKey = issuer ? issuer->key.get() : id.key.get();
    // Validity is set as whole days from now, replacing what TestPki set; negative days lie in the
    // past.
    require(X509_time_adj_ex(X509_getm_notBefore(cert), static_cast<int>(extras.notBeforeDays), 0, nullptr) != nullptr,
            "notBefore");
    require(X509_time_adj_ex(X509_getm_notAfter(cert), static_cast<int>(extras.notAfterDays), 0, nullptr) != nullptr,
            "notAfter");
    // A raw DER value wins over the aia text and goes in unchecked and not critical.
    if (extras.aiaDer) {
        OctetsPtr value(ASN1_OCTET_STRING_new());
        require(value && ASN1_OCTET_STRING_set(value.get(), reinterpret_cast<const unsigned char*>(extras.aiaDer->data()),
                                               static_cast<int>(extras.aiaDer->size())) == 1,
                "ASN1_OCTET_STRING_set");
        ExtensionPtr extension(X509_EXTENSION_create_by_NID(nullptr, NID_info_access, 0, value.get()));
        require(extension != nullptr, "X509_EXTENSION_create_by_NID");
        putExtension(cert, extension.get());
    } else if (!extras.aia.empty()) {
        std::string value;
        // Entries joined by commas, e.g. {"OCSP;URI:a", "caIssuers;URI:b"} gives
        // "OCSP;URI:a,caIssuers;URI:b".
        for (const std::string& entry : extras.aia)
            value += (value.empty() ? "" : ",") + entry;
        putConfExtension(cert, issuerCert, NID_info_access, value);
    }
    if (!extras.extendedKeyUsage.empty())
        putConfExtension(cert, issuerCert, NID_ext_key_usage, extras.extendedKeyUsage);
    // "none" removes key usage altogether; an empty value keeps what TestPki set.
    if (extras.keyUsage == "none") {
        const int at = X509_get_ext_by_NID(cert, NID_key_usage, -1);
        if (at >= 0)
            X509_EXTENSION_free(X509_delete_ext(cert, at));
    } else if (!extras.keyUsage.empty()) {
        putConfExtension(cert, issuerCert, NID_key_usage, extras.keyUsage);
    }
    require(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "X509_sign");
    return id;
}

// Both times are seconds from now, negative for the past; the CRL is signed again after they
// change.
CrlPtr makeCrlAt(const Identity& issuer, const std::vector<long>& revoked, long thisUpdateSeconds,
                 long nextUpdateSeconds)
{
    CrlPtr crl = TestPki::makeCrl(issuer, revoked);
    TimePtr thisUpdate(X509_gmtime_adj(nullptr, thisUpdateSeconds));
    TimePtr nextUpdate(X509_gmtime_adj(nullptr, nextUpdateSeconds));
    require(thisUpdate && nextUpdate, "X509_gmtime_adj");
    require(X509_CRL_set1_lastUpdate(crl.get(), thisUpdate.get()) == 1, "X509_CRL_set1_lastUpdate");
    require(X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get()) == 1, "X509_CRL_set1_nextUpdate");
    require(X509_CRL_sign(crl.get(), issuer.key.get(), EVP_sha256()) > 0, "X509_CRL_sign");
    return crl;
}

void makeDeltaCrl(X509_CRL* crl, const Identity& issuer, long baseCrlNumber)
{
    using IntegerPtr = std::unique_ptr<ASN1_INTEGER, FreeWith<ASN1_INTEGER_free>>;
    IntegerPtr base(ASN1_INTEGER_new());
    require(base && ASN1_INTEGER_set(base.get(), baseCrlNumber) == 1, "ASN1_INTEGER_set");
    // Critical delta indicator; X509V3_ADD_DEFAULT fails when the CRL has one already, and require
    // then throws.
    require(X509_CRL_add1_ext_i2d(crl, NID_delta_crl, base.get(), 1, X509V3_ADD_DEFAULT) == 1,
            "X509_CRL_add1_ext_i2d deltaCRLIndicator");
    signCrlWith(crl, issuer);
}

// The value is config text read with the issuer and the CRL in the context; the extension is
// appended, then the CRL is signed again.
void setIssuingDistributionPoint(X509_CRL* crl, const Identity& issuer, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer.cert.get(), nullptr, nullptr, crl, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, NID_issuing_distribution_point, value.c_str()));
    require(extension != nullptr, "X509V3_EXT_conf_nid issuingDistributionPoint");
    require(X509_CRL_add_ext(crl, extension.get(), -1) == 1, "X509_CRL_add_ext");
    signCrlWith(crl, issuer);
}

void signCrlWith(X509_CRL* crl, const Identity& signer)
{
    require(X509_CRL_sign(crl, signer.key.get(), EVP_sha256()) > 0, "X509_CRL_sign");
}

// Finds the entry whose serial equals `serial`, throws when none does, adds a critical extension
// of an unregistered type to it and signs the CRL again.
void addUnknownCriticalEntryExtension(X509_CRL* crl, const Identity& issuer, long serial)
{
    STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(crl);
    X509_REVOKED* entry = nullptr;
    for (int i = 0; entry == nullptr && i < sk_X509_REVOKED_num(entries); ++i) {
        X509_REVOKED* candidate = sk_X509_REVOKED_value(entries, i);
        if (ASN1_INTEGER_get(X509_REVOKED_get0_serialNumber(candidate)) == serial)
            entry = candidate;
    }
    require(entry != nullptr, "no CRL entry of serial " + std::to_string(serial));
    using ObjectPtr = std::unique_ptr<ASN1_OBJECT, FreeWith<ASN1_OBJECT_free>>;
    // The 1 allows only numeric text, no short or long names.
    const ObjectPtr type(OBJ_txt2obj("1.3.6.1.4.1.99999.9.1", 1));
    OctetsPtr value(ASN1_OCTET_STRING_new());
    const unsigned char null[] = {0x05, 0x00};
    require(type && value && ASN1_OCTET_STRING_set(value.get(), null, sizeof null) == 1, "extension value");
    ExtensionPtr extension(X509_EXTENSION_create_by_OBJ(nullptr, type.get(), 1, value.get()));
    require(extension && X509_REVOKED_add_ext(entry, extension.get(), -1) == 1, "X509_REVOKED_add_ext");
    require(X509_CRL_sign(crl, issuer.key.get(), EVP_sha256()) > 0, "X509_CRL_sign");
}

std::string certsOnlyDer(const std::vector<const X509*>& certificates)
{
    Pkcs7Ptr p7 = certsOnly(certificates);
    unsigned char* out = nullptr;
    const int len = i2d_PKCS7(p7.get(), &out);
    require(len > 0, "i2d_PKCS7");
    std::string bytes(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    return bytes;
}

std::string certsOnlyPem(const std::vector<const X509*>& certificates)
{
    Pkcs7Ptr p7 = certsOnly(certificates);
    return pemOf(p7.get());
}

// A PKCS#7 of the data type, not SignedData, with no certificates in it.
std::string dataPkcs7Pem()
{
    Pkcs7Ptr p7(PKCS7_new());
    require(p7 && PKCS7_set_type(p7.get(), NID_pkcs7_data) == 1, "PKCS7_set_type");
    return pemOf(p7.get());
}

std::string cmsSignBy(const std::vector<const Identity*>& signers, const std::string& data,
                      const std::vector<const X509*>& extraCerts)
{
    const unsigned int flags = CMS_DETACHED | CMS_BINARY;
    // CMS_PARTIAL makes an empty structure, so signers and certificates can be added before
    // CMS_final computes the signatures.
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL));
    require(cms != nullptr, "CMS_sign");
    for (const Identity* signer : signers)
        require(CMS_add1_signer(cms.get(), signer->cert.get(), signer->key.get(), EVP_sha256(), flags) != nullptr,
                "CMS_add1_signer");
    for (const X509* cert : extraCerts)
        require(CMS_add1_cert(cms.get(), const_cast<X509*>(cert)) == 1, "CMS_add1_cert");
    BioPtr content(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    // The data is signed but, being detached, is not part of the output.
    require(content && CMS_final(cms.get(), content.get(), nullptr, flags) == 1, "CMS_final");
    unsigned char* out = nullptr;
    const int len = i2d_CMS_ContentInfo(cms.get(), &out);
    require(len > 0, "i2d_CMS_ContentInfo");
    std::string bytes(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    return bytes;
}

// Writes the PEM at appDataRoot/certstore/<store>/fileName, making the folders and truncating any
// earlier file.
void installInStore(const std::string& appDataRoot, const std::string& store, const X509* certificate,
                    const std::string& fileName)
{
    const std::filesystem::path folder = std::filesystem::path(appDataRoot) / "certstore" / store;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / fileName, std::ios::binary | std::ios::trunc);
    out << pem(certificate);
    require(static_cast<bool>(out), "writing " + fileName);
}

bool PkiScenario::isKept(const std::string& keepFolder)
{
    // The port file marks a whole kept scenario, since save writes it last.
    return !keepFolder.empty() && std::filesystem::exists(std::filesystem::path(keepFolder) / kPortFile);
}

PkiScenario::PkiScenario() : PkiScenario(std::string()) {}

// The server is built before the body runs, with the kept port, or 0 when there is none.
PkiScenario::PkiScenario(const std::string& keepFolder) : server(keptPort(keepFolder))
{
    const long day = 86400;
    if (isKept(keepFolder)) {
        load(keepFolder);
    } else {
        // A kept scenario's CRLs get 3650 days so its saved templates keep their lifetime;
        // freshlyIssued reuses that lifetime plus the hour before now.
        issueAll(keepFolder.empty() ? 7 * day : 3650 * day);
        if (!keepFolder.empty())
            save(keepFolder);
    }
    // Routes are set up whether the scenario was loaded or issued.
    serve();
}

void PkiScenario::issueAll(long crlLifetimeSeconds)
{
    const std::string org = ",O=Pades Test,C=BR";
    CertSpec rootSpec = leafSpec("CN=Scenario Root CA" + org, {0x01});
    rootSpec.ca = true;
    root = issueWith(rootSpec, nullptr, {});

    CertSpec intermediateSpec = leafSpec("CN=Scenario Intermediate CA" + org, {0x02});
    intermediateSpec.ca = true;
    // The intermediate names the root's CRL route and, through AIA, the route that serves the
    // root.
    intermediateSpec.crlUrls = {url(kRootCrl)};
    ScenarioExtras intermediateExtras;
    intermediateExtras.aia = {"caIssuers;URI:" + url(kRootIssuers)};
    intermediate = issueWith(intermediateSpec, &root, intermediateExtras);

    signer = issueSigner("Scenario Signer", 0x1001);
    signerPem = issueSigner("Scenario PEM Signer", 0x1003, signerExtras(kIntermediateIssuersPem));
    revokedSigner = issueSigner("Scenario Revoked Signer", 0x1002);
    ScenarioExtras expired;
    expired.notBeforeDays = -30;
    expired.notAfterDays = -1;
    expiredSigner = issueSigner("Scenario Expired Signer", 0x1004, expired);
    ScenarioExtras future;
    future.notBeforeDays = 10;
    future.notAfterDays = 400;
    futureSigner = issueSigner("Scenario Future Signer", 0x1005, future);
    ScenarioExtras email;
    email.extendedKeyUsage = "emailProtection";
    emailSigner = issueSigner("Scenario Email Signer", 0x1006, email);
    ScenarioExtras timeStamping;
    timeStamping.extendedKeyUsage = "critical,timeStamping";
    tsa = issueSigner("Scenario TSA", 0x2001, timeStamping);
    // The expired TSA reuses the time-stamping usage with a window that ended yesterday.
    timeStamping.notBeforeDays = -30;
    timeStamping.notAfterDays = -1;
    expiredTsa = issueSigner("Scenario Expired TSA", 0x2002, timeStamping);

    // Same subject and serial as the real root but its own key; the forged signer copies the
    // signer's subject and serial, since serialBytes(0x1001) is {0x10, 0x01}.
    CertSpec forgedRootSpec = leafSpec("CN=Scenario Root CA" + org, {0x01});
    forgedRootSpec.ca = true;
    forgedRoot = issueWith(forgedRootSpec, nullptr, {});
    forgedSigner = issueWith(leafSpec("CN=Scenario Signer" + org, {0x10, 0x01}), &forgedRoot, {});

    const long hour = 3600;
    const long day = 24 * hour;
    rootCrl = makeCrlAt(root, {}, -hour, crlLifetimeSeconds);
    // Only 0x1002, the revoked signer's serial, is on the intermediate's CRL.
    intermediateCrl = makeCrlAt(intermediate, {0x1002}, -hour, crlLifetimeSeconds);
    // thisUpdate ten days ago, nextUpdate a day ago: a CRL already past its nextUpdate.
    expiredIntermediateCrl = makeCrlAt(intermediate, {}, -10 * day, -day);
    // thisUpdate a day from now: a CRL not yet issued by its own dates.
    futureIntermediateCrl = makeCrlAt(intermediate, {}, day, 10 * day);
}

void PkiScenario::save(const std::string& folder) const
{
    const std::filesystem::path at(folder);
    for (const auto& [name, member] : kKeptIdentities)
        saveIdentity(this->*member, (at / name).string());
    for (const auto& [name, member] : kKeptCrls) {
        const X509_CRL* crl = (this->*member).get();
        testfiles::write((at / name).string(),
                         pemText([&](BIO* bio) { return PEM_write_bio_X509_CRL(bio, const_cast<X509_CRL*>(crl)); },
                                 "PEM_write_bio_X509_CRL"));
    }
    // Written last, so a folder without it is never taken for a kept scenario.
    testfiles::write((at / kPortFile).string(), std::to_string(server.port()) + "\n");
}

void PkiScenario::load(const std::string& folder)
{
    const std::filesystem::path at(folder);
    for (const auto& [name, member] : kKeptIdentities)
        this->*member = loadIdentity((at / name).string());
    for (const auto& [name, member] : kKeptCrls) {
        const std::string path = (at / name).string();
        (this->*member).reset(PEM_read_bio_X509_CRL(readBio(path).get(), nullptr, nullptr, nullptr));
        require((this->*member) != nullptr, "no CRL in " + path);
    }
}

void PkiScenario::serve()
{
    // CRL routes answer freshly signed copies; the issuer routes serve fixed bytes.
    server.setRoute(kRootCrl, freshlyIssued(rootCrl.get(), root));
    server.setRoute(kIntermediateCrl, freshlyIssued(intermediateCrl.get(), intermediate));
    // An issuer address answers with the certificates from the issuer up to the
    // root, as the PKI publishes them: the chain build looks nothing up after it.
    server.setRoute(kRootIssuers, certsOnlyDer({root.cert.get()}));
    server.setRoute(kIntermediateIssuers, certsOnlyDer({intermediate.cert.get(), root.cert.get()}));
    server.setRoute(kIntermediateIssuersPem, certsOnlyPem({intermediate.cert.get(), root.cert.get()}));
}

ScenarioExtras PkiScenario::signerExtras(const std::string& issuersRoute) const
{
    ScenarioExtras extras;
    // OCSP first, as issued certificates commonly list it.
    extras.aia = {"OCSP;URI:" + url("/ocsp"), "caIssuers;URI:" + url(issuersRoute)};
    return extras;
}

Identity PkiScenario::issueSigner(const std::string& commonName, long serial, ScenarioExtras extras) const
{
    // Every signer hangs under the intermediate, names its CRL route and gets the default AIA
    // unless the caller set aia or aiaDer.
    CertSpec spec = leafSpec("CN=" + commonName + ",OU=Signers,O=Pades Test,C=BR", serialBytes(serial));
    spec.crlUrls = {url(kIntermediateCrl)};
    if (extras.aia.empty() && !extras.aiaDer)
        extras.aia = signerExtras(kIntermediateIssuers).aia;
    return issueWith(spec, &intermediate, extras);
}

void PkiScenario::trustRoot(const std::string& appDataRoot) const
{
    // Only the root goes into the ROOT store, under a fixed file name.
    installInStore(appDataRoot, "ROOT", root.cert.get(), "scenario-root.pem");
}

}  // namespace testpki
