/*
 * Wraps one X.509 certificate as up to three views made from the same bytes: the asn1c-decoded
 * structure, an OpenSSL X509 object and, optionally, a Windows store context. Every constructor
 * ends in build, which decodes the first value of its input and keeps only the bytes it consumed.
 * It then parses those kept bytes with OpenSSL and derives the serial-plus-issuer key that
 * equality and ordering use. Copy assignment builds a separate instance before releasing this one,
 * while moves only swap members through take. The name helpers convert between DER and OpenSSL's
 * one-line text.
 */
#include "asn1/X509Certificate.h"

#include "asn1/Asn1Codec.h"
#include "Logger.h"
#include "Messages.h"

#include <AttributeTypeAndValue.h>
#include <RelativeDistinguishedName.h>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

InvalidX509CertificateException::InvalidX509CertificateException()
    : Exception(getMessage("pades.certificate.invalid_data"))
{
}

InvalidX509NameException::InvalidX509NameException() : Exception(getMessage("pades.crl.invalid_name_data")) {}

void deleteX509(X509* cert) { X509_free(cert); }

void copyName(Name_t& destination, const Name_t& source)
{
    // The destination is freed in place and zeroed so it can be refilled; a source whose choice is
    // not rdnSequence leaves it with only the present tag set.
    ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_Name, &destination);
    std::memset(&destination, 0, sizeof destination);
    destination.present = source.present;
    if (source.present != Name_PR_rdnSequence)
        return;
    const RDNSequence_t& rdns = source.choice.rdnSequence;
    for (int i = 0; i < rdns.list.count; ++i) {
        const RelativeDistinguishedName_t* rdn = rdns.list.array[i];
        // Each RDN copy is owned here until ASN_SEQUENCE_ADD succeeds; from then on the
        // destination owns it.
        auto* copy = asn1codec::allocate<RelativeDistinguishedName_t>();
        for (int j = 0; j < rdn->list.count; ++j) {
            const AttributeTypeAndValue_t* atv = rdn->list.array[j];
            auto* entry = asn1codec::allocate<AttributeTypeAndValue_t>();
            bool ok = asn1codec::copyBytes(entry->type, atv->type) && asn1codec::copyBytes(entry->value, atv->value) &&
                      ASN_SET_ADD(&copy->list, entry) == 0;
            // A failed copy or add leaves the entry outside the RDN copy, so the entry and the
            // copy are freed separately. RDNs already added stay in the destination.
            if (!ok) {
                ASN_STRUCT_FREE(asn_DEF_AttributeTypeAndValue, entry);
                ASN_STRUCT_FREE(asn_DEF_RelativeDistinguishedName, copy);
                throw std::runtime_error("Allocation for Seq failed!");
            }
        }
        if (ASN_SEQUENCE_ADD(&destination.choice.rdnSequence.list, copy) != 0) {
            ASN_STRUCT_FREE(asn_DEF_RelativeDistinguishedName, copy);
            throw std::runtime_error("Allocation for Seq failed!");
        }
    }
}

namespace asn1 {
namespace {

struct OpenSslFree {
    void operator()(char* p) const noexcept { OPENSSL_free(p); }
};

// A null name gives an empty string. X509_NAME_oneline allocates its result when passed a null
// buffer, so OpenSslFree releases it; the error queue is cleared so a failure leaves nothing
// queued.
std::string oneLine(const X509_NAME* name)
{
    if (name == nullptr)
        return {};
    std::unique_ptr<char, OpenSslFree> text(X509_NAME_oneline(name, nullptr, 0));
    ERR_clear_error();
    return text ? std::string(text.get()) : std::string();
}

// The key is the hex of the serial's content octets followed by the issuer's one-line text. For
// example, serial octets 0x01 0xA3 give four hex digits, then the issuer text.
std::string serialIssuerKeyOf(const X509* cert)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    const BinaryData octets(ASN1_STRING_get0_data(serial), static_cast<std::size_t>(ASN1_STRING_length(serial)));
    return toHex(octets) + oneLine(X509_get_issuer_name(cert));
}

}  // namespace

// An empty holder and a null OpenSSL object whose deleter is deleteX509, so reset frees through
// X509_free.
X509Certificate::X509Certificate() : certificate(), libraryObject(nullptr, deleteX509) {}

X509Certificate::X509Certificate(const BinaryData& der) : X509Certificate()
{
    build(der.toString());
}

