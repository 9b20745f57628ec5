/*
 * Makes a throwaway EC P-256 key and self-signed certificate as PEM files, and uses them to sign
 * PDF bytes with detached CMS. withLastSignatureFilledIn needs a file that already holds
 * signaturePlaceholder(): it writes the real byte range over the placeholder digits at the same
 * width, signs everything outside the hex string, and writes the hex over the leading zeros, so no
 * offset in the file moves. signatureParts reads a signed file back with qpdf and answers, per
 * field whose /V is a dictionary, the bytes its range names and its value cut to the DER length.
 * Any failed OpenSSL step throws std::runtime_error through check.
 */
#include "support/pdf/TestSigner.h"

#include "support/pdf/OpenSslHandles.h"
#include "support/pdf/PdfFixtures.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>

namespace testpdf {
namespace {

// Turns a failed step into std::runtime_error naming it, e.g. "test signer: key file failed".
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test signer: ") + what + " failed");
}

// Length of the DER element at the start of `bytes` (definite lengths only).
std::size_t derLength(const std::string& bytes)
{
    // Too short for a tag and a length byte, so the whole string is answered and nothing gets
    // trimmed.
    if (bytes.size() < 2)
        return bytes.size();
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Short form: the length byte is the content length, e.g. 30 45 gives 2 + 0x45 = 71 bytes.
    if (b(1) < 0x80)
        return std::min(bytes.size(), std::size_t{2} + b(1));
    // Long form: the low seven bits count the length bytes that follow, e.g. 30 82 01 F4 gives
    // count 2, length 500, total 2 + 2 + 500 = 504.
    std::size_t count = b(1) & 0x7F, length = 0;
    // Indefinite length (count 0), more than four length bytes or a cut header: the whole string
    // is answered.
    if (count == 0 || count > 4 || bytes.size() < 2 + count)
        return bytes.size();
    for (std::size_t i = 0; i < count; ++i)
        length = (length << 8) | b(2 + i);
    // Capped at the size, so the caller's substr never reaches past the end.
    return std::min(bytes.size(), 2 + count + length);
}

// Depth-first over the field tree; a field is kept when its /V is a dictionary, parents before
// their kids.
void walkFields(QPDFObjectHandle field, std::set<QPDFObjGen>& seen, std::vector<QPDFObjectHandle>& out)
{
    // The seen set stops loops and repeated visits through /Kids; only indirect fields are
    // tracked.
    if (!field.isDictionary() || (field.isIndirect() && !seen.insert(field.getObjGen()).second))
        return;
    if (field.getKey("/V").isDictionary())
        out.push_back(field);
    auto kids = field.getKey("/Kids");
    for (int i = 0; kids.isArray() && i < kids.getArrayNItems(); ++i)
        walkFields(kids.getArrayItem(i), seen, out);
}

} // namespace

TestSigner makeTestSigner(const std::string& folder)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    X509Ptr cert(X509_new());
    check(cert != nullptr, "certificate allocation");
    // Version value 2 is X.509 v3.
    check(X509_set_version(cert.get(), 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "serial");
    // Valid from one hour before now to one year after.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365) != nullptr, "notAfter");
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Test Signer"), -1, -1, 0) == 1,
          "subject");
    // Issuer name equals the subject and the certificate is signed with its own key, which makes
    // it self-signed.
    check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
    check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "certificate signature");

    // Fixed file names: a second call in the same folder overwrites the first pair.
    TestSigner signer{folder + "/signer-key.pem", folder + "/signer-cert.pem"};
    BioPtr keyOut(BIO_new_file(signer.keyPath.c_str(), "w"));
    // The key is written without a cipher, so detachedSignature reads it without a password.
    check(keyOut != nullptr && PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                                        nullptr) == 1,
          "key file");
    BioPtr certOut(BIO_new_file(signer.certPath.c_str(), "w"));
    check(certOut != nullptr && PEM_write_bio_X509(certOut.get(), cert.get()) == 1, "certificate file");
    return signer;
}

