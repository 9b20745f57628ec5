// Shared set-up of the chain, CRL and CMS verifier tests: a temporary data
// folder (empty certificate stores), a PKI scenario served from a loopback
// HTTP server, the module's log recorded, and the download caches emptied
// before and after each test.
#pragma once

#include "BinaryData.h"
#include "asn1/CmsContentInfo.h"
#include "asn1/X509Certificate.h"
#include "utils/DownloadBudget.h"
#include "utils/Net.h"

#include "support/common/LogCapture.h"
#include "support/common/TempAppData.h"
#include "support/pki/PkiScenario.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

class ChainsFixture : public ::testing::Test {
protected:
    void SetUp() override { Net::clearCaches(); }
    void TearDown() override
    {
        Net::setLimits(Net::Limits{});
        Net::DownloadBudget::setTotalDeadline(Net::TOTAL_DOWNLOAD_DEADLINE);
        Net::clearCaches();
    }

    static asn1::X509Certificate cert(const X509* x) { return asn1::X509Certificate(BinaryData(testpki::der(x))); }
    static asn1::X509Certificate cert(const testpki::Identity& id) { return cert(id.cert.get()); }
    static std::set<asn1::X509Certificate> certs(const std::vector<const testpki::Identity*>& ids)
    {
        std::set<asn1::X509Certificate> out;
        for (const auto* id : ids)
            out.insert(cert(*id));
        return out;
    }
    static asn1::CmsContentInfo cmsOf(const std::string& der) { return asn1::CmsContentInfo(BinaryData(der)); }

    // A CMS signed by `signer` over kContent carrying the extra certificates.
    static asn1::CmsContentInfo signedBy(const testpki::Identity& signer,
                                         const std::vector<const testpki::Identity*>& extra = {})
    {
        std::vector<const X509*> extraCerts;
        for (const auto* id : extra)
            extraCerts.push_back(id->cert.get());
        return cmsOf(testpki::cmsSignBy({&signer}, kContent, extraCerts));
    }

    // A 404 answer for a route.
    static HttpTestServer::Route notFound()
    {
        HttpTestServer::Route route;
        route.status = 404;
        route.reason = "Not Found";
        return route;
    }

    void putInStore(const std::string& store, const testpki::Identity& id, const std::string& file)
    {
        testpki::installInStore(appData.root(), store, id.cert.get(), file);
    }

    static constexpr const char* kContent = "conteúdo assinado do documento";

    TempAppData appData;
    testpki::PkiScenario pki;
    LogCapture log;
};
