#include "support/signedpdf/SignedPdfBuilder.h"

#include "pdf/IncrementalWriter.h"
#include "pdf/PdfDocument.h"
#include "support/pdf/PdfFixtures.h"
#include "workflow/SignatureWriter.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace signedpdf {

using hoststandin::pdf::FieldPlacement;
using hoststandin::pdf::IncrementalWriter;
using hoststandin::pdf::PdfDocument;
using hoststandin::pdf::SignatureType;
using hoststandin::pdf::SignatureWriter;
using testpki::FreeWith;

namespace {

using TsCtxPtr = std::unique_ptr<TS_RESP_CTX, FreeWith<TS_RESP_CTX_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, FreeWith<TS_RESP_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, FreeWith<ASN1_OBJECT_free>>;
// A stack of certificates borrowed from their owners: only the stack is freed.
struct StackOnlyFree {
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};

// The /Date of every signature dictionary written here: 2023-11-14T22:13:20Z.
constexpr std::int64_t kSigningDate = 1700000000;

// Builds the message from the step's name, " failed", and every queued OpenSSL error, draining the
// queue, e.g. "EVP_Digest failed: <error text>".
void check(bool ok, const char* what)
{
    if (!ok) {
        std::string text = what;
        text += " failed";
        unsigned long e = 0;
        while ((e = ERR_get_error()) != 0) {
            char buffer[256];
            ERR_error_string_n(e, buffer, sizeof buffer);
            text += std::string(": ") + buffer;
        }
        throw std::runtime_error(text);
    }
}

// Concatenates the (offset, length) slices of the file in /ByteRange order; for {0,100},{32100,50}
// it yields file[0,100) followed by file[32100,32150), 150 bytes in all.
std::string coveredBytes(const std::string& file, const hoststandin::pdf::WrittenSignature& written)
{
    std::string covered;
    for (const auto& [offset, length] : written.byteRange)
        covered += file.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    return covered;
}

// Replaces every "{k}" by the reference to object k.
std::string withReferences(std::string text, const std::vector<QPDFObjGen>& objects)
{
    // Marks are replaced in index order, and "{1}" never matches inside "{10}" because the braces
    // are part of the mark.
    for (std::size_t k = 0; k < objects.size(); ++k) {
        const std::string mark = "{" + std::to_string(k) + "}";
        // With objects[0] = 12 0, "{0}" becomes "12 0 R".
        const std::string reference =
            std::to_string(objects[k].getObj()) + " " + std::to_string(objects[k].getGen()) + " R";
        // The next search starts after the inserted reference, so text just put in is never
        // scanned again for the same mark.
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + reference.size()))
            text.replace(at, mark.size(), reference);
    }
    return text;
}

