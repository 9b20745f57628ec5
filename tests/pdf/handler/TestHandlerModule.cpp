// A security-handler module for the host's tests: it loads through the same
// entry, set-up and handshake as a real module, registers one handler record
// and signs with OpenSSL (a detached CMS over the data buffer). It also
// rewrites its SubFilter in the saved file before reading the data, as a
// handler may, and adds a security store (/DSS of the catalog) to the document
// during the size request of a document time-stamp.
//
// Driven by environment variables, read at init:
//   PDFHOST_TEST_KEY, PDFHOST_TEST_CERT   PEM key and certificate to sign with
//   PDFHOST_TEST_FAIL                     session | properties | size | value |
//                                         oversize | validate | init | handshake |
//                                         old-version
//   PDFHOST_TEST_HANDLER                  handler name (default "TEST_Handler")
//   PDFHOST_TEST_NOTE                     a note shown while preparing a signature
//   PDFHOST_TEST_QUESTION                 the title of a two-button question asked
//                                         while preparing a signature (its answer is
//                                         not used, as "no button" is not either)
//   PDFHOST_TEST_STORE                    "1": the signer is chosen from the personal
//                                         store of the Windows stand-in and signs
//                                         through its message signing
//   PDFHOST_TEST_RESULT                   "digest,id,trustFlags": the results of a
//                                         signature that verifies, in place of 7,4,1
//   PDFHOST_TEST_ERROR_TEXT               the ErrorText property of such a signature,
//                                         as Windows-1252 bytes (as a module writes
//                                         its catalogue's texts)
//   PDFHOST_TEST_ANSWER                   "digest,id,trustFlags": the results of every
//                                         validation, without looking at the signature
//                                         (ErrorText "test answer D,I,T"), as a module
//                                         whose checks stop before its integrity is
//                                         known; "-1": the validation fails (read at
//                                         each validation)
//   PDFHOST_TEST_LOG                      a number N: a refused value request first
//                                         writes N ERROR lines (Windows-1252) between
//                                         INFO lines to $APPDATA/Adobe/Quorvel/logs/plugin.log
//
// PDFHOST_TEST_FAIL "wait" holds the value request up to 30 seconds (a run to
// interrupt). Its validity logos follow the results as a module may: kind 1
// "Test Valid" for digest 7 whatever the id, "Test Unknown" for digest 0 to 2;
// kind 3 "Test Invalid" for digest 3 or 6.
#include "hostapi/HostApi.h"
#include "support/pdf/OpenSslHandles.h"
#include "win/CertContext.h"
#include "win/CertStore.h"
#include "win/CertificateSelector.h"
#include "win/MessageSigner.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testpdf::BioPtr;
using testpdf::CmsPtr;
using testpdf::KeyPtr;
using testpdf::X509Ptr;

struct Module {
    HostExtensionId extension = nullptr;
    const HostCoreTable* core = nullptr;
    const HostCosTable* cos = nullptr;
    const HostPDModelTable* pdModel = nullptr;
    const HostAcroViewTable* acroView = nullptr;
    const HostASExtraTable* asExtra = nullptr;
    const HostAcroSupportTable* support = nullptr;
    const HostPubSecTable* pubSec = nullptr;
    const HostDigSigTable* digSig = nullptr;
    const HostFormsTable* forms = nullptr;
    HostPubSecHandlerRecord record{};
    std::vector<HostCallback> callbacks;
    std::string handlerName = "TEST_Handler";
    std::string fail;
    std::string lastError;
    std::string validation;
    bool registered = false;
    bool useStore = false;
    win::PCCertContext chosen = nullptr; // the certificate chosen from the personal store
};

Module& module()
{
    static Module m;
    return m;
}

int engineTag; // the one engine: its address is the handle

const void* table(const char* name, uint32_t version)
{
    return module().core->getTable(module().core->atomFromString(name), version);
}

std::string env(const char* name, const char* fallback = "")
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

