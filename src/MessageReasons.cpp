/*
 * Maps a message text back to the catalogue key it came from and to an English reason for it. The
 * reason table is built once: each of the three chain families gets every shared chain suffix with
 * its wording filled in, followed by the keys that have their own reasons. The catalogue is parsed
 * once, from an internal copy, into a key-to-value map. reasonOf tries every table key that has a
 * catalogue value, and asks shapeOf whether the text equals the decoded value, fills its "%s", or
 * extends a value ending in ':'. It keeps the best match and returns the key, the reason with
 * {detail} filled in, and the detail.
 */
#include "MessageReasons.h"

#include <map>

namespace messages {
namespace {

// The catalogue's own copy, with internal linkage: a program that loads the
// module must not define the module's catalogue symbol.
const char catalogueText[] =
#include "MessageCatalogue.inc"
    ;

// The suffixes that the three chain families ("pdf.cms.", "pdf.tst.",
// "pdf.lpa_signature.") share: the verifier composes its key from the kind of
// CMS under verification, so the key says whose chain it is. "{what}" and
// "{whose}" are filled in per family.
struct ChainReason {
    // The end of the catalogue key; makeTable puts the family prefix in front of it.
    const char* suffix;
    // A template: {what} and {whose} are filled per family; {detail} is left for reasonOf.
    const char* text;
};
// Sixteen suffixes times three families make forty-eight table entries.
const ChainReason chainReasons[] = {
    {"general_error", "{what} could not be read or does not verify"},
    {"invalid_content_type", "{what} does not sign the kind of content it must"},
    {"certificate_chain_error",
     "{whose} certificate chain could not be built: check the network, the CA store and the issuer addresses"},
    {"unable_to_get_issuer",
     "{whose} certificate chain could not be completed: the issuer of one of its certificates was not found: "
     "add it to the CA store"},
    {"unable_to_get_crl",
     "the CRL of a certificate of {whose} chain could not be obtained: check the network and the certificate's "
     "CRL address"},
    {"cert_has_expired", "a certificate of {whose} chain had expired at the time of the check"},
    {"cert_not_yet_valid", "a certificate of {whose} chain was not yet valid at the time of the check"},
    {"crl_has_expired", "the CRL of a certificate of {whose} chain had expired at the time of the check"},
    {"crl_not_yet_valid", "the CRL of a certificate of {whose} chain was not yet valid at the time of the check"},
    {"crl_no_address",
     "a certificate of {whose} chain names no CRL address, and no CRL of it is at hand: its revocation cannot be "
     "checked"},
    {"crl_not_a_crl",
     "the CRL address of a certificate of {whose} chain answered something that is not a CRL ({detail}): check "
     "the certificate's CRL address"},
    {"crl_unusable",
     "the CRL of a certificate of {whose} chain cannot be used: it carries a critical extension that is not "
     "understood, or fields that cannot be read"},
    {"cert_revoked", "{whose} certificate, or one of its chain, was revoked (its issuer's CRL lists it)"},
    {"cert_untrusted",
     "{whose} certificate chain ends at a root that is not in the ROOT store: put the root of that PKI there "
     "if you trust it"},
    {"cert_rejected", "a certificate of {whose} chain is rejected for this use"},
    {"cert_signature_failure", "a certificate of {whose} chain does not verify against its issuer's key"},
};

// A prefix such as "pdf.cms." together with the phrases that replace {what} and {whose} in the
// chain texts.
struct Family {
    const char* prefix;
    const char* what;
    const char* whose;
};
const Family families[] = {
    {"pdf.cms.", "the signature", "the signer's"},
    {"pdf.tst.", "the signature time-stamp", "the signature time-stamp authority's"},
    {"pdf.lpa_signature.", "the policy list's signature", "the policy list signer's"},
};

// Replaces only the first occurrence and leaves the text unchanged when the placeholder is absent.
// reasonOf fills only {detail}, so {config} stays in the returned text.
void fill(std::string& text, const std::string& placeholder, const std::string& value)
{
    const auto at = text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, placeholder.size(), value);
}

// The reasons of the keys that are not one of a chain family's.
const Reason ownReasons[] = {
    // What the signature itself says.
    {"pdf.cms.verification_failure",
     "the signature does not verify over the signed bytes: they were changed after signing, or the signature "
     "value is not the signer's"},
    {"pdf.cms.attributes", "the signature lacks a signed attribute it must carry (OID {detail})"},
    {"pdf.cms.incomplete_chain",
     "a certificate chain (the signer's, its time-stamp authority's or the policy list signer's) could not be "
     "completed: an issuer certificate is neither in the document, the CA store nor at the issuer address its "
     "certificate names: add it to the CA store"},
    {"signature.method_not_supported", "the signature is of a kind (/SubFilter) that the module does not verify"},
    {"pdf.cms.several_signers",
     "the signature holds more than one signer (SignerInfo), which a PDF signature may not: one was added to it"},
    {"pdf.cms.time_stamping_certificate",
     "the signer's certificate is a time-stamping authority's (its extended key usage allows time-stamping), "
     "not one for signing documents"},
    {"pdf.cms.unfit_certificate",
     "the signer's certificate is not for signing documents: its key usage or extended key usage does not allow "
     "it"},
    {"pades.certificate.invalid_data", "a certificate of the signature or of its chain cannot be read"},
    {"pades.aia.invalid_data", "the issuer address (authorityInfoAccess) of a certificate cannot be read"},
    {"pades.aia.no_data_error", "the issuer address of a certificate answered nothing"},
    // The signature time-stamp.
    {"pdf.tst.verification_failure",
     "the signature time-stamp does not verify: the token or the signature it covers was changed"},
    {"pdf.tst.not_found", "the signature has no signature time-stamp, which its policy requires"},
    {"pdf.tst.invalid_oid", "the signature time-stamp does not time-stamp this signature's value"},
    {"pdf.tst.several_signers",
     "the signature time-stamp holds more than one signer (SignerInfo), which a time-stamp token may not: one was "
     "added to it"},
    // The policy list and its signature.
    {"pdf.lpa_signature.verification_failure",
     "the policy list's signature does not verify: the list or its signature was changed"},
    {"pdf.lpa_signature.time_stamping_certificate",
     "the policy list signer's certificate is a time-stamping authority's, not one for signing documents"},
    {"pdf.lpa_signature.unfit_certificate",
     "the policy list signer's certificate is not for signing documents: its key usage or extended key usage "
     "does not allow it"},
    {"pades.lpa_signature.cms_error",
     "the policy list is not signed by the signer the configuration pins: check LPA_SIGNER_SHA256 in {config} "
     "against the fingerprint your PKI publishes for its list signer"},
    {"pades.lpa_signature.signer_not_pinned",
     "the policy list's signer is not pinned: set LPA_SIGNER_SHA256 in {config} to the fingerprint your PKI "
     "publishes for its list signer"},
    {"pades.lpa_signature.expired", "the policy list's signature has expired: the repository must publish a new one"},
    {"pades.lpa_signature.not_found",
     "the document's security store lacks the policy list's signature, which its signature policy requires: "
     "complete it with `pdfhost timestamp FILE -o OUT --tsa URL`"},
    {"pades.lpa_signature.download_error",
     "the policy list's signature could not be downloaded: check the network and LPA_SIGNATURE_URL in {config}"},
    {"pades.lpa_signature.decode_error",
     "the policy list's signature cannot be read: check LPA_SIGNATURE_URL in {config}"},
    {"pades.lpa.download_error", "the policy list could not be downloaded: check the network and LPA_URL in {config}"},
    {"pades.lpa.decode_error", "the policy list cannot be read: check LPA_URL in {config}"},
    {"pades.lpa_artifact.not_found",
     "the document's security store lacks the policy list, which its signature policy requires: complete it with "
     "`pdfhost timestamp FILE -o OUT --tsa URL`"},
    // The signature policy.
    {"pades.signature_policy.not_found", "the signature names no signature policy that can be read"},
    {"pades.pa.not_found",
     "the document's security store lacks the signature policy, which the policy requires: complete it with "
     "`pdfhost timestamp FILE -o OUT --tsa URL`"},
    {"pades.pa.invalid_oid", "the signature policy's identifier is not the one the signature names"},
    {"pades.pa.oid_does_not_belongs_to_valid_lpa",
     "the signature policy that the signature names is not in the policy list"},
    {"pades.pa.does_not_belongs_to_valid_lpa", "the signature policy is not one of the policy list"},
    {"pades.pa.download_error",
     "the signature policy could not be downloaded: check the network and the PA_URL_ keys in {config}"},
    {"pades.pa.decode_error", "the signature policy cannot be read: check the PA_URL_ keys in {config}"},
    {"pades.pa.invalid_hash",
     "the signature policy is not the one the policy list names (its digest differs): check the PA_URL_ keys "
     "in {config}"},
    {"pades.pa.expired_or_not_valid", "the signature policy was not in force at the time of the signature"},
    {"pades.pa.revoked", "the signature policy was revoked"},
    {"pades.pa.signature_performed_before_issue_date", "the signature was made before its policy was issued"},
    // The rules of the signature policy.
    {"pades.common_rules.invalid_content_type",
     "the signature breaks its policy's rule on the signed content type"},
    {"pades.common_rules.invalid_signed_attributes",
     "the signature breaks its policy's rule on the signed attributes"},
    {"pades.common_rules.invalid_unsigned_attributes",
     "the signature breaks its policy's rule on the unsigned attributes"},
    {"pades.common_rules.mandated_entries_error",
     "the document breaks its signature policy's rule on mandated PDF entries"},
    {"pades.common_rules.cert_path_size_error",
     "the signer's certificate path is longer than its signature policy allows"},
    {"pades.common_rules.certificate_policy.error",
     "the signer's certificate does not name a certificate policy that its signature policy accepts"},
    {"pades.common_rules.certificate_policy.timestamp.error",
     "the time-stamp authority's certificate does not name a certificate policy that the signature policy "
     "accepts"},
    {"pades.common_rules.root_cert.not_trustable",
     "the signer's chain ends at a root that is not a trust point of the signature policy"},
    {"pades.common_rules.root_cert.timestamp.not_trustable",
     "the time-stamp authority's chain ends at a root that is not a trust point of the signature policy"},
    {"pades.common_rules.invalid_algorithm",
     "the signature breaks its policy's rule on algorithms and key sizes"},
    {"pades.mandated_entries.error.sig",
     "the signature dictionary lacks an entry that its signature policy mandates"},
    {"pades.mandated_entries.error.dss",
     "the document's security store (/DSS) lacks an entry that the signature policy mandates"},
    {"pades.mandated_entries.error.vri",
     "the signature's VRI entry in the security store lacks an entry that its policy mandates"},
    {"pades.mandated_entries.error.missing_dss",
     "the document lacks the security store (/DSS) that its signature policy requires: complete it with "
     "`pdfhost timestamp FILE -o OUT --tsa URL`"},
    {"pades.mandated_entries.error.missing_vri",
     "the document's security store lacks this signature's VRI entry, which its policy requires: complete it "
     "with `pdfhost timestamp FILE -o OUT --tsa URL`"},
    // The module's downloads and the document's structures.
    {"pades.general.file_download_error", "a download failed ({detail}): check the network and {config}"},
    {"cosobj.error.out_of_range", "the document's security store is malformed"},
    {"cosobj.error.does_not_exists", "the document's security store lacks an entry it refers to"},
    {"win.error.open_cert_store", "a certificate store could not be opened"},
    {"internal_error", "the module met an unexpected failure and could not finish the check: its log says more"},
};

// Family entries come first, each family in the order of families, then the own reasons. Table
// order matters because reasonOf keeps the earlier entry when two matches rank the same.
std::vector<Reason> makeTable()
{
    std::vector<Reason> table;
    for (const Family& family : families) {
        for (const ChainReason& reason : chainReasons) {
            std::string text = reason.text;
            fill(text, "{what}", family.what);
            fill(text, "{whose}", family.whose);
            table.push_back({family.prefix + std::string(reason.suffix), text});
        }
    }
    for (const Reason& reason : ownReasons)
        table.push_back(reason);
    return table;
}

// Only spaces and tabs count as blanks; a carriage return stays part of the text. For example, "
// a b \t" becomes "a b", and an all-blank text becomes empty.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The catalogue as key -> value, read as getMessage's properties parser reads
// it: comments start with '#' or '!', a key ends at the first '=' or ':', and
// blanks around key and value are not part of them.
std::map<std::string, std::string> parseCatalogue()
{
    std::map<std::string, std::string> entries;
    // The catalogue is a string literal, so the size minus one drops its terminating NUL.
    const std::string text(catalogueText, sizeof catalogueText - 1);
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may have no newline; it then ends at the end of the text.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        // A line is a comment only when its first non-blank character is '#' or '!'.
        if (line.empty() || line[0] == '#' || line[0] == '!')
            continue;
        // The first '=' or ':' ends the key, so "a:b=c" gives the key "a" and the value "b=c".
        const auto separator = line.find_first_of("=:");
        if (separator == std::string::npos)
            continue;
        // A key that appears twice keeps its later value.
        entries[trimmed(line.substr(0, separator))] = trimmed(line.substr(separator + 1));
    }
    return entries;
}