// Writes the document's bytes and its update to `path` through a temporary file.
void saveUpdate(PdfDocument& doc, const std::string& path, const IncrementalWriter::Overrides& overrides = {})
{
    // Overrides give the writer literal body text for listed objects in place of what qpdf holds
    // for them.
    auto update = IncrementalWriter::build(doc.qpdf(), doc.original(), overrides);
    const std::string part = path + ".part";
    testpdf::writeFile(part, testpdf::readFile(doc.path()) + update.bytes);
    // Renaming only after the whole file is written means the path never holds a half-written
    // update.
    if (std::rename(part.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot rename " + part);
}

// Read by fixedTime when OpenSSL asks for the response time; timeStampToken sets it just before
// installing the callback, so its value lasts across calls.
long genTimeSeconds = 0;
// Time callback for TS_RESP_CTX: reports genTimeSeconds with zero microseconds and returns 1 to
// signal success.
int fixedTime(TS_RESP_CTX*, void*, long* seconds, long* microseconds)
{
    *seconds = genTimeSeconds;
    *microseconds = 0;
    return 1;
}

}  // namespace

// Overwrites any file already at the path with the one-page fixture.
SignedPdfBuilder::SignedPdfBuilder(std::string path) : path_(std::move(path))
{
    testpdf::writeFile(path_, testpdf::makePdf());
}

// The tag constructor leaves the file untouched, and contents_ and covered_ start empty.
SignedPdfBuilder SignedPdfBuilder::continuing(std::string path)
{
    if (!std::filesystem::exists(path))
        throw std::runtime_error("no file " + path + " to go on with");
    return SignedPdfBuilder(std::move(path), Existing{});
}

SignedPdfBuilder& SignedPdfBuilder::sign(const SignatureSpec& spec)
{
    // The kind selects both the field type passed to prepare and the default /SubFilter.
    const bool stamp = spec.kind == SignatureSpec::Kind::DocTimeStamp;
    auto doc = PdfDocument::open(path_);
    auto prepared = SignatureWriter::prepare(*doc, stamp ? SignatureType::DocTimeStamp : SignatureType::Signature,
                                             spec.filter, FieldPlacement{}, SignatureWriter::pdfDate(kSigningDate));
    const std::string subFilter = !spec.subFilter.empty() ? spec.subFilter : stamp ? "ETSI.RFC3161" : "DAVA.PAdES";
    // These keys overwrite whatever prepare put in the dictionary, so the spec has the last word
    // on /SubFilter, /Type and /Name.
    prepared.signature.replaceKey("/SubFilter", QPDFObjectHandle::newName("/" + subFilter));
    if (!spec.type.empty())
        prepared.signature.replaceKey("/Type", QPDFObjectHandle::newName("/" + spec.type));
    if (spec.name)
        prepared.signature.replaceKey("/Name", QPDFObjectHandle::newString(*spec.name));

    const std::string part = path_ + ".part";
    // O_TRUNC drops leftovers of an earlier failed step; the descriptor is closed on both the
    // success and the exception path.
    const int fd = ::open(part.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + part);
    hoststandin::pdf::WrittenSignature written;
    try {
        written = SignatureWriter::write(*doc, prepared, spec.reserved, fd, part);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);

    // The covered bytes are read back from the written part file, because the byte range offsets
    // refer to that file and not to path_.
    const std::string covered = coveredBytes(testpdf::readFile(part), written);
    std::string value;
    // A caller's function takes precedence; otherwise a token from TestPki's TSA for a time-stamp,
    // or a detached CMS by TestPki's signer.
    if (spec.value)
        value = spec.value(covered);
    else if (stamp)
        value = timeStampToken(covered);
    else
        value = testpki::cmsSign(testpki::TestPki::instance().signer, covered);
    SignatureWriter::embed(*doc->savedFile(), written, reinterpret_cast<const unsigned char*>(value.data()),
                           value.size());
    // The document is released before the part file replaces path_; the next step opens the
    // renamed file afresh.
    doc.reset();
    if (std::rename(part.c_str(), path_.c_str()) != 0)
        throw std::runtime_error("cannot rename " + part);
    // Stores the value as /Contents holds it: a 7000-byte CMS with 16000 reserved is kept followed
    // by 9000 zero bytes.
    contents_.push_back(value + std::string(spec.reserved - value.size(), '\0'));
    covered_.push_back(covered);
    return *this;
}

// An empty function leaves spec.value empty, so sign() falls back to a token from TestPki's TSA.
SignedPdfBuilder& SignedPdfBuilder::timeStamp(std::function<std::string(const std::string&)> value)
{
    SignatureSpec spec;
    spec.kind = SignatureSpec::Kind::DocTimeStamp;
    spec.value = std::move(value);
    return sign(spec);
}

// Builds a new /DSS dictionary and points the catalog at it, so any earlier /DSS is no longer
// reachable from the catalog.
SignedPdfBuilder& SignedPdfBuilder::addDss(const DssSpec& spec)
{
    auto doc = PdfDocument::open(path_);
    QPDF& q = doc->qpdf();
    // Each byte string becomes its own stream; with compress the data is swapped for its zlib form
    // under /FlateDecode, so decoding returns the original bytes.
    auto array = [&](const std::vector<std::string>& items) {
        auto a = QPDFObjectHandle::newArray();
        for (const auto& bytes : items) {
            auto stream = QPDFObjectHandle::newStream(&q, bytes);
            if (spec.compress)
                stream.replaceStreamData(deflateBytes(bytes), QPDFObjectHandle::newName("/FlateDecode"),
                                         QPDFObjectHandle::newNull());
            a.appendItem(stream);
        }
        return q.makeIndirectObject(a);
    };
    auto dss = QPDFObjectHandle::newDictionary();
    dss.replaceKey("/Type", QPDFObjectHandle::newName("/DSS"));
    // Empty lists leave their key out altogether rather than writing an empty array.
    auto put = [&](QPDFObjectHandle& dict, const char* key, const std::vector<std::string>& items) {
        if (!items.empty())
            dict.replaceKey(key, array(items));
    };
    put(dss, "/Certs", spec.certs);
    put(dss, "/CRLs", spec.crls);
    put(dss, "/OCSPs", spec.ocsps);
    put(dss, "/DAVA_LpaArtifacts", spec.lpaArtifacts);
    put(dss, "/DAVA_LpaSignatures", spec.lpaSignatures);
    put(dss, "/DAVA_PolicyArtifacts", spec.policyArtifacts);
    // /VRI is written only when enabled and at least one stream or dictionary entry exists.
    if (spec.withVri && !(spec.entries.empty() && spec.streamEntries.empty())) {
        auto vri = QPDFObjectHandle::newDictionary();
        // Stream entries go in first, so a dictionary entry with the same key replaces the stream.
        for (const auto& [key, bytes] : spec.streamEntries)
            vri.replaceKey("/" + key, QPDFObjectHandle::newStream(&q, bytes));
        for (const auto& entry : spec.entries) {
            auto e = QPDFObjectHandle::newDictionary();
            e.replaceKey("/Type", QPDFObjectHandle::newName("/VRI"));
            put(e, "/Cert", entry.certs);
            put(e, "/CRL", entry.crls);
            put(e, "/OCSP", entry.ocsps);
            put(e, "/DAVA_LpaArtifact", entry.lpaArtifacts);
            put(e, "/DAVA_LpaSignature", entry.lpaSignatures);
            put(e, "/DAVA_PolicyArtifact", entry.policyArtifacts);
            vri.replaceKey("/" + entry.key, q.makeIndirectObject(e));
        }
        dss.replaceKey("/VRI", q.makeIndirectObject(vri));
    }
    // The arrays, every /VRI entry, /VRI and /DSS are all made indirect objects before saving.
    q.getRoot().replaceKey("/DSS", q.makeIndirectObject(dss));
    saveUpdate(*doc, path_);
    return *this;
}

// Placeholder dictionaries reserve one object number per body, so "{k}" can be turned into a real
// reference before any body text is known.
SignedPdfBuilder& SignedPdfBuilder::addRawDss(const std::vector<std::string>& bodies, const std::string& catalogDss)
{
    auto doc = PdfDocument::open(path_);
    QPDF& q = doc->qpdf();
    std::vector<QPDFObjGen> objects;
    for (std::size_t k = 0; k < bodies.size(); ++k)
        objects.push_back(q.makeIndirectObject(QPDFObjectHandle::newDictionary()).getObjGen());
    IncrementalWriter::Overrides overrides;
    // Each reserved object is written with its raw body text, which may reference any other
    // reserved object, itself included.
    for (std::size_t k = 0; k < bodies.size(); ++k)
        overrides[objects[k]] = withReferences(bodies[k], objects);
    // qpdf parses a lone reference only inside a container.
    auto value = QPDFObjectHandle::parse(&q, "[" + withReferences(catalogDss, objects) + "]").getArrayItem(0);
    q.getRoot().replaceKey("/DSS", value);
    saveUpdate(*doc, path_, overrides);
    return *this;
}

// 20 digest bytes give 40 characters, high nibble first: a byte 0xAB becomes "AB".
std::string vriKey(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) == 1, "EVP_Digest");
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