bool failing(const char* step)
{
    return module().fail == step;
}

std::string opensslError()
{
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = "unknown OpenSSL error";
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    return text;
}

// All bytes of the request's data buffer, read in chunks as the host hands them.
std::string readDataBuffer(HostDataBuffer buffer)
{
    std::string bytes;
    const uint8_t* chunk = nullptr;
    size_t length = 0;
    while (module().pubSec->dataBufferRead(buffer, HOST_DATA_BUFFER_CHUNK, &chunk, &length)) {
        if (length > HOST_DATA_BUFFER_CHUNK)
            return std::string(); // a host that breaks its promise gets nothing signed
        bytes.append(reinterpret_cast<const char*>(chunk), length);
    }
    return bytes;
}

// A memory-lean reader of the request's data buffer for OpenSSL: the signing
// and verifying code pulls the bytes through it as it hashes them, so a
// document of any size is never held whole. A chunk longer than asked for
// is a host fault and fails the read.
struct DataBufferSource {
    HostDataBuffer buffer = nullptr;
    const uint8_t* chunk = nullptr;
    size_t left = 0;
    bool done = false;
};

int dataBufferBioRead(BIO* bio, char* out, int size)
{
    auto* source = static_cast<DataBufferSource*>(BIO_get_data(bio));
    if (source == nullptr || out == nullptr || size <= 0)
        return -1;
    int copied = 0;
    while (copied < size && !source->done) {
        if (source->left == 0) {
            size_t length = 0;
            const uint8_t* chunk = nullptr;
            if (!module().pubSec->dataBufferRead(source->buffer, HOST_DATA_BUFFER_CHUNK, &chunk, &length)) {
                source->done = true;
                break;
            }
            if (length > HOST_DATA_BUFFER_CHUNK || (chunk == nullptr && length != 0))
                return -1;
            source->chunk = chunk;
            source->left = length;
            continue;
        }
        size_t n = std::min(source->left, static_cast<size_t>(size - copied));
        std::memcpy(out + copied, source->chunk, n);
        source->chunk += n;
        source->left -= n;
        copied += static_cast<int>(n);
    }
    return copied;
}

