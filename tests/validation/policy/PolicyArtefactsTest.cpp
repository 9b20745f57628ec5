// The test repository's artefacts, written by hand with DerWriter, read back
// through the generated schema: the policies, their PDF-entry extensions and
// the policy list decode with every field where the builders put it.
#include "Asn1Holders.h"
#include "Oid.h"

#include "support/pki/TestPki.h"
#include "support/policy/PolicyBuilder.h"
#include "support/policy/PolicyRepository.h"

#include <DssDictionary.h>
#include <LPA.h>
#include <MandatedPdfSigDicEntries.h>
#include <SignaturePolicy.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace testpolicy;
using testpki::TestPki;

// Decodes DER into an owning holder. The tests read an empty holder as a failed decode, so every
// decode is followed by ASSERT_FALSE(empty()) before any field is touched.
template <class T>
Seq<T> decode(asn_TYPE_descriptor_t* descriptor, const std::string& der)
{
    return Seq<T>::decodeDer(descriptor, der);
}

// Encodes a decoded structure back to DER, with appendDerChunk appending each chunk to out. A
// negative encoded count gives an empty string, and that empty string then fails any byte
// comparison against a real certificate.
std::string encode(asn_TYPE_descriptor_t* descriptor, void* structure)
{
    std::string out;
    if (der_encode(descriptor, structure, appendDerChunk, &out).encoded < 0)
        return {};
    return out;
}

// Copies exactly size bytes from buf, so embedded zero bytes survive. It is also used for the
// GeneralizedTime and IA5String fields, which asn1c stores in the same octet-string layout.
std::string bytes(const OCTET_STRING_t& octets)
{
    return std::string(reinterpret_cast<const char*>(octets.buf), octets.size);
}

// Gives the dotted-decimal text that the oids constants, policyOid() and the literal identifiers
// below are written in.
std::string text(const OBJECT_IDENTIFIER_t& oid) { return oidToText(&oid); }

// Drops the first two bytes of the entry value before it is compared with plain text. An absent
// value yields an empty string instead of a null dereference.
std::string entryText(const ::PdfEntry_t& entry)
{
    return entry.pdfEntryValue ? bytes(*entry.pdfEntryValue).substr(2) : std::string();
}

// Runs one instance per PolicyKind, each named through kindIdentifier at the instantiation below.
class DefaultPolicies : public ::testing::TestWithParam<PolicyKind> {};