// compressBound gives a buffer large enough for any input; compress writes the real length back
// into size, and resize trims to it.
std::string deflateBytes(const std::string& bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                 static_cast<uLong>(bytes.size())) != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(size);
    return out;
}

// The context accepts only SHA-256 imprints, signs with SHA-256 and names a single default policy.
std::string timeStampToken(const std::string& data, const testpki::Identity& tsa, std::optional<std::int64_t> genTime,
                           const std::vector<const X509*>& chain)
{
    TsCtxPtr ctx(TS_RESP_CTX_new());
    check(ctx != nullptr, "TS_RESP_CTX_new");
    ObjPtr policy(OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1));
    check(policy != nullptr, "OBJ_txt2obj");
    check(TS_RESP_CTX_set_signer_cert(ctx.get(), tsa.cert.get()) == 1, "TS_RESP_CTX_set_signer_cert");
    check(TS_RESP_CTX_set_signer_key(ctx.get(), tsa.key.get()) == 1, "TS_RESP_CTX_set_signer_key");
    check(TS_RESP_CTX_set_def_policy(ctx.get(), policy.get()) == 1, "TS_RESP_CTX_set_def_policy");
    check(TS_RESP_CTX_add_md(ctx.get(), EVP_sha256()) == 1, "TS_RESP_CTX_add_md");
    check(TS_RESP_CTX_set_signer_digest(ctx.get(), EVP_sha256()) == 1, "TS_RESP_CTX_set_signer_digest");
    // Without genTime, OpenSSL's own clock sets the time; with it, the shared global is set first
    // so fixedTime reports it.
    if (genTime) {
        genTimeSeconds = static_cast<long>(*genTime);
        TS_RESP_CTX_set_time_cb(ctx.get(), fixedTime, nullptr);
    }
    // The certificates are borrowed from the caller: the stack holds them without owning them, and
    // only the stack is freed.
    if (!chain.empty()) {
        std::unique_ptr<STACK_OF(X509), StackOnlyFree> certificates(sk_X509_new_null());
        check(certificates != nullptr, "sk_X509_new_null");
        for (const X509* certificate : chain)
            check(sk_X509_push(certificates.get(), const_cast<X509*>(certificate)) > 0, "sk_X509_push");
        // The context keeps its own references.
        check(TS_RESP_CTX_set_certs(ctx.get(), certificates.get()) == 1, "TS_RESP_CTX_set_certs");
    }
    const std::string request = testpki::tsRequest(data);
    BioPtr in(BIO_new_mem_buf(request.data(), static_cast<int>(request.size())));
    check(in != nullptr, "BIO_new_mem_buf");
    // When OpenSSL answers with a rejection there is no token, and the check below throws.
    TsRespPtr response(TS_RESP_create_response(ctx.get(), in.get()));
    check(response != nullptr, "TS_RESP_create_response");
    PKCS7* token = TS_RESP_get_token(response.get());
    check(token != nullptr, "TS_RESP_get_token");
    unsigned char* der = nullptr;
    // i2d_PKCS7 allocates der itself, so it is released with OPENSSL_free after copying.
    const int length = i2d_PKCS7(token, &der);
    check(length > 0, "i2d_PKCS7");
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