long dataBufferBioCtrl(BIO* bio, int command, long, void*)
{
    auto* source = static_cast<DataBufferSource*>(BIO_get_data(bio));
    switch (command) {
    case BIO_CTRL_EOF:
        return source != nullptr && source->done && source->left == 0 ? 1 : 0;
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

// The BIO method, made once and freed when the module is unloaded.
const BIO_METHOD* dataBufferBioMethod()
{
    struct Method {
        BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "host data buffer");
        Method()
        {
            if (method != nullptr && (BIO_meth_set_read(method, dataBufferBioRead) != 1 ||
                                      BIO_meth_set_ctrl(method, dataBufferBioCtrl) != 1)) {
                BIO_meth_free(method);
                method = nullptr;
            }
        }
        ~Method() { BIO_meth_free(method); }
    };
    static Method made;
    return made.method;
}

// A BIO over the data buffer, null when OpenSSL cannot make one; `source`
// must outlive it.
BioPtr dataBufferBio(DataBufferSource& source)
{
    const BIO_METHOD* method = dataBufferBioMethod();
    BioPtr bio(method == nullptr ? nullptr : BIO_new(method));
    if (bio) {
        BIO_set_data(bio.get(), &source);
        BIO_set_init(bio.get(), 1);
    }
    return bio;
}

// Rewrites the last occurrence of `from` in the active document's saved file.
// The file is searched from its end in blocks of bounded size (the text sits
// in the newest revision, near the end).
void rewriteLast(const std::string& from, const std::string& to)
{
    Module& m = module();
    HostPdfDoc doc = m.acroView->docViewPdfDoc(m.acroView->activeDocView());
    HostFile file = m.pdModel->pdDocFile(doc);
    int64_t length = m.digSig->fileLength(file);
    if (length <= 0 || from.empty())
        return;
    constexpr int64_t block = 64 * 1024;
    const int64_t overlap = static_cast<int64_t>(from.size()) - 1;
    std::string bytes;
    for (int64_t end = length; end > overlap;) {
        int64_t start = std::max<int64_t>(0, end - block);
        // Each block carries the first bytes of the block after it, so a match
        // across the boundary is found.
        int64_t stop = std::min(length, end + overlap);
        bytes.assign(static_cast<size_t>(stop - start), '\0');
        if (!m.digSig->fileSeek(file, start))
            return;
        size_t got = m.digSig->fileRead(file, bytes.data(), bytes.size());
        bytes.resize(got);
        size_t at = bytes.rfind(from);
        if (at != std::string::npos) {
            HostFileRange range{0, 0, static_cast<uint64_t>(start) + at, to.size()};
            m.digSig->fileWriteRange(file, &range, to.data());
            return;
        }
        end = start;
    }
}

std::string signDetached(HostDataBuffer data)
{
    BioPtr keyBio(BIO_new_file(env("PDFHOST_TEST_KEY").c_str(), "r"));
    BioPtr certBio(BIO_new_file(env("PDFHOST_TEST_CERT").c_str(), "r"));
    if (!keyBio || !certBio)
        throw std::runtime_error("cannot read the test key or certificate");
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    DataBufferSource source{data};
    BioPtr in = dataBufferBio(source);
    if (!key || !cert || !in)
        throw std::runtime_error("cannot load the test key: " + opensslError());
    CmsPtr cms(CMS_sign(cert.get(), key.get(), nullptr, in.get(), CMS_DETACHED | CMS_BINARY));
    if (!cms)
        throw std::runtime_error("CMS_sign failed: " + opensslError());
    unsigned char* der = nullptr;
    int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0)
        throw std::runtime_error("cannot encode the CMS: " + opensslError());
    std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return out;
}

// The personal store's certificate that the user chooses, or an exception.
win::PCCertContext chooseFromStore()
{
    win::HCertStore store = win::openSystemStore("MY");
    if (store == nullptr)
        throw std::runtime_error("cannot open the personal certificate store");
    win::PCCertContext chosen = win::selectCertificateFromStore(store, nullptr, "Certificates",
                                                                "Choose the signing certificate", 0, 0, nullptr);
    win::closeStore(store);
    if (chosen == nullptr)
        throw std::runtime_error("no certificate chosen");
    return chosen;
}

// A detached CMS over the data, made by the Windows stand-in with the chosen
// certificate's key.
std::string signWithStore(const std::string& data)
{
    win::PCCertContext cert = module().chosen;
    if (cert == nullptr)
        throw std::runtime_error("no certificate was chosen before the value request");
    win::SignMessagePara para{};
    para.size = sizeof para;
    para.msgEncodingType = win::kX509AsnEncoding | win::kPkcs7AsnEncoding;
    para.signingCert = cert;
    para.hashAlgorithm.objectId = "2.16.840.1.101.3.4.2.1";
    para.msgCertCount = 1;
    para.msgCerts = &cert;
    const unsigned char* part = reinterpret_cast<const unsigned char*>(data.data());
    std::uint32_t partSize = static_cast<std::uint32_t>(data.size());
    std::uint32_t size = 0;
    if (!win::signMessage(&para, true, 1, &part, &partSize, nullptr, &size))
        throw std::runtime_error("the personal store could not sign");
    std::string out(size, '\0');
    if (!win::signMessage(&para, true, 1, &part, &partSize, reinterpret_cast<unsigned char*>(out.data()), &size))
        throw std::runtime_error("the personal store could not sign");
    out.resize(size);
    return out;
}