X509Certificate::X509Certificate(const X509* cert) : X509Certificate()
{
    if (cert == nullptr)
        throw InvalidX509CertificateException();
    unsigned char* out = nullptr;
    // i2d_X509 allocates the buffer; its bytes are copied and the buffer freed, then rebuilt so
    // the decoded structure and the OpenSSL object come from one encoding.
    int len = i2d_X509(cert, &out);
    if (len <= 0) {
        ERR_clear_error();
        throw InvalidX509CertificateException();
    }
    std::string bytes(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    build(bytes);
}

X509Certificate::X509Certificate(const Certificate_t& decoded) : X509Certificate()
{
    // The copy is the decoding of the structure's DER: every member, the
    // absent ones included, comes out as it was, and the copy owns it all.
    build(asn1codec::encode(&asn_DEF_Certificate, &decoded));
}

X509Certificate::X509Certificate(win::PCCertContext ctx) : X509Certificate()
{
    if (ctx == nullptr || ctx->encoded == nullptr || ctx->encodedSize == 0)
        throw InvalidX509CertificateException();
    build(std::string(reinterpret_cast<const char*>(ctx->encoded), ctx->encodedSize));
    // The whole context must be the certificate: its bytes are what the signer hashes.
    if (encoded.size() != ctx->encodedSize) {
        // Drops the structure and the OpenSSL object that build already made, leaving this
        // certificate empty before throwing.
        release();
        throw InvalidX509CertificateException();
    }
    // The duplicate is taken only after every check has passed, so a throwing path never holds a
    // context reference.
    context = win::duplicateCertificateContext(ctx);
}

X509Certificate::X509Certificate(const X509Certificate& other) : X509Certificate()
{
    *this = other;
}

X509Certificate& X509Certificate::operator=(const X509Certificate& other)
{
    if (this == &other)
        return *this;
    // Assigning an empty certificate clears this one and only warns; it does not throw.
    if (other.isEmpty()) {
        release();
        LOG_WARNING("Foi atribuído um certificado vazio a outro certificado");
        return *this;
    }
    // Build the copy apart first, so that a failure leaves this certificate as it was.
    X509Certificate copy;
    copy.build(other.encoded);
    copy.context = win::duplicateCertificateContext(other.context);
    // take swaps members, so copy receives this certificate's released, empty members and its
    // destructor frees nothing.
    release();
    take(copy);
    return *this;
}

X509Certificate::X509Certificate(X509Certificate&& other) noexcept : X509Certificate()
{
    // The delegating constructor has already made this empty, so the swap leaves other empty.
    take(other);
}

X509Certificate& X509Certificate::operator=(X509Certificate&& other) noexcept
{
    if (this == &other)
        return *this;
    release();
    // After release, an empty source leaves this certificate empty too. The log call is guarded
    // because nothing may escape a noexcept function.
    if (other.isEmpty()) {
        try {
            LOG_WARNING("Foi atribuído um certificado vazio a outro certificado");
        } catch (...) {
        }
        return *this;
    }
    take(other);
    return *this;
}

// Takes other's members into this certificate, which must be empty; other is left empty.
void X509Certificate::take(X509Certificate& other) noexcept
{
    std::swap(certificate, other.certificate);
    std::swap(libraryObject, other.libraryObject);
    std::swap(context, other.context);
    std::swap(encoded, other.encoded);
    std::swap(serialIssuerKey, other.serialIssuerKey);
}

X509Certificate::~X509Certificate() { release(); }

void X509Certificate::release()
{
    // Once this runs, encoded is empty, so isEmpty reports true.
    if (context != nullptr) {
        win::freeCertificateContext(context);
        context = nullptr;
    }
    libraryObject.reset();
    certificate = Seq<Certificate_t>();
    encoded.clear();
    serialIssuerKey.clear();
}

void X509Certificate::build(const std::string& bytes)
{
    std::size_t consumed = 0;
    // decodePrefix reports how many bytes the first value used. With a 1200-byte input holding an
    // 1180-byte certificate, encoded keeps 1180 bytes and the trailing 20 are ignored.
    Seq<Certificate_t> decoded = asn1codec::decodePrefix<Certificate_t>(&asn_DEF_Certificate, bytes, consumed);
    if (decoded.empty())
        throw InvalidX509CertificateException();
    certificate = std::move(decoded);
    encoded = bytes.substr(0, consumed);
    // Must run after encoded is set, because OpenSSL parses encoded and not the raw input.
    fillX509Openssl();
}

void X509Certificate::fillX509Openssl()
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(encoded.data());
    // d2i_X509 advances p, which is why a separate pointer is passed rather than the string's
    // data.
    X509* parsed = d2i_X509(nullptr, &p, static_cast<long>(encoded.size()));
    if (parsed == nullptr) {
        ERR_clear_error();
        throw InvalidX509CertificateException();
    }
    libraryObject.reset(parsed);
    serialIssuerKey = serialIssuerKeyOf(parsed);
}