// Most expectations hold for all four kinds. Only the mandated unsigned attributes, the verifier
// extension and the time-stamp trust condition depend on the kind.
TEST_P(DefaultPolicies, DecodeThroughTheSchema)
{
    const PolicyKind kind = GetParam();
    const PolicySpec spec = defaultPolicy(kind);
    const std::string der = buildPolicy(spec);
    const auto policy = decode<SignaturePolicy_t>(&asn_DEF_SignaturePolicy, der);
    ASSERT_FALSE(policy.empty());

    EXPECT_EQ(text(policy->signPolicyHashAlg.algorithm), oids::kSha256);
    ASSERT_NE(policy->signPolicyHash, nullptr);
    // The stored hash must equal the SHA-256 of the SignPolicyInfo built on its own, not of the
    // whole policy, so it covers only the inner structure.
    EXPECT_EQ(bytes(*policy->signPolicyHash), sha256(buildSignPolicyInfo(spec)));
    const SignPolicyInfo_t& info = policy->signPolicyInfo;
    EXPECT_EQ(text(info.signPolicyIdentifier), policyOid(kind));
    // Times are compared as their raw GeneralizedTime text, down to the trailing Z.
    EXPECT_EQ(bytes(info.dateOfIssue), "20200101000000Z");
    EXPECT_EQ(info.policyIssuerName.list.count, 1);

    const SignatureValidationPolicy_t& validation = info.signatureValidationPolicy;
    EXPECT_EQ(bytes(validation.signingPeriod.notBefore), "20200101000000Z");
    ASSERT_NE(validation.signingPeriod.notAfter, nullptr);
    EXPECT_EQ(bytes(*validation.signingPeriod.notAfter), "20400101000000Z");
    EXPECT_EQ(validation.commitmentRules.list.count, 1);

    const CommonRules_t& rules = validation.commonRules;
    ASSERT_NE(rules.signerAndVeriferRules, nullptr);
    const SignerRules_t& signer = rules.signerAndVeriferRules->signerRules;
    // Exactly four mandated signed attributes are required, and only the last two are pinned, in
    // that order.
    ASSERT_EQ(signer.mandatedSignedAttr.list.count, 4);
    EXPECT_EQ(text(*signer.mandatedSignedAttr.list.array[2]), oids::kSignaturePolicyId);
    EXPECT_EQ(text(*signer.mandatedSignedAttr.list.array[3]), oids::kSigningCertificateV2);
    EXPECT_EQ(signer.mandatedCertificateRef, nullptr);
    // AD-RB mandates no unsigned attribute, and each of the other kinds mandates exactly one.
    ASSERT_EQ(signer.mandatedUnsignedAttr.list.count, kind == PolicyKind::AdRb ? 0 : 1);

    // Signature dictionary entries in the signer rules.
    ASSERT_NE(signer.signPolExtensions, nullptr);
    ASSERT_EQ(signer.signPolExtensions->list.count, 1);
    const SignPolExtn_t& sigDic = *signer.signPolExtensions->list.array[0];
    EXPECT_EQ(text(sigDic.extnID), "2.16.76.1.8.1");
    // The extension value is itself DER, so it is decoded a second time with the
    // MandatedPdfSigDicEntries descriptor.
    const auto entries = decode<MandatedPdfSigDicEntries_t>(&asn_DEF_MandatedPdfSigDicEntries, bytes(sigDic.extnValue));
    ASSERT_FALSE(entries.empty());
    ASSERT_EQ(entries->list.count, 3);
    // Of the three entries, only the second and third are checked: the identifier of the second
    // and the values of both.
    EXPECT_EQ(bytes(entries->list.array[1]->pdfEntryId), "Filter");
    EXPECT_EQ(entryText(*entries->list.array[1]), "DAVA_PAdES");
    EXPECT_EQ(entryText(*entries->list.array[2]), "DAVA.PAdES");

    // DSS and VRI entries in the verifier rules of the complete and archival policies.
    const VerifierRules_t& verifier = rules.signerAndVeriferRules->verifierRules;
    // Only AD-RC and AD-RA carry a verifier extension; for AD-RB and AD-RT it must be absent.
    if (kind == PolicyKind::AdRc || kind == PolicyKind::AdRa) {
        ASSERT_NE(verifier.signPolExtensions, nullptr);
        const SignPolExtn_t& dss = *verifier.signPolExtensions->list.array[0];
        EXPECT_EQ(text(dss.extnID), "2.16.76.1.8.2");
        const auto dictionary = decode<DssDictionary_t>(&asn_DEF_DssDictionary, bytes(dss.extnValue));
        ASSERT_FALSE(dictionary.empty());
        ASSERT_EQ(dictionary->mandatedEntries.list.count, 1);
        EXPECT_EQ(bytes(dictionary->mandatedEntries.list.array[0]->pdfEntryId), "ValidationValues");
        // Unlike the signature dictionary values, this value is compared whole, without
        // entryText's two-byte drop.
        EXPECT_EQ(bytes(*dictionary->mandatedEntries.list.array[0]->pdfEntryValue), std::string("\x02\x01\x02", 3));
        ASSERT_NE(dictionary->vriMandatedEntries, nullptr);
        EXPECT_EQ(bytes(dictionary->vriMandatedEntries->list.array[0]->pdfEntryId), "ValidationValue");
    } else {
        EXPECT_EQ(verifier.signPolExtensions, nullptr);
    }

    // Trust in the test PKI's root, for signers and (except AD-RB) time-stamp authorities.
    ASSERT_NE(rules.signingCertTrustCondition, nullptr);
    const auto& signerTrees = rules.signingCertTrustCondition->signerTrustTrees;
    ASSERT_EQ(signerTrees.list.count, 1);
    // The trust point is compared by encoding it again, so the decoded certificate must reproduce
    // the root's DER byte for byte.
    EXPECT_EQ(encode(&asn_DEF_Certificate, &signerTrees.list.array[0]->trustpoint), TestPki::instance().root.der());
    EXPECT_EQ(signerTrees.list.array[0]->pathLengthConstraint, nullptr);
    // AD-RB has no time-stamp trust condition at all, while each other kind holds exactly one
    // tree.
    if (kind == PolicyKind::AdRb) {
        EXPECT_EQ(rules.timeStampTrustCondition, nullptr);
    } else {
        ASSERT_NE(rules.timeStampTrustCondition, nullptr);
        ASSERT_NE(rules.timeStampTrustCondition->ttsCertificateTrustTrees, nullptr);
        EXPECT_EQ(rules.timeStampTrustCondition->ttsCertificateTrustTrees->list.count, 1);
    }

    ASSERT_NE(rules.algorithmConstraintSet, nullptr);
    ASSERT_NE(rules.algorithmConstraintSet->signerAlgorithmConstraints, nullptr);
    const auto& algorithms = *rules.algorithmConstraintSet->signerAlgorithmConstraints;
    ASSERT_EQ(algorithms.list.count, 2);
    EXPECT_EQ(text(algorithms.list.array[0]->algID), oids::kEcdsaWithSha256);
    // asn_INTEGER2long answers 0 on success, and the ASSERT stops the test before minKeyLength is
    // read if the conversion fails.
    long minKeyLength = 0;
    ASSERT_EQ(asn_INTEGER2long(algorithms.list.array[1]->minKeyLength, &minKeyLength), 0);
    // Only the second algorithm carries the 2048 minimum; the first is checked by its identifier
    // alone.
    EXPECT_EQ(minKeyLength, 2048);
}

