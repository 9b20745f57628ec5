/*
 * Serves four signature policies, their checksum files, a policy list and its detached signature
 * on a test HTTP server, and keeps every published byte string in members. Policies are published
 * through publishPolicy and the list through publishLpa. The list's entries come from the current
 * OIDs and policy bytes, so a policy change rebuilds the list unless setLpa set one (customLpa_).
 * Each list publication signs again with the current signer and clears the module's download
 * caches.
 */
#include "support/policy/PolicyRepository.h"

#include "support/common/TempAppData.h"
#include "utils/Net.h"

#include <cctype>

namespace testpolicy {

PolicyRepository::PolicyRepository(unsigned short port) : server_(port)
{
    // All four policies must be in policies_ before the list is built, because lpaEntries reads
    // each one with at() and would throw on a missing kind.
    for (const PolicyKind kind : kAllPolicyKinds) {
        specs_[kind] = defaultPolicy(kind);
        oids_[kind] = specs_[kind].policyOid;
        publishPolicy(kind, buildPolicy(specs_[kind]));
    }
    publishLpa(buildLpa(defaultLpa()));
}

const testpki::Identity& PolicyRepository::lpaAuthority()
{
    // A function-local static: issued on the first call and shared by every repository in the
    // process.
    static const testpki::Identity authority = testpki::TestPki::issue(
        testpki::leafSpec("CN=Test LPA Authority,O=Pades Test,C=BR", {0x4C, 0x50, 0x41}),
        &testpki::TestPki::instance().intermediate);
    return authority;
}

void PolicyRepository::setLpaSigner(const testpki::Identity& signer)
{
    lpaSigner_ = &signer;
    // Signs the list that is already published again, so the served signature changes at once
    // while the list bytes stay the same.
    publishLpa(lpa_);
}

std::string PolicyRepository::lpaSignerFingerprint() const
{
    std::string hex = sha256Hex(testpki::der(lpaSigner_->cert.get()));
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

void PolicyRepository::setPolicy(PolicyKind kind, const PolicySpec& spec)
{
    specs_[kind] = spec;
    setPolicyBytes(kind, buildPolicy(spec), spec.policyOid);
}

void PolicyRepository::setPolicyBytes(PolicyKind kind, const std::string& der, const std::string& oid)
{
    oids_[kind] = oid;
    publishPolicy(kind, der);
    // A list given to setLpa stays as it was given, so publishLpa, which also clears the caches,
    // is not called here; that is why clearCaches follows.
    if (!customLpa_)
        publishLpa(buildLpa(defaultLpa()));
    Net::clearCaches();
}

void PolicyRepository::setLpa(const LpaSpec& spec)
{
    customLpa_ = true;
    publishLpa(buildLpa(spec));
}

std::vector<LpaEntry> PolicyRepository::lpaEntries() const
{
    std::vector<LpaEntry> entries;
    for (const PolicyKind kind : kAllPolicyKinds) {
        LpaEntry entry;
        entry.policyOid = oids_.at(kind);
        entry.policyUri = policyUrl(kind);
        // The raw 32-byte digest, not hexadecimal, as policyDigest.hashValue holds it.
        entry.digest = sha256(policies_.at(kind));
        entries.push_back(entry);
    }
    return entries;
}

LpaSpec PolicyRepository::defaultLpa() const
{
    LpaSpec spec;
    spec.entries = lpaEntries();
    return spec;
}

void PolicyRepository::publishPolicy(PolicyKind kind, const std::string& der)
{
    policies_[kind] = der;
    server_.setRoute(policyPath(kind), der);
    // The checksum file names the path without its leading slash, for example
    // "PA_PAdES_AD_RB_v1_1.der".
    server_.setRoute(checksumPath(kind), checksumFile(der, policyPath(kind).substr(1)));
}

void PolicyRepository::publishLpa(const std::string& lpaDer)
{
    lpa_ = lpaDer;
    // lpa_ is assigned first because the member is what gets signed, so the signature always
    // covers the list served beside it.
    lpaSignature_ = testpki::cmsSign(*lpaSigner_, lpa_);
    server_.setRoute(kLpaPath, lpa_);
    server_.setRoute(kLpaSignaturePath, lpaSignature_);
    Net::clearCaches();
}

std::string PolicyRepository::configProperties(const std::string& extra, bool pinLpaSigner) const
{
    std::string text = "LPA_URL=" + url(kLpaPath) + "\n" + "LPA_SIGNATURE_URL=" + url(kLpaSignaturePath) + "\n";
    const std::pair<PolicyKind, const char*> keys[] = {{PolicyKind::AdRb, "ADRB"},
                                                       {PolicyKind::AdRt, "ADRR"},
                                                       {PolicyKind::AdRc, "ADRC"},
                                                       {PolicyKind::AdRa, "ADRA"}};
    for (const auto& key : keys)
        text += std::string("PA_URL_") + key.second + "=" + policyUrl(key.first) + "\n";
    for (const auto& key : keys)
        text += std::string("PA_URL_") + key.second + "_CHECKSUM=" + checksumUrl(key.first) + "\n";
    if (pinLpaSigner)
        text += "LPA_SIGNER_SHA256=" + lpaSignerFingerprint() + "\n";
    // extra goes after every generated line.
    return text + extra;
}

void PolicyRepository::writeConfig(const TempAppData& appData, const std::string& extra) const
{
    appData.writeFile("config.properties", configProperties(extra));
}

}  // namespace testpolicy
