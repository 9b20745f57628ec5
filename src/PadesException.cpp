/*
 * Each constructor reads its message from the embedded catalogue when the exception is built, and
 * some also tag a FailureCause. If a key is missing, getMessage throws MessageNotFoundException in
 * place of the exception that was meant.
 */
#include "PadesException.h"

#include "Messages.h"

#include <Poco/Format.h>

NotFoundTSPProvider::NotFoundTSPProvider() : Exception(getMessage("pades.tsp.no_tsp_provider_error")) {}

IncompleteChainException::IncompleteChainException()
    : Exception(getMessage("pdf.cms.incomplete_chain"), FailureCause::IssuerNotFound)
{
}

// An issuer address that cannot be read or answers nothing leaves the issuer
// not found.
InvalidAiaException::InvalidAiaException()
    : Exception(getMessage("pades.aia.invalid_data"), FailureCause::IssuerNotFound)
{
}

NoDataAiaException::NoDataAiaException()
    : Exception(getMessage("pades.aia.no_data_error"), FailureCause::IssuerNotFound)
{
}

NotFilledLazyAttribute::NotFilledLazyAttribute()
    : Exception(getMessage("pades.general.not_filled_lazy_attribute"))
{
}

// Poco::format puts what into the catalogue text's single %s.
DownloadException::DownloadException(const std::string& what)
    : Exception(Poco::format(getMessage("pades.general.file_download_error"), what), FailureCause::DownloadFailed)
{
}

// This is the only message here that is a fixed text and not a catalogue value.
InvalidPolicyToSignException::InvalidPolicyToSignException()
    : Exception("Politica vigente no documento nao permite DoctimeStamp")
{
}

MessageNotFoundException::MessageNotFoundException() : Exception(getMessage("pades.invalid_message_name")) {}