// Test names come from kindIdentifier, so each kind appears by name in the test output.
INSTANTIATE_TEST_SUITE_P(Kinds, DefaultPolicies, ::testing::ValuesIn(kAllPolicyKinds),
                         [](const auto& p) { return kindIdentifier(p.param); });

// Moves every optional parameter of an AD-RT spec away from its default and checks that each
// change lands in the one field it controls.
TEST(PolicyBuilder, ParametersReachTheirFields)
{
    PolicySpec spec = defaultPolicy(PolicyKind::AdRt);
    // omitHash removes signPolicyHash, and resetting notAfter removes the end of the signing
    // period.
    spec.omitHash = true;
    spec.notAfter.reset();
    // The first trust point gets a path length of 1 and two acceptable policies. A second one, for
    // the intermediate, gets 0 and none, which yields two trees in this order.
    spec.signerTrustPoints->at(0).pathLength = 1;
    spec.signerTrustPoints->at(0).acceptablePolicies = std::vector<std::string>{"2.16.76.1.2.1.1", "2.16.76.1.2.3.1"};
    spec.signerTrustPoints->push_back(TrustPoint{TestPki::instance().intermediate.der(), 0L, std::nullopt});
    // Without time-stamp trust points the condition is still written, carrying ttsRevReq but no
    // trust trees, as the checks below show.
    spec.timeStampTrustPoints.reset();
    spec.signerAlgorithms = std::vector<SignerAlgorithm>{{oids::kSha256WithRsa, std::nullopt}};
    // With this flag off, signerAndVeriferRules is left out entirely.
    spec.signerAndVerifierRules = false;
    const auto policy = decode<SignaturePolicy_t>(&asn_DEF_SignaturePolicy, buildPolicy(spec));
    ASSERT_FALSE(policy.empty());

    EXPECT_EQ(policy->signPolicyHash, nullptr);
    const auto& validation = policy->signPolicyInfo.signatureValidationPolicy;
    EXPECT_EQ(validation.signingPeriod.notAfter, nullptr);
    const CommonRules_t& rules = validation.commonRules;
    EXPECT_EQ(rules.signerAndVeriferRules, nullptr);
    const auto& trees = rules.signingCertTrustCondition->signerTrustTrees;
    ASSERT_EQ(trees.list.count, 2);
    // The variable is reused for both trees. After the first conversion it holds 1, so the check
    // for 0 on the second tree cannot pass on a leftover value.
    long pathLength = -1;
    ASSERT_EQ(asn_INTEGER2long(trees.list.array[0]->pathLengthConstraint, &pathLength), 0);
    EXPECT_EQ(pathLength, 1);
    ASSERT_NE(trees.list.array[0]->acceptablePolicySet, nullptr);
    ASSERT_EQ(trees.list.array[0]->acceptablePolicySet->list.count, 2);
    EXPECT_EQ(text(*trees.list.array[0]->acceptablePolicySet->list.array[1]), "2.16.76.1.2.3.1");
    ASSERT_EQ(asn_INTEGER2long(trees.list.array[1]->pathLengthConstraint, &pathLength), 0);
    EXPECT_EQ(pathLength, 0);
    ASSERT_NE(rules.timeStampTrustCondition, nullptr);
    EXPECT_EQ(rules.timeStampTrustCondition->ttsCertificateTrustTrees, nullptr);
    EXPECT_NE(rules.timeStampTrustCondition->ttsRevReq, nullptr);
    const auto& algorithm = *rules.algorithmConstraintSet->signerAlgorithmConstraints->list.array[0];
    EXPECT_EQ(text(algorithm.algID), oids::kSha256WithRsa);
    // An algorithm given without a key length leaves minKeyLength absent rather than writing zero.
    EXPECT_EQ(algorithm.minKeyLength, nullptr);
}