std::string withRewrittenGenTime(const std::string& token)
{
    // The TSTInfo's genTime is the token's first GeneralizedTime
    // ("YYYYMMDDHHMMSSZ"): certificates and signing times use UTCTime.
    std::string rewritten = token;
    // The search skips two bytes of tag and length to reach the text; at + 2 + 3 is the year's
    // fourth digit.
    const auto at = rewritten.find(std::string("\x18\x0f", 2));
    if (at == std::string::npos)
        throw std::runtime_error("the token has no genTime to rewrite");
    char& digit = rewritten[at + 2 + 3];
    // Adds 5 modulo 10 to the digit, so the year 2023 becomes 2028 and the new text still parses
    // as a time.
    digit = static_cast<char>('0' + (digit - '0' + 5) % 10);
    return rewritten;
}

std::string timeStampToken(const std::string& data, std::optional<std::int64_t> genTime)
{
    // Uses TestPki's TSA without an extra chain.
    return timeStampToken(data, testpki::TestPki::instance().tsa, genTime);
}

std::string withGenTimeRewritten(std::string token)
{
    // The first GeneralizedTime of 15 characters (a certificate's validity
    // before 2050 and a signing time are UTCTimes).
    const std::size_t at = token.find(std::string("\x18\x0F", 2));
    // Requires all 15 characters to lie inside the token before editing.
    check(at != std::string::npos && at + 2 + 15 <= token.size(), "genTime");
    // In "20231114221320Z", index 13 is the seconds' last digit '0', which becomes '1'; any other
    // digit becomes '0'.
    char& digit = token[at + 2 + 13];
    digit = digit == '0' ? '1' : '0';
    return token;
}