// Empty when the CMS verifies over the data, else the reason.
std::string verifyDetached(const uint8_t* value, size_t length, HostDataBuffer data)
{
    const unsigned char* p = value;
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(length)));
    if (!cms)
        return "the signature value is not a CMS: " + opensslError();
    DataBufferSource source{data};
    BioPtr in = dataBufferBio(source);
    if (!in)
        return "cannot read the data buffer: " + opensslError();
    if (CMS_verify(cms.get(), nullptr, nullptr, in.get(), nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        return "the signature does not match the document: " + opensslError();
    return std::string();
}

// ---- engine callbacks ----------------------------------------------------

int32_t sessionAcquire(HostPubSecEngine, void**, int32_t, void*, void*, HostBool)
{
    if (failing("session")) {
        module().lastError = "session refused by the test handler";
        return -1;
    }
    return 1;
}

int32_t sessionRelease(HostPubSecEngine, int32_t)
{
    return 1;
}

int32_t sessionReady(HostPubSecEngine, int32_t)
{
    return 1;
}

int32_t sigGetSigProperties(HostPubSecEngine, HostSigPropParams* params)
{
    if (params == nullptr)
        return -1;
    std::string note = env("PDFHOST_TEST_NOTE");
    if (!note.empty())
        module().acroView->noteAlert(note.c_str());
    std::string question = env("PDFHOST_TEST_QUESTION");
    if (!question.empty()) {
        Module& m = module();
        HostAlertParams alert{};
        alert.size = sizeof alert;
        alert.kind = HOST_ALERT_KIND_QUESTION;
        alert.buttonSet = HOST_ALERT_BUTTONS_TWO;
        alert.title = m.asExtra->textFromString(question.c_str(), HOST_TEXT_ENCODING_UTF8);
        alert.message = m.asExtra->textFromString("Go on?", HOST_TEXT_ENCODING_UTF8);
        m.acroView->alert(&alert);
        m.asExtra->textDestroy(alert.title);
        m.asExtra->textDestroy(alert.message);
    }
    if (failing("properties")) {
        module().lastError = "no certificate chosen";
        params->result = 0;
        return 1;
    }
    if (module().useStore) {
        try {
            win::PCCertContext chosen = chooseFromStore();
            win::freeCertificateContext(module().chosen);
            module().chosen = chosen;
        } catch (const std::exception& e) {
            module().lastError = e.what();
            params->result = 0;
            return 1;
        }
        void* memory = module().support->memAlloc(module().chosen->encodedSize);
        if (memory != nullptr) {
            std::memcpy(memory, module().chosen->encoded, module().chosen->encodedSize);
            module().asExtra->cabinetPutBytes(params->properties, "0", memory, module().chosen->encodedSize);
        }
        params->result = 2;
        params->hasCertificate = 1;
        return 1;
    }
    // The signer's certificate goes into the properties as DER bytes under "0".
    BioPtr certBio(BIO_new_file(env("PDFHOST_TEST_CERT").c_str(), "r"));
    X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
    unsigned char* der = nullptr;
    int length = cert ? i2d_X509(cert.get(), &der) : -1;
    if (length > 0) {
        void* memory = module().support->memAlloc(static_cast<size_t>(length));
        if (memory != nullptr) {
            std::memcpy(memory, der, static_cast<size_t>(length));
            module().asExtra->cabinetPutBytes(params->properties, "0", memory, static_cast<size_t>(length));
        }
    }
    OPENSSL_free(der);
    ERR_clear_error();
    params->result = 2;
    params->hasCertificate = 1;
    return 1;
}

// The module log's lines of a refusal: PDFHOST_TEST_LOG ERROR lines, numbered
// from 1, each after an INFO line, in Windows-1252 ("ação" as 61 E7 E3 6F).
void writeLogLines()
{
    const int count = std::atoi(env("PDFHOST_TEST_LOG", "0").c_str());
    if (count <= 0)
        return;
    const std::filesystem::path folder = std::filesystem::path(env("APPDATA")) / "Adobe" / "Quorvel" / "logs";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream log(folder / "plugin.log", std::ios::binary | std::ios::app);
    for (int i = 1; i <= count; ++i) {
        log << "[12:00:00.000] [Information] passo " << i << "\n";
        log << "[12:00:00.000] [Error] falha " << i << ": a\xE7\xE3o recusada\n";
    }
}

int32_t sigGetSigValue(HostPubSecEngine, HostSigValueParams* params)
{
    Module& m = module();
    if (params == nullptr)
        return -1;
    try {
        if (params->sizeOnly == 0) {
            if (failing("size")) {
                m.lastError = "size refused";
                return 1;
            }
            if (params->sigKind == HOST_SIG_KIND_DOC_TIMESTAMP) {
                // Objects added now go into the same update as the time-stamp.
                HostCosDoc cosDoc = m.pdModel->pdDocCosDoc(params->document);
                HostPdfObj store = m.cos->newDict(cosDoc, HOST_TRUE, 2);
                m.cos->dictPutByString(store, "Marker",
                                       m.cos->newName(cosDoc, HOST_FALSE, m.core->atomFromString("TestStore")));
                m.cos->dictPutByString(m.cos->catalog(cosDoc), "DSS", store);
                // The signatures that a handler finds now: the earlier ones only.
                HostPdfObj form = m.cos->dictGetByString(m.cos->catalog(cosDoc), "AcroForm");
                HostPdfObj fields = m.cos->dictGetByString(form, "Fields");
                int32_t signatures = 0;
                for (int32_t i = 0; i < m.cos->arrayLength(fields); ++i) {
                    HostPdfObj value = m.cos->dictGetByString(m.cos->arrayGet(fields, i), "V");
                    signatures += m.cos->objType(value) == HOST_PDF_DICT ? 1 : 0;
                }
                m.cos->dictPutByString(store, "Signatures", m.cos->newInteger(cosDoc, HOST_FALSE, signatures));
            }
            params->valueLength = 8192;
            return 1;
        }
        if (failing("value")) {
            m.lastError = "the test handler refused to sign";
            writeLogLines();
            return 1;
        }
        if (failing("wait"))
            std::this_thread::sleep_for(std::chrono::seconds(30));
        if (params->sigKind == HOST_SIG_KIND_ETSI_CADES)
            rewriteLast("ETSI.CAdES.detached", "TEST.PAdES         ");
        std::string value = m.useStore ? signWithStore(readDataBuffer(params->data)) : signDetached(params->data);
        if (failing("oversize"))
            value.append(9000, '\0');
        void* memory = m.support->memAlloc(value.size());
        if (memory == nullptr)
            throw std::runtime_error("no memory");
        std::memcpy(memory, value.data(), value.size());
        params->value = memory;
        params->valueLength = static_cast<uint32_t>(value.size());
    } catch (const std::exception& e) {
        m.lastError = e.what();
    }
    return 1;
}

int32_t sigValidate(HostPubSecEngine, HostValidationParams* params)
{
    Module& m = module();
    if (params == nullptr || failing("validate"))
        return -1;
    const std::string answer = env("PDFHOST_TEST_ANSWER");
    int answered[3] = {0, 0, 0};
    if (answer == "-1") {
        m.lastError = "the test handler could not validate the signature";
        return -1;
    }
    if (std::sscanf(answer.c_str(), "%d,%d,%d", &answered[0], &answered[1], &answered[2]) == 3) {
        m.asExtra->cabinetPutInt(params->results, "digest", answered[0]);
        m.asExtra->cabinetPutInt(params->results, "id", answered[1]);
        m.asExtra->cabinetPutInt(params->results, "trustFlags", answered[2]);
        m.asExtra->cabinetPutString(params->properties, "ErrorText", ("test answer " + answer).c_str(),
                                    HOST_TEXT_ENCODING_UTF8);
        return 1;
    }
    m.validation = verifyDetached(params->sigValue, params->sigValueLength, params->data);
    bool ok = m.validation.empty();
    int digest = ok ? 7 : 0, id = ok ? 4 : 2, trustFlags = ok ? 1 : 0;
    const std::string result = env("PDFHOST_TEST_RESULT");
    if (ok && !result.empty() && std::sscanf(result.c_str(), "%d,%d,%d", &digest, &id, &trustFlags) == 3 &&
        result != "7,4,1")
        m.validation = "test result " + result;
    m.asExtra->cabinetPutInt(params->results, "digest", digest);
    m.asExtra->cabinetPutInt(params->results, "id", id);
    m.asExtra->cabinetPutInt(params->results, "trustFlags", trustFlags);
    const std::string errorText = env("PDFHOST_TEST_ERROR_TEXT");
    if (ok && !errorText.empty())
        m.asExtra->cabinetPutString(params->properties, "ErrorText", errorText.c_str(),
                                    HOST_TEXT_ENCODING_WINDOWS1252);
    else
        m.asExtra->cabinetPutString(params->properties, "ErrorText", m.validation.c_str(), HOST_TEXT_ENCODING_UTF8);
    return 1;
}

int32_t sigAuthenticate(HostPubSecEngine, void**, void*, HostBool)
{
    return 1;
}

int32_t performOperation(HostPubSecEngine, int32_t, void*, void*)
{
    return 0;
}

HostPubSecEngine newEngine()
{
    return reinterpret_cast<HostPubSecEngine>(&engineTag);
}

void destroyEngine(HostPubSecEngine) {}

HostBool getBoolProperty(HostPubSecEngine, const char*, HostBool defaultValue)
{
    return defaultValue;
}

int32_t getInt32Property(HostPubSecEngine, const char* name, int32_t defaultValue)
{
    return name != nullptr && std::strcmp(name, "version") == 0 ? 1 : defaultValue;
}

HostAtom getAtomProperty(HostPubSecEngine, const char* name)
{
    Module& m = module();
    if (name == nullptr)
        return HOST_NULL_ATOM;
    if (std::strcmp(name, "PubSecHandlerName") == 0 || std::strcmp(name, "DigSigHandlerName") == 0)
        return m.core->atomFromString(m.handlerName.c_str());
    if (std::strcmp(name, "SubFilter") == 0)
        return m.core->atomFromString("TEST.PAdES");
    return HOST_NULL_ATOM;
}

HostText getTextProperty(HostPubSecEngine, const char* name, int32_t index)
{
    Module& m = module();
    if (name == nullptr)
        return nullptr;
    if (std::strcmp(name, "exception") == 0 && index == -1 && !m.lastError.empty())
        return m.asExtra->textFromString(m.lastError.c_str(), HOST_TEXT_ENCODING_UTF8);
    if (std::strcmp(name, "uiName") == 0)
        return m.asExtra->textFromString("Test handler", HOST_TEXT_ENCODING_UTF8);
    return nullptr;
}

HostText getValidityText(HostCabinet results, int32_t kind, void*)
{
    Module& m = module();
    if (kind < 8 || kind > 10)
        return nullptr;
    bool ok = m.validation.empty();
    std::string text = ok ? "TEST: signature valid" : "TEST: signature invalid: " + m.validation;
    return m.asExtra->textFromString(text.c_str(), HOST_TEXT_ENCODING_UTF8);
}

HostAtom getValidityLogoAtom(HostCabinet results, int32_t kind)
{
    Module& m = module();
    const int digest = m.asExtra->cabinetGetInt(results, "digest", 0);
    if (kind == 1 && digest == 7)
        return m.core->atomFromString("Test Valid");
    if (kind == 1 && digest >= 0 && digest <= 2)
        return m.core->atomFromString("Test Unknown");
    if (kind == 3 && (digest == 3 || digest == 6))
        return m.core->atomFromString("Test Invalid");
    return HOST_NULL_ATOM;
}

const char validLogo[] = "% TestValid\nq 0 1 0 rg 0 0 99 99 re f Q";
const HostFixedRect logoBox{0, HOST_FIXED_FROM_INT(99), HOST_FIXED_FROM_INT(99), 0};

void getLogo(HostAtom logo, const char** stream, const HostFixedRect** box)
{
    if (stream != nullptr)
        *stream = nullptr;
    if (box != nullptr)
        *box = nullptr;
    if (logo == module().core->atomFromString("Test Valid")) {
        if (stream != nullptr)
            *stream = validLogo;
        if (box != nullptr)
            *box = &logoBox;
    }
}

// The appearance: one layer made by the host's layer service, assembled by the
// host over its frame.
int32_t sigCreateAppearance(HostPubSecEngine, HostPdfObj* out, HostAppearanceRequest* request)
{
    Module& m = module();
    if (out == nullptr || request == nullptr)
        return 0;
    HostCosDoc cosDoc = m.pdModel->pdDocCosDoc(request->document);
    HostPdfObj annot = m.pdModel->fieldAnnot(request->field);
    HostAppearanceTraits traits{}, first{}, second{};
    m.forms->annotTraitsPair(annot, &first, &second);
    m.forms->annotTraits(annot, &traits);
    HostFixedRect rect{};
    if (!m.pdModel->annotRect(annot, &rect))
        return 0;
    HostFixed width = rect.right - rect.left, height = rect.top - rect.bottom;
    HostFixedRect box{0, height, width, 0};
    HostLayerDescriptor descriptor{0, HOST_FIXED_ONE,
                                   m.asExtra->textFromString("Signed by the test handler", HOST_TEXT_ENCODING_UTF8)};
    HostPdfObj layers[4] = {m.cos->nullObj(),
                            m.digSig->newLayerForm(cosDoc, &descriptor, &box, request->layerSource, request->field),
                            m.cos->nullObj(), m.cos->nullObj()};
    m.asExtra->textDestroy(descriptor.label);
    HostFixedMatrix identity{HOST_FIXED_ONE, 0, 0, HOST_FIXED_ONE, 0, 0};
    HostFixedMatrix matrices[4] = {identity, identity, identity, identity};
    HostFixed scale[2] = {0, HOST_FIXED_ONE};
    HostAppearanceAssembly assembly{cosDoc, layers, matrices, 0, 4, &traits, &first, &second,
                                    width, height, 0, 0, scale};
    *out = m.digSig->assembleAppearance(&assembly);
    return m.cos->objType(*out) == HOST_PDF_STREAM ? 1 : 0;
}

// ---- set-up ----------------------------------------------------------------

HostCallback callback(HostProc proc)
{
    HostCallback cb = module().core->newCallback(module().extension, proc);
    module().callbacks.push_back(cb);
    return cb;
}

template <class F> HostProc proc(F* f)
{
    return reinterpret_cast<HostProc>(f);
}

HostBool exportTables()
{
    return HOST_TRUE;
}

HostBool importTables()
{
    Module& m = module();
    m.pubSec = static_cast<const HostPubSecTable*>(table(HOST_TABLE_PUBSEC, HOST_VERSION_PUBSEC));
    m.digSig = static_cast<const HostDigSigTable*>(table(HOST_TABLE_DIGSIG, HOST_VERSION_DIGSIG));
    m.forms = static_cast<const HostFormsTable*>(table(HOST_TABLE_FORMS, HOST_VERSION_FORMS));
    return m.pubSec != nullptr && m.digSig != nullptr && m.forms != nullptr;
}

HostBool init()
{
    Module& m = module();
    m.fail = env("PDFHOST_TEST_FAIL");
    m.handlerName = env("PDFHOST_TEST_HANDLER", "TEST_Handler");
    m.useStore = env("PDFHOST_TEST_STORE") == "1";
    if (failing("init") || m.pubSec == nullptr)
        return HOST_FALSE;
    HostPubSecHandlerRecord& r = m.record;
    r = HostPubSecHandlerRecord{};
    r.size = sizeof r;
    r.engine = newEngine();
    r.newEngine = callback(proc(&newEngine));
    r.destroyEngine = callback(proc(&destroyEngine));
    r.getBoolProperty = callback(proc(&getBoolProperty));
    r.getAtomProperty = callback(proc(&getAtomProperty));
    r.getInt32Property = callback(proc(&getInt32Property));
    r.getTextProperty = callback(proc(&getTextProperty));
    r.sessionAcquire = callback(proc(&sessionAcquire));
    r.sessionRelease = callback(proc(&sessionRelease));
    r.sessionReady = callback(proc(&sessionReady));
    r.performOperation = callback(proc(&performOperation));
    r.sigGetSigProperties = callback(proc(&sigGetSigProperties));
    r.sigAuthenticate = callback(proc(&sigAuthenticate));
    r.sigGetSigValue = callback(proc(&sigGetSigValue));
    r.sigValidate = callback(proc(&sigValidate));
    r.getValidityText = callback(proc(&getValidityText));
    r.getLogo = callback(proc(&getLogo));
    r.getValidityLogoAtom = callback(proc(&getValidityLogoAtom));
    r.sigCreateAppearance = callback(proc(&sigCreateAppearance));
    m.registered = m.pubSec->registerHandler(m.extension, &r) != 0;
    return m.registered ? HOST_TRUE : HOST_FALSE;
}

HostBool unload()
{
    Module& m = module();
    if (m.registered)
        m.pubSec->unregisterHandler(&m.record);
    m.registered = false;
    for (HostCallback cb : m.callbacks)
        m.core->destroyCallback(cb);
    m.callbacks.clear();
    win::freeCertificateContext(m.chosen);
    m.chosen = nullptr;
    return HOST_TRUE;
}

HostBool handshake(uint32_t version, HostHandshakeData* data)
{
    Module& m = module();
    if (version != HOST_HANDSHAKE_VERSION || data == nullptr || env("PDFHOST_TEST_FAIL") == "handshake")
        return HOST_FALSE;
    data->extensionName = m.core->atomFromString("Test handler module");
    data->exportTables = callback(proc(&exportTables));
    data->importTables = callback(proc(&importTables));
    data->init = callback(proc(&init));
    data->unload = callback(proc(&unload));
    return HOST_TRUE;
}

HostBool setup(uint32_t version, HostSetupData* data)
{
    Module& m = module();
    if (version != HOST_HANDSHAKE_VERSION || data == nullptr || data->version != HOST_HANDSHAKE_VERSION ||
        data->core == nullptr)
        return HOST_FALSE;
    m.extension = data->extensionId;
    m.core = data->core;
    m.support = static_cast<const HostAcroSupportTable*>(table(HOST_TABLE_ACROSUPPORT, HOST_VERSION_ACROSUPPORT));
    m.cos = static_cast<const HostCosTable*>(table(HOST_TABLE_COS, HOST_VERSION_COS));
    m.pdModel = static_cast<const HostPDModelTable*>(table(HOST_TABLE_PDMODEL, HOST_VERSION_PDMODEL));
    m.acroView = static_cast<const HostAcroViewTable*>(table(HOST_TABLE_ACROVIEW, HOST_VERSION_ACROVIEW));
    m.asExtra = static_cast<const HostASExtraTable*>(table(HOST_TABLE_ASEXTRA, HOST_VERSION_ASEXTRA));
    if (m.support == nullptr || m.cos == nullptr || m.pdModel == nullptr || m.acroView == nullptr ||
        m.asExtra == nullptr)
        return HOST_FALSE;
    data->handshake = callback(proc(&handshake));
    return HOST_TRUE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) HostBool PlugInMain(uint32_t hostVersion, uint32_t* version,
                                                                      HostSetupProc* setupProc, void*)
{
    if (version == nullptr || setupProc == nullptr)
        return HOST_FALSE;
    // "old-version" plays a module of an older handshake.
    *version = std::min(hostVersion, env("PDFHOST_TEST_FAIL") == "old-version" ? 0x10000u : HOST_HANDSHAKE_VERSION);
    *setupProc = &setup;
    return HOST_TRUE;
}