const std::map<std::string, std::string>& catalogue()
{
    // Parsed on the first call only; C++ makes that first initialisation happen once, even when
    // several threads call at the same time.
    static const std::map<std::string, std::string> entries = parseCatalogue();
    return entries;
}

// How `text` is the value of a key: the detail and the length of the value's
// fixed part that it matched; empty when it is not.
struct Shape {
    // The part of the text that the value's variable part matched; empty for an exact match.
    std::string detail;
    // How many characters of the decoded value's fixed text matched; reasonOf prefers a larger
    // count.
    std::size_t fixed = 0;
    // Set only when the text equals the whole decoded value.
    bool whole = false;
};

// The value stays raw and each piece is decoded separately, so the comparison is made in the
// text's own encoding. Example with an identity decode: the value "Download failed (%s)." splits
// into "Download failed (" (17 characters) and ")." (2). The text "Download failed (timeout)."
// then gives the detail "timeout" with fixed 19.
std::optional<Shape> shapeOf(const std::string& text, const std::string& value,
                             const std::function<std::string(const std::string&)>& decode)
{
    const std::string whole = decode(value);
    if (text == whole)
        return Shape{std::string(), whole.size(), true};
    // Only the first "%s" splits the value; any later one stays literal in the part after it.
    const auto placeholder = value.find("%s");
    if (placeholder != std::string::npos) {
        const std::string before = decode(value.substr(0, placeholder));
        const std::string after = decode(value.substr(placeholder + 2));
        // The length check keeps the prefix and suffix from overlapping. For example, the text
        // "ab" cannot match the prefix "ab" together with the suffix "b".
        if (text.size() >= before.size() + after.size() && text.compare(0, before.size(), before) == 0 &&
            text.compare(text.size() - after.size(), after.size(), after) == 0)
            return Shape{text.substr(before.size(), text.size() - before.size() - after.size()),
                         before.size() + after.size(), false};
        // A value with "%s" that does not fit is rejected without trying the colon rule.
        return std::nullopt;
    }
    // A value ending in ':' matches any longer text that starts with it. For example, "Error:" and
    // "Error: disk full" give the detail "disk full" with fixed 6.
    if (!whole.empty() && whole.back() == ':' && text.size() > whole.size() &&
        text.compare(0, whole.size(), whole) == 0)
        return Shape{trimmed(text.substr(whole.size())), whole.size(), false};
    return std::nullopt;
}

} // namespace