// A hash supplied in the spec is written verbatim in place of the computed digest of
// SignPolicyInfo.
TEST(PolicyBuilder, GivenHashIsWrittenAsGiven)
{
    PolicySpec spec = defaultPolicy(PolicyKind::AdRb);
    spec.signPolicyHash = std::string(32, '\x11');
    const auto policy = decode<SignaturePolicy_t>(&asn_DEF_SignaturePolicy, buildPolicy(spec));
    ASSERT_FALSE(policy.empty());
    EXPECT_EQ(bytes(*policy->signPolicyHash), std::string(32, '\x11'));
}

// The expected line is the lowercase hex digest, two spaces, the file name and a newline, which is
// the layout sha256sum prints.
TEST(PolicyBuilder, ChecksumFileIsTheSha256sumLine)
{
    EXPECT_EQ(checksumFile("abc", "PA.der"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  PA.der\n");
}

// The repository's default list decodes to one entry per kind, in kAllPolicyKinds order, each
// naming its OID, URL and digest.
TEST(PolicyRepository, ListNamesEveryPolicyWithItsAddressAndDigest)
{
    PolicyRepository repository;
    const auto lpa = decode<LPA_t>(&asn_DEF_LPA, repository.lpaDer());
    ASSERT_FALSE(lpa.empty());
    // By default the optional version is left out rather than written as a value.
    EXPECT_EQ(lpa->version, nullptr);
    EXPECT_EQ(bytes(lpa->nextUpdate), "20400101000000Z");
    ASSERT_EQ(lpa->policyInfos.list.count, 4);
    int i = 0;
    for (const PolicyKind kind : kAllPolicyKinds) {
        SCOPED_TRACE(kindName(kind));
        const PolicyInfo_t& info = *lpa->policyInfos.list.array[i++];
        EXPECT_EQ(text(info.policyOID), policyOid(kind));
        EXPECT_EQ(bytes(info.policyURI), repository.policyUrl(kind));
        EXPECT_EQ(text(info.policyDigest.hashAlgorithm.algorithm), oids::kSha256);
        // The list's digest covers the whole policy DER served at the URL, unlike signPolicyHash,
        // which covers only SignPolicyInfo.
        EXPECT_EQ(bytes(info.policyDigest.hashValue), sha256(repository.policyDer(kind)));
        EXPECT_EQ(info.revocationDate, nullptr);
    }
    // A list with an explicit version and a revoked entry.
    LpaSpec spec = repository.defaultLpa();
    // setLpa replaces the list the repository serves, so lpaDer then returns the modified
    // encoding.
    spec.version = 1;
    spec.entries.at(0).revocationDate = "20230101000000Z";
    // notAfter is set together with the revocation date but is not checked here.
    spec.entries.at(0).notAfter = "20240101000000Z";
    repository.setLpa(spec);
    const auto changed = decode<LPA_t>(&asn_DEF_LPA, repository.lpaDer());
    ASSERT_FALSE(changed.empty());
    long version = 0;
    // The version is now present as an INTEGER and converts to 1.
    ASSERT_EQ(asn_INTEGER2long(changed->version, &version), 0);
    EXPECT_EQ(version, 1);
    ASSERT_NE(changed->policyInfos.list.array[0]->revocationDate, nullptr);
    EXPECT_EQ(bytes(*changed->policyInfos.list.array[0]->revocationDate), "20230101000000Z");
}

}  // namespace
