#pragma once
// A test PKI whose certificates name routes of a local HTTP test server, for
// code that follows authorityInfoAccess and CRL distribution points, and the
// builders behind it. Everything is made at run time; tests reach only the
// loopback server.
//
//   testpki::PkiScenario pki;                    // server listening, routes served
//   pki.signer                                   // AIA -> /intermediate.p7c (DER CMS)
//   pki.trustRoot(appData.root());               // root into the ROOT store
//   pki.server.setRoute(PkiScenario::kIntermediateCrl, testpki::der(crl.get()));
//
// Identities (EC P-256, valid from one day ago for ten years unless said):
//   root           self-signed CA, "CN=Scenario Root CA,O=Pades Test,C=BR"
//   intermediate   CA issued by root; CRL point /root.crl, AIA caIssuers /root.p7c
//   signer         end entity (serial 0x1001), no extendedKeyUsage; CRL point
//                  /intermediate.crl; AIA: OCSP first (/ocsp), then caIssuers
//                  /intermediate.p7c
//   signerPem      as signer (serial 0x1003), AIA caIssuers /intermediate.p7b
//   revokedSigner  serial 0x1002, revoked by the CRL on /intermediate.crl
//   expiredSigner  serial 0x1004, valid from 30 days ago to 1 day ago
//   futureSigner   serial 0x1005, valid from 10 days from now
//   emailSigner    serial 0x1006, extendedKeyUsage emailProtection
//   tsa            serial 0x2001, extendedKeyUsage timeStamping (critical)
//   expiredTsa     serial 0x2002, as tsa, valid from 30 days ago to 1 day ago
//   forgedRoot     self-signed, with the same subject name as root (never trusted)
//   forgedSigner   "CN=Scenario Signer" issued by forgedRoot
// Routes served: /root.crl (nothing revoked), /intermediate.crl (revokes
// 0x1002), each issued afresh on every request from rootCrl and
// intermediateCrl (thisUpdate now, the same entries, a growing CRL number), /root.p7c (DER CMS with root),
// /intermediate.p7c (DER CMS with intermediate and root: an issuer address
// answers with the path from the issuer up to the root), /intermediate.p7b (PEM
// PKCS#7 with intermediate and root).
// Not served, for tests to put on /intermediate.crl: expiredIntermediateCrl
// (next update one day ago) and futureIntermediateCrl (this update one day
// from now), both revoking nothing.
//
// Builders raise std::runtime_error with the OpenSSL error text on a failure.
//
// Kept over a folder (PkiScenario(folder)), the same PKI serves every process
// that names that folder: services that stop and start again keep their
// certificates, keys, CRLs and addresses, so that documents signed under one
// start verify under the next.

#include "support/http/HttpTestServer.h"
#include "support/pki/TestPki.h"

#include <optional>
#include <string>
#include <vector>

