// Small DER values and helpers shared by the security store's tests.
#pragma once

#include "Host.h"
#include "support/common/TempFolder.h"
#include "support/host/HostFixture.h"
#include "support/pki/TestPki.h"
#include "support/signedpdf/HostDocument.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "validation/PDFBox.h"

#include <memory>
#include <string>

namespace dsstest {

using testpki::derOid;
using testpki::derTlv;

inline std::string generalizedTime(const std::string& text)
{
    return derTlv(0x18, text);
}

// A policy list (LPA) without policies whose nextUpdate tells it apart.
inline std::string lpaDer(const std::string& nextUpdate = "20301231000000Z")
{
    return derTlv(0x30, derTlv(0x30, "") + generalizedTime(nextUpdate));
}

// The smallest signature policy the schema accepts, under the given identifier.
inline std::string policyDer(const std::string& oid = "2.16.76.1.7.1.14.1")
{
    const std::string sha256 = derTlv(0x30, derOid("2.16.840.1.101.3.4.2.1"));
    const std::string validation =
        derTlv(0x30, derTlv(0x30, generalizedTime("20200101000000Z")) + derTlv(0x30, "") + derTlv(0x30, ""));
    const std::string info = derTlv(0x30, derOid(oid) + generalizedTime("20200101000000Z") +
                                              derTlv(0x30, derTlv(0x82, "test")) + derTlv(0x0C, "test") + validation);
    return derTlv(0x30, sha256 + info);
}

// An OCSP response that carries only its status (RFC 6960 4.2.1).
inline std::string ocspDer(int status = 6)
{
    return derTlv(0x30, derTlv(0x0A, std::string(1, static_cast<char>(status))));
}

inline std::string certDer(const X509* cert)
{
    return testpki::der(cert);
}

inline std::string crlDer(const X509_CRL* crl)
{
    return testpki::der(crl);
}

inline const testpki::TestPki& pki()
{
    return testpki::TestPki::instance();
}

// The host stand-in with a temporary folder for the documents.
class DssFixture : public HostFixture {
protected:
    // The store of the file as the module reads it through the host.
    std::shared_ptr<DssDict> storeOf(const std::string& path)
    {
        signedpdf::HostDocument doc(path);
        return PDFBox::getDss(doc.cosDoc());
    }

    TempFolder folder;
};

}  // namespace dsstest

namespace dsstest {

// The body of a stream object holding the bytes; `dict` adds keys to its dictionary.
inline std::string streamBody(const std::string& bytes, const std::string& dict = "")
{
    return "<< /Length " + std::to_string(bytes.size()) + " " + dict + " >>\nstream\n" + bytes + "\nendstream";
}

// A key that looks like the SHA-1 of a signed value.
inline const std::string& sampleKey()
{
    static const std::string key = signedpdf::vriKey("sample");
    return key;
}

}  // namespace dsstest
