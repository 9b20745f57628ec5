#include "workflow/SigningWorkflow.h"

#include "CoreServices.h"
#include "PdfOperations.h"
#include "hoststandin/HostStandIn.h"
#include "hoststandin/Interruption.h"
#include "pdf/InputRefusal.h"
#include "pdf/PageTree.h"
#include "pdf/PdfError.h"
#include "pdf/PdfHostState.h"
#include "workflow/SecurityHandler.h"
#include "workflow/WorkflowError.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <qpdf/Constants.h>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hoststandin::pdf {
namespace {

namespace fs = std::filesystem;

// The output file under construction: a temporary file next to the final
// name, removed unless the run completes and renames it.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const std::string& output) : final_(output)
    {
        fs::path target(output);
        fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            throw WorkflowError(2, "the output folder " + folder.string() + " does not exist",
                                WorkflowError::Subject::Usage);
        std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
        // An interruption removes the file: it is registered as soon as it exists.
        InterruptionsHeld held;
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0)
            throw WorkflowError(2, "cannot write into the output folder " + folder.string() + ": " +
                                       std::strerror(errno),
                                WorkflowError::Subject::Usage);
        path_ = pattern;
        folder_ = folder.string();
        registerTemporaryFile(path_);
    }
    ~TemporaryOutput()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!committed_) {
            InterruptionsHeld held;
            ::unlink(path_.c_str());
            forgetTemporaryFile(path_);
        }
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    void commit()
    {
        // mkstemp made the file private; give it the mode a new file gets.
        mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd_, 0666 & ~mask) != 0 || ::fsync(fd_) != 0 || ::close(fd_) != 0) {
            fd_ = -1;
            throw WorkflowError(1, "cannot write " + path_ + ": " + std::strerror(errno));
        }
        fd_ = -1;
        {
            // Renamed and forgotten at once: an interruption removes the
            // temporary file or leaves the complete output, never the output.
            InterruptionsHeld held;
            if (::rename(path_.c_str(), final_.c_str()) != 0)
                throw WorkflowError(1, "cannot create " + final_ + ": " + std::strerror(errno));
            committed_ = true;
            forgetTemporaryFile(path_);
        }
        // The rename itself is durable once the folder is synced.
        int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }

private:
    std::string final_;
    std::string folder_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

// The document shown in the viewer for the run's duration.
class ShownDocument {
public:
    explicit ShownDocument(std::shared_ptr<PdfDocument> doc) : view_(PdfHostState::get().show(std::move(doc))) {}
    ~ShownDocument() { PdfHostState::get().close(view_); }
    ShownDocument(const ShownDocument&) = delete;
    ShownDocument& operator=(const ShownDocument&) = delete;
    void setPage(int pageNumber)
    {
        if (HostDocViewRec* v = PdfHostState::get().view(view_))
            v->pageNumber = pageNumber;
    }

private:
    HostDocView view_;
};

