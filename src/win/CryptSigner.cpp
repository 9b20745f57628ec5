#include "win/CryptSigner.h"

#include "Logger.h"
#include "Messages.h"
#include "win/LastError.h"
#include "win/MessageSigner.h"
#include "win/WinException.h"

// Both arguments are copied; sign passes hashAlgorithm's c_str to the platform, so it must hold a
// dotted OID.
CryptSigner::CryptSigner(const asn1::X509Certificate& signer, const std::string& hashAlgorithm)
    : signer(signer), hashAlgorithm(hashAlgorithm)
{
}

void CryptSigner::addSignaturePolicyId(const asn1::SignaturePolicyId& policyId)
{
    LOG_TRACE("Adicionando attributo assinado: SignaturePolicyId");
    // Attributes keep the order of the add calls, which is the order sign hands them to the
    // platform.
    signedAttributes.emplace_back(policyId);
}

void CryptSigner::addSigningCertificateV2(const asn1::SigningCertificateV2& signingCertificate)
{
    LOG_TRACE("Adicionando attributo assinado: SignatureCertificateV2");
    signedAttributes.emplace_back(signingCertificate);
}

void CryptSigner::addSigningTime(const asn1::SigningTime& signingTime)
{
    LOG_TRACE("Adicionando attributo assinado: SigningTime");
    signedAttributes.emplace_back(signingTime);
}

BinaryData CryptSigner::sign(const BinaryData& data, bool detached)
{
    win::PCCertContext context = signer.getCertContext();
    if (context == nullptr) {
        // Name the cause in the thread's last error, whose text becomes the message.
        win::setLastError(win::kNteNoKey);
        throw WinException(getMessage("win.error.no_signer_cert"));
    }

    // The authenticated attributes in the order they were added, each with its one value.
    const std::size_t count = signedAttributes.size();
    // Four parallel arrays: types and values own the bytes, while valueBlobs and attributes only
    // point into them. Reserving all four up front keeps growth from moving elements while
    // pointers are being taken.
    std::vector<std::string> types;
    std::vector<std::vector<unsigned char>> values;
    std::vector<win::CryptBlob> valueBlobs;
    std::vector<win::CryptAttribute> attributes;
    types.reserve(count);
    values.reserve(count);
    valueBlobs.reserve(count);
    attributes.reserve(count);
    for (const auto& attribute : signedAttributes) {
        types.push_back(attribute.getOid());
        values.push_back(attribute.getValue().bytes);
        // An empty value gives size zero and a null pointer.
        valueBlobs.push_back({static_cast<std::uint32_t>(values.back().size()),
                              values.back().empty() ? nullptr : values.back().data()});
    }
    // Built in a second pass, after types and valueBlobs are final, so the c_str and
    // &valueBlobs[i] pointers taken here stay valid through the signing calls.
    for (std::size_t i = 0; i < count; ++i) {
        attributes.push_back({types[i].c_str(), 1, &valueBlobs[i]});
    }

    win::SignMessagePara para{};
    // The structure's size field is set to its own size, as the platform's parameter structures
    // require.
    para.size = sizeof para;
    para.msgEncodingType = win::kX509AsnEncoding | win::kPkcs7AsnEncoding;
    para.signingCert = context;
    para.hashAlgorithm.objectId = hashAlgorithm.c_str();
    para.msgCertCount = 1;  // the signer's certificate is the one embedded
    // The address of the single local context serves as an array of one certificate.
    para.msgCerts = &context;
    para.msgCrlCount = 0;
    para.authAttrCount = static_cast<std::uint32_t>(count);
    // With no attributes a null array is passed rather than data() of an empty vector.
    para.authAttrs = count == 0 ? nullptr : attributes.data();

    LOG_INFO("Assinando...");
    // The data is signed as one part (count 1 in the calls below); empty data is passed as a null
    // pointer with length zero.
    const unsigned char* part = data.bytes.empty() ? nullptr : data.bytes.data();
    const auto partSize = static_cast<std::uint32_t>(data.bytes.size());
    std::uint32_t size = 0;
    std::uint32_t code = win::kErrorSuccess;
    std::vector<unsigned char> output;
    // The length check guards the 32-bit size field: data over UINT32_MAX skips both calls. The
    // first call, with a null output buffer, only sets size to the length needed.
    bool ok = data.bytes.size() <= UINT32_MAX &&
              win::signMessage(&para, detached, 1, &part, &partSize, nullptr, &size);
    if (ok) {
        output.resize(size);
        // The second call fills the buffer and updates size with the bytes written, hence the
        // resize after it.
        ok = win::signMessage(&para, detached, 1, &part, &partSize, output.data(), &size);
    }
    if (!ok) {
        // The thread's last error is read only when the platform was called; oversized data is
        // reported as an invalid parameter.
        code = data.bytes.size() <= UINT32_MAX ? win::getLastError() : win::kErrorInvalidParameter;
        LOG_ERROR("Falha ao realizar assinatura");
        LOG_ERROR(errorText(code));
        throw Exception(getMessage("signature.failed"));
    }
    output.resize(size);
    BinaryData result(output.data(), output.size());
    LOG_INFO("O documento foi assinado com sucesso!");
    return result;
}

std::string CryptSigner::errorText(std::uint32_t code)
{
    // Shared with WinException, which builds its message from this text.
    return win::errorMessageText(code);
}