std::string signaturePlaceholder()
{
    // Ten-digit placeholders let real offsets take their place without changing the file's length;
    // 16384 hex zeros leave room for 8192 bytes of DER.
    return "/ByteRange [0 0000000000 0000000000 0000000000] /Contents <" + std::string(16384, '0') + ">";
}

std::string withLastSignatureFilledIn(std::string bytes, const TestSigner& signer)
{
    const std::string placeholder = "[0 0000000000 0000000000 0000000000]";
    // "/Contents " is ten characters, so open is the index of '<' and close that of the matching
    // '>'.
    const std::size_t open = bytes.rfind("/Contents <") + 10, close = bytes.find('>', open);
    char range[64];
    // The two ranges leave out '<' through '>', e.g. '<' at 1000, '>' at 17385 and 20000 bytes
    // give [0 0000001000 0000017386 0000002614]; same width as the placeholder while the numbers
    // fit in ten digits.
    std::snprintf(range, sizeof range, "[0 %010zu %010zu %010zu]", open, close + 1, bytes.size() - close - 1);
    bytes.replace(bytes.rfind(placeholder), placeholder.size(), range);
    // Exactly the bytes the two ranges name, with the range already written into them.
    const std::string value = detachedSignature(signer, bytes.substr(0, open) + bytes.substr(close + 1));
    std::string hex;
    for (unsigned char c : value) {
        const char digits[] = "0123456789ABCDEF";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    // Starts after '<'; the zeros after the hex stay as padding, which signatureParts trims with
    // derLength.
    bytes.replace(open + 1, hex.size(), hex);
    return bytes;
}

std::string detachedSignature(const TestSigner& signer, const std::string& data)
{
    BioPtr keyIn(BIO_new_file(signer.keyPath.c_str(), "r")), certIn(BIO_new_file(signer.certPath.c_str(), "r"));
    check(keyIn != nullptr && certIn != nullptr, "opening the key and certificate");
    KeyPtr key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
    X509Ptr cert(PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr));
    check(key != nullptr && cert != nullptr, "reading the key and certificate");
    BioPtr in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    check(in != nullptr, "the data's buffer");
    // CMS_DETACHED leaves the data out of the structure; CMS_BINARY signs the bytes without
    // line-ending conversion.
    CmsPtr cms(CMS_sign(cert.get(), key.get(), nullptr, in.get(), CMS_DETACHED | CMS_BINARY));
    check(cms != nullptr, "CMS signing");
    unsigned char* der = nullptr;
    // i2d allocates der; it is copied into the string and then freed.
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    check(length > 0, "CMS encoding");
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

std::vector<SignatureParts> signatureParts(const std::string& path)
{
    std::string bytes = readFile(path);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile(path.c_str(), bytes.data(), bytes.size());
    std::vector<QPDFObjectHandle> fields;
    std::set<QPDFObjGen> seen;
    auto form = pdf.getRoot().getKey("/AcroForm");
    // Without /AcroForm or /Fields the loop does not run and the answer is empty.
    auto list = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
    for (int i = 0; list.isArray() && i < list.getArrayNItems(); ++i)
        walkFields(list.getArrayItem(i), seen, fields);

    std::vector<SignatureParts> out;
    for (auto& field : fields) {
        auto v = field.getKey("/V");
        SignatureParts parts;
        parts.field = field.getKey("/T").isString() ? field.getKey("/T").getUTF8Value() : "";
        parts.type = v.getKey("/Type").isName() ? v.getKey("/Type").getName() : "";
        auto range = v.getKey("/ByteRange");
        // Reads offset/length pairs; an odd item left at the end is ignored.
        for (int i = 0; range.isArray() && i + 1 < range.getArrayNItems(); i += 2) {
            auto offset = static_cast<std::size_t>(range.getArrayItem(i).getIntValue());
            auto length = static_cast<std::size_t>(range.getArrayItem(i + 1).getIntValue());
            parts.signedBytes += bytes.substr(offset, length);
        }
        std::string value = v.getKey("/Contents").getStringValue();
        // qpdf answers the string's raw bytes; the DER length drops the zero padding after the
        // signature.
        parts.value = value.substr(0, derLength(value));
        out.push_back(parts);
    }
    return out;
}

} // namespace testpdf