// A session of the handler, released whatever happens after it was acquired.
class Session {
public:
    Session(const SecurityHandler& handler, int32_t operation) : handler_(handler), operation_(operation) {}
    ~Session() { handler_.sessionRelease(operation_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    const SecurityHandler& handler_;
    int32_t operation_;
};

class Cabinet {
public:
    Cabinet() : cabinet_(asExtraTable().cabinetNew()) {}
    ~Cabinet() { asExtraTable().cabinetDestroy(cabinet_); }
    Cabinet(const Cabinet&) = delete;
    Cabinet& operator=(const Cabinet&) = delete;
    HostCabinet get() const { return cabinet_; }

private:
    HostCabinet cabinet_;
};

class DataBuffer {
public:
    explicit DataBuffer(std::unique_ptr<ByteRangeReader> reader)
        : buffer_(PdfHostState::get().newDataBuffer(std::move(reader)))
    {
    }
    ~DataBuffer() { PdfHostState::get().releaseDataBuffer(buffer_); }
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;
    HostDataBuffer get() const { return buffer_; }

private:
    HostDataBuffer buffer_;
};

// What the handler says went wrong: its "exception" text, and what the user
// interface could not answer.
std::string handlerFailure(const SecurityHandler& handler, const std::string& what)
{
    std::string message = "the security handler " + what;
    std::string reason = handler.textProperty("exception", -1);
    if (!reason.empty())
        message += ": " + reason;
    if (HostStandIn* host = HostStandIn::current()) {
        if (!host->lastUiError().empty())
            message += " (" + host->lastUiError() + ")";
    }
    return message;
}

// A question that the user interface could not answer (a scripted run without an
// answer for it) fails the operation: the handler would otherwise go on with "no
// button" as if it were a choice.
void requireAnsweredQuestions(const std::string& step)
{
    HostStandIn* host = HostStandIn::current();
    if (host != nullptr && !host->lastUiError().empty())
        throw WorkflowError(1, step + ": " + host->lastUiError());
}

SecurityHandler chooseHandler(const std::string& wanted)
{
    auto handlers = SecurityHandler::registered();
    if (handlers.empty())
        throw WorkflowError(1, "no security handler is registered");
    if (wanted.empty())
        return handlers.front();
    for (auto& h : handlers) {
        if (h.name() == wanted)
            return h;
    }
    throw WorkflowError(2, "no security handler named \"" + wanted + "\" is registered",
                        WorkflowError::Subject::Usage);
}

// The index of the widget's page (/P); the pages after it are not read.
int pageIndexOf(QPDF& pdf, QPDFObjectHandle widget)
{
    auto page = widget.getKey("/P");
    int found = 0;
    if (page.isIndirect()) {
        forEachPage(pdf, [&](QPDFObjectHandle candidate, std::size_t index) {
            if (!candidate.isIndirect() || candidate.getObjGen() != page.getObjGen())
                return true;
            found = static_cast<int>(std::min<std::size_t>(index, INT_MAX));
            return false;
        });
    }
    return found;
}

// The common name of the signer's certificate that the handler put into the
// properties cabinet (DER bytes under "0"); empty when there is none.
std::string signerName(HostCabinet properties)
{
    size_t length = 0;
    const void* der = asExtraTable().cabinetGetBytes(properties, "0", &length);
    if (der == nullptr || length == 0 || length > LONG_MAX)
        return std::string();
    const unsigned char* p = static_cast<const unsigned char*>(der);
    std::unique_ptr<X509, void (*)(X509*)> cert(d2i_X509(nullptr, &p, static_cast<long>(length)), X509_free);
    std::string name;
    if (cert) {
        X509_NAME* subject = X509_get_subject_name(cert.get());
        int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        ASN1_STRING* value = index < 0 ? nullptr : X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char* utf8 = nullptr;
        int n = value == nullptr ? -1 : ASN1_STRING_to_UTF8(&utf8, value);
        if (n > 0)
            name.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
        OPENSSL_free(utf8);
    }
    ERR_clear_error();
    return name;
}

void putAppearance(PdfDocument& doc, const SecurityHandler& handler, const PreparedSignature& prepared)
{
    HostAppearanceRequest request{};
    request.size = sizeof request;
    request.document = doc.pdDoc();
    request.layerSource = HostPdfObj{0, 0};
    request.field = doc.wrap(prepared.field);
    HostPdfObj appearance{0, 0};
    QPDFObjectHandle form;
    if (handler.createAppearance(appearance, request) == 1)
        form = PdfDocument::unwrap(appearance);
    if (!form.isStream() || PdfDocument::documentOf(appearance) != &doc) {
        // No appearance from the handler: the plain frame alone.
        HostFixedRect rect{};
        if (!annotRect(doc.wrap(prepared.widget), &rect))
            return;
        HostAppearanceAssembly assembly{};
        assembly.cosDoc = doc.cosDoc();
        assembly.width = rect.right - rect.left;
        assembly.height = rect.top - rect.bottom;
        form = PdfDocument::unwrap(assembleAppearance(&assembly));
        if (!form.isStream())
            return;
    }
    auto ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", form);
    QPDFObjectHandle widget = prepared.widget;
    widget.replaceKey("/AP", ap);
}

// Refuses the input as damaged when qpdf could read what the road has read of
// it so far only by mending it (a rebuilt cross-reference table, an object not
// at its offset, a page it made up), or when its catalog has no page tree: an
// update appended to such a file would stand on the repair, which another
// reader may make differently. qpdf's other warnings (a lookup that met an
// object of another type) say nothing of the file.
void refuseDamaged(PdfDocument& doc, const std::string& path, Mending mending = Mending::Rewrite)
{
    QPDF& pdf = doc.qpdf();
    if (pdf.anyWarnings()) {
        std::optional<QPDFExc> first;
        for (auto& warning : pdf.getWarnings()) {
            const auto code = warning.getErrorCode();
            if (code != qpdf_e_damaged_pdf && code != qpdf_e_pages)
                continue;
            // The first that says where: "file is damaged" alone does not.
            if (!first || (first->getObject().empty() && first->getFilePosition() == 0))
                first = warning;
        }
        if (first) {
            std::string where = first->getObject();
            if (first->getFilePosition() != 0)
                where += (where.empty() ? "offset " : ", offset ") + std::to_string(first->getFilePosition());
            const std::string cause = first->getMessageDetail() + (where.empty() ? "" : " (" + where + ")");
            throw WorkflowError(2, damagedInput(path, cause, InputUse::ToSign, mending));
        }
    }
    bool pageTree = false;
    try {
        pageTree = pdf.getRoot().getKey("/Pages").isDictionary();
    } catch (const QPDFExc&) {
        // Unreadable: no page tree either.
    }
    if (!pageTree)
        throw WorkflowError(2, damagedInput(path, "its catalog has no page tree (/Pages)", InputUse::ToSign,
                                            Mending::None));
}

} // namespace

SignOutcome SigningWorkflow::run(const SignRequest& request)
{
    std::shared_ptr<PdfDocument> doc;
    try {
        doc = PdfDocument::open(request.input);
    } catch (const PdfError& e) {
        throw WorkflowError(2, e.what());
    }
    refuseDamaged(*doc, request.input);
    std::error_code ec;
    if (fs::exists(request.output, ec) && fs::equivalent(request.input, request.output, ec))
        throw WorkflowError(2, "the output must not be the input file", WorkflowError::Subject::Usage);
    if (fs::is_directory(request.output, ec))
        throw WorkflowError(2, "the output " + request.output + " is a folder, not a file",
                            WorkflowError::Subject::Usage);
    TemporaryOutput output(request.output);
    SecurityHandler handler = chooseHandler(request.handler);
    std::string handlerName = handler.name();
    if (handlerName.empty())
        throw WorkflowError(1, "the security handler has no name");

    ShownDocument shown(doc);
    bool signature = request.type == SignatureType::Signature;
    int32_t kind = signature ? HOST_SIG_KIND_ETSI_CADES : HOST_SIG_KIND_DOC_TIMESTAMP;
    SignOutcome outcome;
    outcome.prefaceLeftOut = doc->original()->start();
    if (HostStandIn* host = HostStandIn::current())
        host->clearLastUiError();
    try {
        if (handler.sessionAcquire(HOST_SESSION_SIGN) != 1)
            throw WorkflowError(1, handlerFailure(handler, "refused to open a signing session"));
        Session session(handler, HOST_SESSION_SIGN);

        auto prepared = SignatureWriter::prepare(*doc, request.type, handlerName, request.placement,
                                                 SignatureWriter::pdfDate(currentTime()));
        // Finding the page may have met damage that opening the file did not:
        // the page tree's, which qpdf mends where it selects pages.
        refuseDamaged(*doc, request.input, Mending::PageTree);
        outcome.field = prepared.name;
        shown.setPage(pageIndexOf(doc->qpdf(), prepared.widget));

        Cabinet properties;
        HostSigPropParams props{};
        props.size = sizeof props;
        props.document = doc->pdDoc();
        props.field = doc->wrap(prepared.field);
        props.sigDict = doc->wrap(prepared.signature);
        props.properties = properties.get();
        props.sigKind = kind;
        const int32_t propertiesAnswer = handler.sigGetSigProperties(props);
        requireAnsweredQuestions("the signature was not made, a question was left unanswered");
        if (propertiesAnswer != 1 || props.result != 2)
            throw WorkflowError(1, handlerFailure(handler, "could not prepare the signature"));
        std::string signer = props.hasCertificate != 0 ? signerName(properties.get()) : std::string();
        if (!signer.empty())
            prepared.signature.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(signer));

        HostSigValueParams value{};
        value.size = sizeof value;
        value.sigKind = kind;
        value.digestMethod = HOST_DIGEST_SHA256;
        value.document = doc->pdDoc();
        value.sizeOnly = 0;
        const int32_t sizeAnswer = handler.sigGetSigValue(value);
        requireAnsweredQuestions("the signature was not made, a question was left unanswered");
        if (sizeAnswer != 1 || value.valueLength == 0)
            throw WorkflowError(1, handlerFailure(handler, "did not tell the size of the signature"));
        outcome.reserved = value.valueLength;

        if (prepared.visible)
            putAppearance(*doc, handler, prepared);

        auto written = SignatureWriter::write(*doc, prepared, value.valueLength, output.fd(), output.path());
        refuseDamaged(*doc, request.input);

        DataBuffer data(std::make_unique<ByteRangeReader>(doc->savedFile(), written.byteRange));
        value.data = data.get();
        value.sizeOnly = 1;
        value.value = nullptr;
        value.valueLength = 0;
        int32_t answer = handler.sigGetSigValue(value);
        std::unique_ptr<void, void (*)(void*)> held(value.value, [](void* p) {
            if (p != nullptr && isHostMemory(p))
                acroSupportTable().memFree(p);
        });
        requireAnsweredQuestions("the signature was not made, a question was left unanswered");
        if (answer != 1 || value.value == nullptr || value.valueLength == 0)
            throw WorkflowError(1, handlerFailure(handler, "could not produce the signature"));
        SignatureWriter::embed(*doc->savedFile(), written, static_cast<const unsigned char*>(value.value),
                               value.valueLength);
        outcome.valueLength = value.valueLength;
    } catch (const PdfError& e) {
        // A step that failed on damage (no page found in a page tree that qpdf
        // mended) is refused as damaged input, whichever step met it.
        refuseDamaged(*doc, request.input, Mending::PageTree);
        // A page tree that leads to no page (its kids missing or not pages)
        // is damage too; there is nothing to mend it from.
        if (pageCount(doc->qpdf()) == 0)
            throw WorkflowError(2, damagedInput(request.input, "its page tree holds no page", InputUse::ToSign,
                                                Mending::None));
        throw WorkflowError(1, e.what());
    } catch (const QPDFExc& e) {
        // qpdf reads objects lazily: damage met only now is still bad input.
        throw WorkflowError(2, damagedInput(request.input, e.what(), InputUse::ToSign));
    }
    output.commit();
    return outcome;
}

} // namespace hoststandin::pdf