std::string withTimeStampTokens(const std::string& cmsDer, const std::vector<TokenMaker>& makers)
{
    // The signature value is taken once, and every maker receives the same bytes.
    const std::string signatureValue = testpki::signatureValueOf(cmsDer);
    std::vector<testpki::CmsAttribute> tokens;
    for (const TokenMaker& make : makers)
        tokens.push_back({"1.2.840.113549.1.9.16.2.14", make(signatureValue)});
    // Tokens are attached in maker order.
    return testpki::withUnsignedAttributes(cmsDer, tokens);
}

// notBefore is set to one year before notAfter: with notAfter 1700000000 it is 1668464000,
// 31536000 seconds earlier.
testpki::Identity tsaExpiringAt(std::int64_t notAfter)
{
    const testpki::TestPki& pki = testpki::TestPki::instance();
    testpki::CertSpec spec = testpki::leafSpec("CN=Expiring TSA,O=Pades Test,C=BR", {0x7E, 0x57});
    spec.timeStamping = true;
    testpki::Identity tsa = testpki::TestPki::issue(spec, &pki.intermediate);
    check(ASN1_TIME_set(X509_getm_notBefore(tsa.cert.get()), static_cast<time_t>(notAfter - 86400 * 365)) != nullptr,
          "ASN1_TIME_set");
    check(ASN1_TIME_set(X509_getm_notAfter(tsa.cert.get()), static_cast<time_t>(notAfter)) != nullptr,
          "ASN1_TIME_set");
    // Editing the validity invalidates the signature made at issue, so the certificate is signed
    // again with the intermediate's key.
    check(X509_sign(tsa.cert.get(), pki.intermediate.key.get(), EVP_sha256()) > 0, "X509_sign");
    return tsa;
}

namespace {

// A time-stamp authority naming the test certificate policy.
testpki::Identity authority(const std::string& subject, unsigned char serial, const testpki::Identity* issuer,
                            const testpki::CertExtras& extras = {})
{
    // The serial bytes are 0x20 followed by the caller's byte, keeping these authorities' serials
    // apart from each other.
    testpki::CertSpec spec = testpki::leafSpec(subject, {0x20, serial});
    spec.timeStamping = true;
    spec.policies = {testpki::kTestCertificatePolicy};
    return testpki::TestPki::issue(spec, issuer, extras);
}

}  // namespace

const testpki::Identity& tsaValidPast2049()
{
    // Made on the first call and shared afterwards; the validity end comes from extras instead of
    // leafSpec's default.
    static const testpki::Identity tsa = [] {
        testpki::CertExtras extras;
        extras.notAfter = "20600101000000Z";
        return authority("CN=Long Lived TSA,O=Pades Test,C=BR", 0x60, &testpki::TestPki::instance().intermediate,
                         extras);
    }();
    return tsa;
}

const testpki::Identity& selfSignedTsa()
{
    // The name and serial number of TestPki's TSA.
    static const testpki::Identity tsa = authority("CN=Test TSA,O=Pades Test,C=BR", 0x01, nullptr);
    return tsa;
}

const testpki::Identity& tsaOutsideTheRootStore()
{
    // A root of its own, made once, with a key no test store holds.
    static const testpki::Identity root = testpki::TestPki::issue(
        {"CN=Test Root CA,O=Elsewhere,C=BR", {0x01}, true, 3, false, {}, nullptr, {}}, nullptr);
    static const testpki::Identity tsa = authority("CN=Test TSA,O=Elsewhere,C=BR", 0x02, &root);
    return tsa;
}

}  // namespace signedpdf