bool X509Certificate::operator==(const X509Certificate& other) const
{
    // Equality is by key only: two certificates with the same serial and issuer are equal whatever
    // their other bytes, and all empty certificates share the empty key.
    return serialIssuerKey == other.serialIssuerKey;
}

bool X509Certificate::operator<(const X509Certificate& other) const
{
    return serialIssuerKey < other.serialIssuerKey;
}

std::string X509Certificate::getIssuerName() const
{
    return libraryObject ? oneLine(X509_get_issuer_name(libraryObject.get())) : std::string();
}

std::string X509Certificate::getSubjectName() const
{
    return libraryObject ? oneLine(X509_get_subject_name(libraryObject.get())) : std::string();
}

X509_NAME* X509Certificate::getIssuerX509Name() const
{
    return libraryObject ? X509_get_issuer_name(libraryObject.get()) : nullptr;
}

// Compares the one-line texts, not the DER of the two names.
bool X509Certificate::isSelfIssued() const { return getIssuerName() == getSubjectName(); }

const Extension_t* X509Certificate::getExtension(const Oid& oid) const
{
    if (certificate.empty())
        return nullptr;
    const Extensions_t* extensions = certificate->tbsCertificate.extensions;
    if (extensions == nullptr)
        return nullptr;
    const std::string wanted = oid.str();
    for (int i = 0; i < extensions->list.count; ++i) {
        const Extension_t* extension = extensions->list.array[i];
        // Matches by the dotted text of extnID against oid.str(); the returned pointer points into
        // this certificate's decoded structure.
        if (oidToText(&extension->extnID) == wanted)
            return extension;
    }
    return nullptr;
}

std::unordered_set<std::string> X509Certificate::getCrlsUrls() const
{
    std::unordered_set<std::string> urls;
    if (!libraryObject)
        return urls;
    int critical = 0;
    // X509_get_ext_d2i returns a newly decoded stack, freed below, or null when the extension is
    // absent or cannot be decoded.
    auto* points = static_cast<CRL_DIST_POINTS*>(
        X509_get_ext_d2i(libraryObject.get(), NID_crl_distribution_points, &critical, nullptr));
    ERR_clear_error();
    if (points == nullptr)
        return urls;
    auto text = [](const ASN1_STRING* s) {
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                           static_cast<std::size_t>(ASN1_STRING_length(s)));
    };
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points, i);
        if (point->distpoint == nullptr)
            continue;
        // Type 0 is a full name made of general names; type 1 is a name relative to the CRL
        // issuer, whose entries' data texts are added.
        if (point->distpoint->type == 0) {
            const GENERAL_NAMES* names = point->distpoint->name.fullname;
            for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
                const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
                // Only the IA5String forms hold a text; directory, other,
                // EDI-party and registered-ID names are skipped.
                if (name->type == GEN_URI || name->type == GEN_DNS || name->type == GEN_EMAIL)
                    urls.insert(text(name->d.ia5));
            }
        } else if (point->distpoint->type == 1) {
            const STACK_OF(X509_NAME_ENTRY)* rdn = point->distpoint->name.relativename;
            for (int j = 0; j < sk_X509_NAME_ENTRY_num(rdn); ++j)
                urls.insert(text(X509_NAME_ENTRY_get_data(sk_X509_NAME_ENTRY_value(rdn, j))));
        }
    }
    CRL_DIST_POINTS_free(points);
    return urls;
}

std::string X509Certificate::derNameToString(const BinaryData& der)
{
    const std::string bytes = der.toString();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Empty input raises without calling OpenSSL.
    X509_NAME* name = bytes.empty() ? nullptr : d2i_X509_NAME(nullptr, &p, static_cast<long>(bytes.size()));
    if (name == nullptr) {
        ERR_clear_error();
        throw InvalidX509NameException();
    }
    std::string text = oneLine(name);
    // The name is freed only after its text has been produced.
    X509_NAME_free(name);
    return text;
}

BinaryData X509Certificate::nameToDer(const X509_NAME* name)
{
    unsigned char* out = nullptr;
    // A null name takes the same error path as an encoding failure. i2d_X509_NAME allocates out,
    // which is freed once it has been copied.
    int len = name == nullptr ? -1 : i2d_X509_NAME(name, &out);
    if (len < 0) {
        ERR_clear_error();
        throw InvalidX509NameException();
    }
    BinaryData der(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len)));
    OPENSSL_free(out);
    return der;
}

}  // namespace asn1
