#include "workflow/AcceptedCertificatePolicies.h"

#include "workflow/DerReader.h"

#include <boundedhttp/BoundedHttp.h>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace hoststandin::pdf {
namespace {

using Class = DerElement::Class;

// The whole fetch, the connection included: the signature is made already,
// and a policy server that does not answer only costs the warning its word on
// acceptance.
constexpr std::chrono::milliseconds fetchTime{5000};
constexpr std::size_t maxHeadSize = 16u * 1024u;
// A policy's elements nest about fifteen deep, its trust points' certificates
// included.
constexpr std::size_t maxNesting = 40;

// The elements of a universal SEQUENCE, or nothing when the element is absent
// or is not one.
std::optional<DerReader> fieldsOf(const std::optional<DerElement>& element)
{
    if (!element || !element->isUniversal(DerElement::sequence, true))
        return std::nullopt;
    return DerReader(*element);
}

// The one element that an explicit tag wraps.
std::optional<DerElement> unwrapped(const DerElement& tagged)
{
    DerReader inside(tagged);
    auto element = inside.next();
    if (!element || !inside.atEnd())
        return std::nullopt;
    return element;
}

// AcceptablePolicySet ::= SEQUENCE OF CertPolicyId
std::optional<std::vector<std::string>> policySet(const DerElement& tagged)
{
    auto oids = fieldsOf(unwrapped(tagged));
    if (!oids)
        return std::nullopt;
    std::vector<std::string> set;
    while (auto oid = oids->next()) {
        std::string text = oidText(*oid);
        if (text.empty())
            return std::nullopt;
        set.push_back(std::move(text));
    }
    if (oids->failed())
        return std::nullopt;
    return set;
}

} // namespace

std::optional<AcceptedCertificatePolicies> AcceptedCertificatePolicies::read(const std::string& der,
                                                                             const std::string& policyId,
                                                                             const std::string& policyHash)
{
    // The parts not read are not trusted either: a length out of place
    // anywhere refuses the whole document.
    if (!isWellFormed(der, maxNesting))
        return std::nullopt;
    // SignaturePolicy ::= SEQUENCE { signPolicyHashAlg, signPolicyInfo, signPolicyHash }
    DerReader document(der);
    auto policy = fieldsOf(document.next());
    if (!policy || !document.atEnd())
        return std::nullopt;
    const auto algorithm = policy->next();
    auto info = fieldsOf(policy->next());
    const auto hash = policy->next();
    if (!algorithm || !algorithm->isUniversal(DerElement::sequence, true) || !info || !hash ||
        !hash->isUniversal(DerElement::octetString, false) || !policy->atEnd() || hash->contentBytes() != policyHash)
        return std::nullopt;

    // SignPolicyInfo ::= SEQUENCE { signPolicyIdentifier, dateOfIssue,
    //   policyIssuerName, fieldOfApplication, signatureValidationPolicy, ... }
    const auto identifier = info->next();
    if (!identifier || oidText(*identifier) != policyId)
        return std::nullopt;
    for (int skipped = 0; skipped < 3; ++skipped) {
        if (!info->next())
            return std::nullopt;
    }
    // SignatureValidationPolicy ::= SEQUENCE { signingPeriod, commonRules, ... }
    auto validation = fieldsOf(info->next());
    if (!validation || !validation->next())
        return std::nullopt;
    auto commonRules = fieldsOf(validation->next());
    if (!commonRules)
        return std::nullopt;
    std::optional<DerElement> condition;
    while (auto rule = commonRules->next()) {
        if (rule->is(Class::Context, 1, true))
            condition = rule;
    }
    if (commonRules->failed())
        return std::nullopt;

    AcceptedCertificatePolicies accepted;
    if (!condition)
        return accepted;
    // [1] SigningCertTrustCondition ::= SEQUENCE { signerTrustTrees, signerRevReq }
    auto trustCondition = fieldsOf(unwrapped(*condition));
    auto trustPoints = trustCondition ? fieldsOf(trustCondition->next()) : std::nullopt;
    if (!trustPoints)
        return std::nullopt;
    while (auto point = trustPoints->next()) {
        // CertificateTrustPoint ::= SEQUENCE { trustpoint Certificate,
        //   [0] pathLengthConstraint, [1] acceptablePolicySet, [2] ..., [3] ... }
        auto fields = fieldsOf(point);
        const auto anchor = fields ? fields->next() : std::nullopt;
        if (!anchor || !anchor->isUniversal(DerElement::sequence, true))
            return std::nullopt;
        std::optional<std::vector<std::string>> set;
        while (auto field = fields->next()) {
            if (field->is(Class::Context, 1, true)) {
                set = policySet(*field);
                if (!set)
                    return std::nullopt;
            }
        }
        if (fields->failed())
            return std::nullopt;
        accepted.trustPoints_.push_back(std::move(set));
    }
    if (trustPoints->failed())
        return std::nullopt;
    return accepted;
}

bool AcceptedCertificatePolicies::refuses(const std::vector<std::string>& named) const
{
    if (trustPoints_.empty())
        return false;
    for (const auto& set : trustPoints_) {
        if (!set)
            return false;
        for (const auto& policy : named) {
            if (std::find(set->begin(), set->end(), policy) != set->end())
                return false;
        }
    }
    return true;
}

std::vector<std::string> AcceptedCertificatePolicies::accepted() const
{
    std::vector<std::string> all;
    for (const auto& set : trustPoints_) {
        for (const auto& policy : set ? *set : std::vector<std::string>()) {
            if (std::find(all.begin(), all.end(), policy) == all.end())
                all.push_back(policy);
        }
    }
    return all;
}

std::optional<std::string> fetchSignaturePolicy(const std::string& address)
{
    try {
        const Poco::URI uri(address);
        if (uri.getScheme() != "http" || uri.getHost().empty())
            return std::nullopt;
        std::string path = uri.getPathAndQuery();
        if (path.empty() || path[0] == '?')
            path.insert(0, "/");
        const boundedhttp::Deadline deadline(fetchTime);
        boundedhttp::PlainChannel channel(uri.getHost(), uri.getPort(), deadline, Poco::Timespan(deadline.left()));
        boundedhttp::Bounds bounds;
        bounds.maxHead = maxHeadSize;
        bounds.maxBody = maxPolicySize;
        boundedhttp::Exchange exchange(channel, bounds);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost(uri.getHost(), uri.getPort());
        exchange.sendRequest(request);
        Poco::Net::HTTPResponse response;
        exchange.receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
            return std::nullopt;
        return exchange.receiveBody(response);
    } catch (const std::exception&) {
        // Poco's exceptions of the address, the connection and the answer:
        // not fetched, and the warning says nothing of acceptance.
        return std::nullopt;
    }
}

} // namespace hoststandin::pdf