const std::vector<Reason>& reasons()
{
    // Built on the first call and shared after that; callers get a reference to the same vector.
    static const std::vector<Reason> table = makeTable();
    return table;
}

// Returns the raw, undecoded value. A key that is present with an empty value gives an empty
// string, not nullopt.
std::optional<std::string> catalogueValue(const std::string& key)
{
    const auto found = catalogue().find(key);
    if (found == catalogue().end())
        return std::nullopt;
    return found->second;
}

// decode runs for every table key that has a catalogue value, so each call costs a full pass over
// the table.
std::optional<ReasonMatch> reasonOf(const std::string& text,
                                    const std::function<std::string(const std::string&)>& decode)
{
    const Reason* best = nullptr;
    Shape bestShape;
    for (const Reason& reason : reasons()) {
        const auto value = catalogueValue(reason.key);
        if (!value)
            continue;
        const auto shape = shapeOf(text, *value, decode);
        if (!shape)
            continue;
        // An exact match beats any partial one, and a partial match never replaces an exact one.
        // Between matches of the same kind, the longer fixed part wins, so a value that is "%s"
        // alone (fixed 0) loses to any more specific match. On a tie, the earlier entry is kept.
        if (best == nullptr || (shape->whole && !bestShape.whole) ||
            (shape->whole == bestShape.whole && shape->fixed > bestShape.fixed)) {
            best = &reason;
            bestShape = *shape;
        }
    }
    if (best == nullptr)
        return std::nullopt;
    std::string reason = best->text;
    // For an exact match the detail is empty, so {detail} is removed and the text around it stays.
    fill(reason, "{detail}", bestShape.detail);
    return ReasonMatch{best->key, reason, bestShape.detail};
}

} // namespace messages