namespace testpki {

// What TestPki::issue does not set: validity, authorityInfoAccess and
// extendedKeyUsage.
struct ScenarioExtras {
    long notBeforeDays = -1;   // relative to now
    long notAfterDays = 3650;
    // authorityInfoAccess entries in OpenSSL's configuration form, in order:
    // "caIssuers;URI:http://...", "OCSP;URI:...", "caIssuers;DNS:host".
    std::vector<std::string> aia;
    // The complete DER of the extension value, in place of `aia` (for
    // malformed or empty sequences).
    std::optional<std::string> aiaDer;
    // extendedKeyUsage in configuration form ("emailProtection",
    // "critical,timeStamping", "1.3.6.1.5.5.7.3.36"); none when empty.
    std::string extendedKeyUsage;
    // keyUsage in configuration form ("critical,nonRepudiation") in place of
    // TestPki::issue's; "none" leaves the extension out; empty keeps it.
    std::string keyUsage;
};

// TestPki::issue with the extras applied, signed again by the issuer (null:
// self-signed).
Identity issueWith(const CertSpec& spec, const Identity* issuer, const ScenarioExtras& extras);

// A CRL of issuer revoking the serial numbers, with thisUpdate and nextUpdate
// at the given offsets in seconds from now (negative: in the past).
CrlPtr makeCrlAt(const Identity& issuer, const std::vector<long>& revoked, long thisUpdateSeconds,
                 long nextUpdateSeconds);

// The CRL made a delta CRL (RFC 5280 5.2.4: a critical deltaCRLIndicator
// naming the base CRL's number), then signed again by its issuer.
void makeDeltaCrl(X509_CRL* crl, const Identity& issuer, long baseCrlNumber);
// The CRL given an issuing distribution point (RFC 5280 5.2.5) in OpenSSL's
// configuration form ("critical,onlyCA:TRUE",
// "critical,fullname:URI:http://...", "critical,onlysomereasons:keyCompromise"),
// then signed again by its issuer.
void setIssuingDistributionPoint(X509_CRL* crl, const Identity& issuer, const std::string& value);
// The CRL signed again with another identity's key, its issuer name kept.
void signCrlWith(X509_CRL* crl, const Identity& signer);
// The CRL's entry of the serial number given a critical extension of a type
// that nobody handles, then the CRL signed again by its issuer.
void addUnknownCriticalEntryExtension(X509_CRL* crl, const Identity& issuer, long serial);

// A certificates-only SignedData carrying the certificates in order, as an
// issuer URL answers it: DER ContentInfo, and PEM "PKCS7".
std::string certsOnlyDer(const std::vector<const X509*>& certificates);
std::string certsOnlyPem(const std::vector<const X509*>& certificates);
// A PEM "PKCS7" that is not a SignedData (type data).
std::string dataPkcs7Pem();

// A detached CMS SignedData over data with one SignerInfo per identity, in
// order (SHA-256, signed attributes), carrying each signer's certificate and
// then the extra certificates.
std::string cmsSignBy(const std::vector<const Identity*>& signers, const std::string& data,
                      const std::vector<const X509*>& extraCerts = {});

// An identity kept in two files: stem + ".pem" (the certificate) and stem +
// ".key" (its private key as PKCS #8 PEM without a password: test keys only).
void saveIdentity(const Identity& identity, const std::string& stem);
Identity loadIdentity(const std::string& stem);

// Writes the certificate as PEM into the stand-in's store folder ("MY", "CA",
// "ROOT") under the folder "APPDATA" points at (TempAppData::root()), as fileName.
void installInStore(const std::string& appDataRoot, const std::string& store, const X509* certificate,
                    const std::string& fileName);

class PkiScenario {
public:
    static constexpr const char* kRootCrl = "/root.crl";
    static constexpr const char* kIntermediateCrl = "/intermediate.crl";
    static constexpr const char* kRootIssuers = "/root.p7c";
    static constexpr const char* kIntermediateIssuers = "/intermediate.p7c";
    static constexpr const char* kIntermediateIssuersPem = "/intermediate.p7b";

    PkiScenario();
    // The same PKI in every process that names this folder: made and stored
    // there the first time (every identity by saveIdentity under its name in
    // lower case with hyphens: root, intermediate, signer, signer-pem,
    // revoked-signer, ... forged-signer; the CRLs as PEM files root.crl,
    // intermediate.crl, expired-intermediate.crl, future-intermediate.crl; the
    // server's port last, in "port"), read back by later ones and served on
    // the stored port again; raises std::runtime_error when that port cannot
    // be listened on. A kept PKI's served CRLs (rootCrl, intermediateCrl) are
    // valid as long as its certificates, ten years, rather than a week, so
    // that what was signed under it still verifies later. An empty folder
    // keeps nothing (PkiScenario()).
    explicit PkiScenario(const std::string& keepFolder);
    // True when the folder holds a whole kept scenario.
    static bool isKept(const std::string& keepFolder);
    PkiScenario(const PkiScenario&) = delete;
    PkiScenario& operator=(const PkiScenario&) = delete;

    // "http://127.0.0.1:<port>" + route.
    std::string url(const std::string& route) const { return server.url(route); }
    // An end entity issued by intermediate with the scenario's CRL point and
    // caIssuers address, changed by the extras given.
    Identity issueSigner(const std::string& commonName, long serial, ScenarioExtras extras = {}) const;
    // The root in the ROOT store under the folder "APPDATA" points at.
    void trustRoot(const std::string& appDataRoot) const;

    HttpTestServer server;
    Identity root, intermediate, signer, signerPem, revokedSigner, expiredSigner, futureSigner, emailSigner, tsa,
        expiredTsa;
    Identity forgedRoot, forgedSigner;
    CrlPtr rootCrl, intermediateCrl, expiredIntermediateCrl, futureIntermediateCrl;

private:
    ScenarioExtras signerExtras(const std::string& issuersRoute) const;
    void issueAll(long crlLifetimeSeconds);
    void save(const std::string& folder) const;
    void load(const std::string& folder);
    void serve();
};

}  // namespace testpki
