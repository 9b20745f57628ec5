/*
 * Opens the current user's system certificate stores, searches them by subject name and runs the
 * platform's selection dialog. Each store context found becomes an asn1::X509Certificate value.
 * Store handles and chosen contexts are held in unique_ptr with deleters that call the platform's
 * close and free routines, so they are released when the scope is left, throws included. A store
 * that cannot be opened raises CantOpenStoreException, whose constructor shows an error alert
 * before the exception propagates.
 */
#include "win/CertificateManager.h"

#include "BinaryData.h"
#include "Host.h"
#include "HostAlerts.h"
#include "Logger.h"
#include "Messages.h"
#include "win/CertificateSelector.h"

#include <memory>

namespace {

// Deleter for StoreHandle; noexcept because it may run during stack unwinding.
struct StoreCloser {
    void operator()(win::CertStore* store) const noexcept { win::closeStore(store); }
};
using StoreHandle = std::unique_ptr<win::CertStore, StoreCloser>;

struct ContextFree {
    void operator()(const win::CertContext* context) const noexcept
    {
        win::freeCertificateContext(context);
    }
};
using ContextHandle = std::unique_ptr<const win::CertContext, ContextFree>;

// Searched in this order by findCertificates, so matches from the personal store come first in the
// result.
const char* const kStores[] = {"MY", "CA", "ROOT"};

// The error alert of a store that cannot be opened, built like the
// protected-mode alert; the button pressed is ignored. Never throws: the
// exception being built matters more than its alert.
void showStoreAlert(const std::string& text) noexcept
{
    // Anything thrown while building or showing the alert is swallowed by the catch below, since
    // this runs inside an exception's constructor.
    try {
        AlertParamsPtr params = newAlertParams();
        params->buttonSet = HOST_ALERT_BUTTONS_ONE;
        params->kind = HOST_ALERT_KIND_ERROR;
        // The first button's text is released before the pointer is nulled, so it is not leaked.
        if (params->button1 != nullptr) host::destroyText(params->button1);
        params->button1 = nullptr;
        host::setText(params->title, "Erro obtendo certificado", HOST_TEXT_ENCODING_UTF8);
        host::setText(params->message, text, HOST_TEXT_ENCODING_UTF8);
        host::alert(*params);
    } catch (...) {
    }
}

}  // namespace

// The message is fetched before the body runs, so the alert shows the same text the exception
// carries.
CantOpenStoreException::CantOpenStoreException() : Exception(getMessage("win.error.open_cert_store"))
{
    showStoreAlert(message);
}

win::HCertStore CertificateManager::openStore(const std::string& name)
{
    LOG_TRACE("Opening the Certificate Store");
    // A null handle is the only failure checked; the exception and its alert are built here, once
    // per failed opening.
    win::HCertStore store = win::openSystemStore(name.c_str());
    if (store == nullptr) throw CantOpenStoreException();
    return store;
}

std::vector<asn1::X509Certificate> CertificateManager::findCertificates(X509_NAME* subject)
{
    // The subject is encoded to DER once; the same bytes serve the search in all three stores and
    // the not-found message.
    const BinaryData nameDer = asn1::X509Certificate::nameToDer(subject);
    // An empty encoding passes a null pointer with size zero rather than data() of an empty
    // vector.
    const win::CryptBlob blob{static_cast<std::uint32_t>(nameDer.bytes.size()),
                              nameDer.bytes.empty() ? nullptr : nameDer.bytes.data()};
    std::vector<asn1::X509Certificate> found;
    for (const char* name : kStores) {
        // openStore throws for a store that fails, so the certificates already found are dropped
        // with `found`.
        StoreHandle store(openStore(name));
        // Starting from null makes the first call search from the store's beginning; each later
        // call passes the previous context to continue.
        const win::CertContext* context = nullptr;
        // The enumeration releases each previous context itself; the one in
        // hand is released here when building its certificate fails.
        while ((context = win::findCertificateInStore(
                    store.get(), win::kX509AsnEncoding, 0, win::kCertFindSubjectName, &blob,
                    context)) != nullptr) {
            try {
                found.emplace_back(context);
            } catch (...) {
                win::freeCertificateContext(context);
                throw;
            }
        }
    }
    // Empty only when all three stores gave nothing, since a store that cannot be opened has
    // already thrown.
    if (found.empty()) {
        throw NotFoundCertificateException(
            "Não foi encontrado nenhum certificado na windows store com o nome: " +
            asn1::X509Certificate::derNameToString(nameDer));
    }
    return found;
}

asn1::X509Certificate CertificateManager::selectCertificate()
{
    // Only the personal store is offered for selection.
    StoreHandle store(openStore("MY"));
    ContextHandle chosen(
        win::selectCertificateFromStore(store.get(), nullptr, nullptr, nullptr, 0, 0, nullptr));
    // A cancelled dialog gives no context, which the certificate refuses.
    return asn1::X509Certificate(chosen.get());
}
