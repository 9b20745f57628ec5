// asn1::X509Certificate: construction from every source, the identity key and
// its order, copies (also of empty and self-assigned certificates), names,
// extensions and CRL distribution texts, and bad input.
#include "ModelFixtures.h"

#include "asn1/X509Certificate.h"
#include "support/common/LogCapture.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ostream>
#include <set>

namespace {

using asn1::X509Certificate;
using modeltest::bytes;
using modeltest::pki;

// ---------------------------------------------------------------------------
// Identity key: serial content octets without the sign octet, in hex.

struct KeyCase {
    // Shown as the instance suffix and by PrintTo, so a failing case prints this label rather than
    // a dump of the whole struct.
    const char* name;
    // Content octets of the leaf's serialNumber as handed to leafSpec, most significant first.
    std::vector<unsigned char> serial;
    // Expected start of getSerialIssuerKey(): the serial in upper-case hex, two digits per octet,
    // with no leading zero octet.
    const char* keyStart;
};

// gtest calls this overload to print a parameter, so a failure names the case, e.g.
// "TwentyOctets", and not its bytes.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class CertificateKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CertificateKey, StartsWithTheSerialInUpperCaseHex)
{
    // Each case issues a fresh leaf under the intermediate, so the issuer part of the key is the
    // same in every case and only the serial varies.
    const auto id = testpki::TestPki::issue(testpki::leafSpec("CN=Key Test,O=Pades Test,C=BR", GetParam().serial), &pki().intermediate);
    X509Certificate cert(bytes(id.der()));
    const std::string key = cert.getSerialIssuerKey();
    // rfind with position 0 can only match at the very start, so this is a starts-with check; e.g.
    // serial {0xFF}, whose DER content needs a 00 sign octet, must give a key starting with "FF".
    EXPECT_EQ(key.rfind(GetParam().keyStart, 0), 0u) << key;
    // Whatever follows the hex serial must be the issuer's one-line name, with no separator in
    // between: for {0x01,0x02,0x0A} the key is "01020A" followed by getIssuerName().
    EXPECT_EQ(key.substr(std::string(GetParam().keyStart).size()), cert.getIssuerName());
}

// The last argument turns each KeyCase::name into the instance suffix; the twenty 0x7F octets
// expect forty hex digits, and leading zero digits such as the "0" of 0x01 and 0x0A stay.
INSTANTIATE_TEST_SUITE_P(Serials, CertificateKey,
                         ::testing::Values(KeyCase{"SignOctetDropped", {0xFF}, "FF"},
                                           KeyCase{"LeadingZeroDigitsKept", {0x01, 0x02, 0x0A}, "01020A"},
                                           KeyCase{"TwentyOctets", std::vector<unsigned char>(20, 0x7F),
                                                   "7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Two leaves with the same serial 0x42 from the same issuer but different subjects: equality and
// ordering see only the serial-issuer key, so std::set treats them as one element.
TEST(CertificateKey, SameSerialAndIssuerAreOneSetElement)
{
    const auto first = testpki::TestPki::issue(testpki::leafSpec("CN=Twin A,O=Pades Test,C=BR", {0x42}), &pki().intermediate);
    const auto second = testpki::TestPki::issue(testpki::leafSpec("CN=Twin B,O=Pades Test,C=BR", {0x42}), &pki().intermediate);
    X509Certificate a(bytes(first.der()));
    X509Certificate b(bytes(second.der()));
    // Equal even though the subjects differ.
    EXPECT_TRUE(a == b);
    // std::set takes !(a<b) && !(b<a) as equivalence, so both must be false for the second insert
    // to be dropped.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    std::set<X509Certificate> set;
    set.insert(a);
    set.insert(b);
    ASSERT_EQ(set.size(), 1u);
    // std::set::insert does not replace an equivalent element, so the one kept is the first
    // inserted, which carries the subject "Twin A".
    EXPECT_EQ(set.begin()->getSubjectName(), a.getSubjectName());
}

// ---------------------------------------------------------------------------
// Construction from each source keeps the bytes and makes the library object.

TEST(CertificateSources, AllSourcesAgreeOnTheBytes)
{
    // Three routes to one certificate: DER bytes, an OpenSSL X509, and the decoded schema
    // structure held by the first object.
    const std::string der = pki().signer.der();
    X509Certificate fromBytes(bytes(der));
    X509Certificate fromLibrary(pki().signer.cert.get());
    X509Certificate fromDecoded(*fromBytes.getCertificate());
    // Every route must give back the same DER, both as kept and when re-encoded from the decoded
    // structure, plus an OpenSSL object equal to the fixture's; none was built from a Windows
    // context, so none holds one.
    for (const X509Certificate* cert : {&fromBytes, &fromLibrary, &fromDecoded}) {
        EXPECT_EQ(cert->getEncoded(), der);
        EXPECT_EQ(cert->getCertificate().encodeDer(), der);
        ASSERT_NE(cert->getAsOpenssl(), nullptr);
        EXPECT_EQ(X509_cmp(cert->getAsOpenssl(), pki().signer.cert.get()), 0);
        EXPECT_EQ(cert->getCertContext(), nullptr);
    }
    // X509_cmp found the contents equal, yet the object made from bytes is its own X509 and not
    // the fixture's pointer.
    EXPECT_NE(fromBytes.getAsOpenssl(), pki().signer.cert.get());
}

TEST(CertificateSources, TrailingBytesAreIgnored)
{
    const std::string der = pki().root.der();
    // Reading stops at the end of the first DER value, so the appended text is dropped and not
    // treated as an error.
    X509Certificate cert(bytes(der + "trailing"));
    EXPECT_EQ(cert.getEncoded(), der);
}

TEST(CertificateSources, VersionOneAndLongSerialCopiesKeepTheirEncoding)
{
    // A version 1 certificate and the fixture's long-serial one: both a copy and a rebuild from
    // the decoded structure must reproduce the input DER byte for byte.
    for (const testpki::Identity* id : {&pki().v1, &pki().longSerial}) {
        X509Certificate cert(bytes(id->der()));
        X509Certificate copy(cert);
        X509Certificate fromDecoded(*cert.getCertificate());
        EXPECT_EQ(copy.getCertificate().encodeDer(), id->der());
        EXPECT_EQ(fromDecoded.getEncoded(), id->der());
    }
}

TEST(CertificateSources, NonStrictDerKeepsItsSignature)
{
    // A certificate whose tbsCertificate length is written in a longer form
    // than DER allows, signed over exactly those bytes: the library object
    // must be made from the bytes as read, not from a re-encoding.
    const std::string der = pki().signer.der();
    std::size_t offset = 4;  // past the outer SEQUENCE header (30 82 LL LL)
    // The tbsCertificate must open with 30 82, a two-octet long-form length; the offsets below
    // rely on it.
    ASSERT_EQ(der.substr(offset, 2), std::string("\x30\x82", 2));
    // Big-endian length from octets 6 and 7, e.g. 0x03 0x1A gives 794 content octets.
    const std::size_t tbsLength = (static_cast<unsigned char>(der[6]) << 8) | static_cast<unsigned char>(der[7]);
    const std::string tbsContent = der.substr(8, tbsLength);
    // Header 30 83 00 LL LL: the same length written in three octets with a leading zero, which
    // BER allows and DER forbids; the header grows from four octets to five.
    const std::string berTbs = std::string("\x30\x83\x00", 3) + der.substr(6, 2) + tbsContent;
    // Outer header (4) plus tbs header (4) plus tbs content, so the signature AlgorithmIdentifier
    // starts at 8 + tbsLength.
    const std::size_t algStart = 8 + tbsLength;
    // Takes the algorithm's tag, its one length octet and that many content octets; this holds
    // only while the length fits the short form.
    const std::string algorithm = der.substr(algStart, 2 + static_cast<unsigned char>(der[algStart + 1]));

    // The unique_ptr frees the context even when an ASSERT below returns early.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The signer certificate was issued by the intermediate, so signing with the intermediate's
    // key gives a signature its public key verifies.
    ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pki().intermediate.key.get()), 1);
    std::size_t sigLen = 0;
    // First call with a null buffer only reports the largest signature size.
    ASSERT_EQ(EVP_DigestSign(ctx.get(), nullptr, &sigLen, reinterpret_cast<const unsigned char*>(berTbs.data()),
                             berTbs.size()),
              1);
    std::string signature(sigLen, '\0');
    ASSERT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&signature[0]), &sigLen,
                             reinterpret_cast<const unsigned char*>(berTbs.data()), berTbs.size()),
              1);
    // The second call may write fewer octets than the first reported, so the string is cut to the
    // real length.
    signature.resize(sigLen);
    // Outer SEQUENCE over the BER tbs, the original algorithm and a BIT STRING whose first octet 0
    // says no bits are unused.
    const std::string ber =
        testpki::derTlv(0x30, berTbs + algorithm + testpki::derTlv(0x03, std::string(1, '\0') + signature));

    X509Certificate cert(bytes(ber));
    // getEncoded returns the BER bytes as given, while the re-encoding below shortens the tbs
    // length back to DER form.
    EXPECT_EQ(cert.getEncoded(), ber);
    EXPECT_NE(cert.getCertificate().encodeDer(), ber);
    // Verifies only if the OpenSSL object was parsed from the bytes as read, since the signature
    // covers the five-octet header.
    EXPECT_EQ(X509_verify(cert.getAsOpenssl(), X509_get0_pubkey(pki().intermediate.cert.get())), 1);
    X509Certificate copy(cert);
    EXPECT_EQ(copy.getEncoded(), ber);
    EXPECT_EQ(X509_verify(copy.getAsOpenssl(), X509_get0_pubkey(pki().intermediate.cert.get())), 1);
    // The re-encoding would not verify: that is what keeping the bytes avoids.
    X509Certificate reencoded(bytes(cert.getCertificate().encodeDer()));
    // The DER re-encoding changes the signed bytes, so the same signature must now fail.
    EXPECT_NE(X509_verify(reencoded.getAsOpenssl(), X509_get0_pubkey(pki().intermediate.cert.get())), 1);
}

TEST(CertificateSources, WindowsContextBytesAreTheEncoding)
{
    const std::string der = pki().signer.der();
    // The context is made by this test, which owns it and frees it once the certificates below are
    // gone.
    win::PCCertContext context =
        win::createCertificateContext(reinterpret_cast<const unsigned char*>(der.data()), der.size());
    ASSERT_NE(context, nullptr);
    {
        // The inner scope makes all three certificates release their references before the test's
        // own free.
        X509Certificate cert(context);
        EXPECT_EQ(cert.getEncoded(), der);
        ASSERT_NE(cert.getCertContext(), nullptr);
        X509Certificate copy(cert);
        // A copy keeps a context too, not only the bytes.
        EXPECT_NE(copy.getCertContext(), nullptr);
        X509Certificate assigned;
        assigned = copy;
        EXPECT_EQ(assigned.getEncoded(), der);
    }
    // The certificate released only its own references.
    EXPECT_TRUE(win::freeCertificateContext(context));
}

TEST(CertificateSources, NullSourcesRaise)
{
    // Each cast selects one constructor; a bare nullptr would fit more than one pointer overload.
    EXPECT_THROW(X509Certificate(static_cast<win::PCCertContext>(nullptr)), InvalidX509CertificateException);
    EXPECT_THROW(X509Certificate(static_cast<const X509*>(nullptr)), InvalidX509CertificateException);
}

struct BadCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class CertificateBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(CertificateBadInput, RaisesInvalidCertificate)
{
    // Every case must end in InvalidX509CertificateException, never in a crash or a half-built
    // object.
    EXPECT_THROW(X509Certificate(bytes(GetParam().bytes)), InvalidX509CertificateException);
}

// Empty input, HTML, PEM text (base64, not DER), the first 200 octets of a real certificate, an
// indefinite-length SEQUENCE with no end-of-contents, a four-octet length far past the eight bytes
// given, and a well-formed CRL of the wrong type.
INSTANTIATE_TEST_SUITE_P(
    Garbage, CertificateBadInput,
    ::testing::Values(BadCase{"Empty", ""}, BadCase{"Html", "<html><body>Not here</body></html>"},
                      BadCase{"Pem", pki().signer.pem()},
                      BadCase{"Truncated", pki().signer.der().substr(0, 200)},
                      BadCase{"UnterminatedIndefinite", std::string("\x30\x80", 2)},
                      BadCase{"HugeLength", std::string("\x30\x84\x7F\xFF\xFF\xFF\x30\x00", 8)},
                      BadCase{"Crl", testpki::der(pki().rootCrl.get())}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CertificateBadInput, StructureTheLibraryRefusesRaises)
{
    // The version INTEGER has no content octet: the schema reads the
    // certificate, OpenSSL does not (X.690 8.3.1 asks for at least one).
    Seq<Certificate_t> edited = Seq<Certificate_t>::decodeDer(&asn_DEF_Certificate, pki().signer.der());
    ASSERT_FALSE(edited.empty());
    ASSERT_NE(edited->tbsCertificate.version, nullptr);
    // The INTEGER's content length becomes 0, so it encodes as 02 00.
    edited->tbsCertificate.version->size = 0;
    const std::string der = edited.encodeDer();
    ASSERT_FALSE(der.empty());
    // The schema re-reads its own output, so the later refusal can come only from OpenSSL's
    // stricter parse.
    const Seq<Certificate_t> decoded = Seq<Certificate_t>::decodeDer(&asn_DEF_Certificate, der);
    ASSERT_FALSE(decoded.empty());
    EXPECT_THROW(X509Certificate(bytes(der)), InvalidX509CertificateException);
    // After the refusal no OpenSSL error may be left queued on the thread for a later, unrelated
    // OpenSSL call to find.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(CertificateBadInput, SignatureWithEightUnusedBitsRaises)
{
    // X.690 8.6.2.2 allows 0 to 7 unused bits: neither the schema nor OpenSSL
    // reads a signature BIT STRING that claims 8.
    std::string der = pki().signer.der();
    const Seq<Certificate_t> original = Seq<Certificate_t>::decodeDer(&asn_DEF_Certificate, der);
    ASSERT_FALSE(original.empty());
    // The signature is the last value: its unused-bits octet comes just before its bits.
    const std::size_t unusedBitsOctet = der.size() - static_cast<std::size_t>(original->signature.size) - 1;
    // A signature made of whole octets has 0 unused bits; this confirms the offset before the
    // edit.
    ASSERT_EQ(der[unusedBitsOctet], '\0');
    der[unusedBitsOctet] = '\x08';
    // The schema already refuses it, unlike the empty-version case above.
    EXPECT_TRUE(Seq<Certificate_t>::decodeDer(&asn_DEF_Certificate, der).empty());
    EXPECT_THROW(X509Certificate(bytes(der)), InvalidX509CertificateException);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// ---------------------------------------------------------------------------
// Copies and assignment.

TEST(CertificateCopy, EmptySourceWarnsOnceAndStaysEmpty)
{
    // Collects the log lines written from here on, so the warning count starts at zero.
    LogCapture log;
    X509Certificate empty;
    // Copying an empty certificate logs exactly one WARNING and gives an empty copy with no
    // OpenSSL object and no context.
    X509Certificate copy(empty);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(copy.getAsOpenssl(), nullptr);
    EXPECT_EQ(copy.getCertContext(), nullptr);
    EXPECT_EQ(log.count("WARNING"), 1u);
    EXPECT_TRUE(log.contains("WARNING", "Foi atribuído um certificado vazio a outro certificado"));

    X509Certificate full(bytes(pki().root.der()));
    // Assigning an empty one over a full one empties it too and logs a second warning, so
    // assignment takes the same path as copying.
    full = empty;
    EXPECT_TRUE(full.isEmpty());
    EXPECT_EQ(full.getAsOpenssl(), nullptr);
    EXPECT_EQ(log.count("WARNING"), 2u);
}

TEST(CertificateCopy, SelfAssignmentKeepsTheCertificate)
{
    X509Certificate cert(bytes(pki().signer.der()));
    // Self-assignment goes through a const reference; the certificate must keep its bytes, its
    // OpenSSL object and its subject.
    const X509Certificate& alias = cert;
    cert = alias;
    EXPECT_EQ(cert.getEncoded(), pki().signer.der());
    ASSERT_NE(cert.getAsOpenssl(), nullptr);
    // One-line names are written as slash-separated attribute=value pairs, most general last in
    // this certificate.
    EXPECT_EQ(cert.getSubjectName(), "/CN=Test Signer/OU=Signers/O=Pades Test/C=BR");
}

TEST(CertificateCopy, CopiesAreIndependent)
{
    auto original = std::make_unique<X509Certificate>(bytes(pki().signer.der()));
    X509Certificate copy(*original);
    // Each copy builds its own X509, so the pointers differ.
    EXPECT_NE(copy.getAsOpenssl(), original->getAsOpenssl());
    // Destroying the original must leave the copy's bytes and decoded structure usable, so the two
    // share no state.
    original.reset();
    EXPECT_EQ(copy.getEncoded(), pki().signer.der());
    EXPECT_EQ(copy.getCertificate().encodeDer(), pki().signer.der());
}

TEST(CertificateMove, TakesTheCertificateOverAndLeavesTheSourceEmpty)
{
    X509Certificate source(bytes(pki().signer.der()));
    const X509* library = source.getAsOpenssl();
    const std::string key = source.getSerialIssuerKey();
    X509Certificate moved(std::move(source));
    // A move passes the same OpenSSL object on without parsing the bytes again.
    EXPECT_EQ(moved.getAsOpenssl(), library);  // not decoded again
    EXPECT_EQ(moved.getEncoded(), pki().signer.der());
    EXPECT_EQ(moved.getSerialIssuerKey(), key);
    EXPECT_TRUE(source.isEmpty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    EXPECT_EQ(source.getAsOpenssl(), nullptr);
    // A moved-from certificate is empty and its key is the empty string.
    EXPECT_EQ(source.getSerialIssuerKey(), "");

    LogCapture log;
    X509Certificate target(bytes(pki().root.der()));
    // Moving a full certificate in replaces the old contents and logs no warning.
    target = std::move(moved);
    EXPECT_EQ(target.getEncoded(), pki().signer.der());
    EXPECT_EQ(target.getSerialIssuerKey(), key);
    EXPECT_EQ(log.count("WARNING"), 0u);
    // The empty temporary is moved in, which logs the same warning as copying an empty
    // certificate.
    target = X509Certificate();  // an empty one moved in warns as an empty copy does
    EXPECT_TRUE(target.isEmpty());
    EXPECT_EQ(target.getSerialIssuerKey(), "");
    EXPECT_TRUE(log.contains("WARNING", "Foi atribuído um certificado vazio a outro certificado"));
}

TEST(CertificateMove, KeyAndOrderSurviveCopiesAndMovesInSets)
{
    std::set<X509Certificate> set;
    X509Certificate signer(bytes(pki().signer.der()));
    // The signer is inserted as a copy, the root as a moved temporary.
    set.insert(signer);
    set.insert(X509Certificate(bytes(pki().root.der())));
    // Same serial and issuer as the signer, so std::set sees it as equivalent and keeps two
    // elements.
    set.insert(X509Certificate(bytes(pki().signer.der())));  // the same serial and issuer
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.count(signer), 1u);
    EXPECT_EQ(set.count(X509Certificate(bytes(pki().root.der()))), 1u);
}

// ---------------------------------------------------------------------------
// Names, extensions, distribution points.

TEST(CertificateNames, OneLineNamesAndSelfIssued)
{
    X509Certificate root(bytes(pki().root.der()));
    X509Certificate signer(bytes(pki().signer.der()));
    // The root's issuer equals its subject; the signer's issuer is the intermediate.
    EXPECT_TRUE(root.isSelfIssued());
    EXPECT_FALSE(signer.isSelfIssued());
    EXPECT_EQ(signer.getIssuerName(), "/CN=Test Intermediate CA/O=Pades Test/C=BR");
    // The issuer X509_NAME must match the intermediate's subject by OpenSSL's own comparison, not
    // only as text.
    EXPECT_EQ(X509_NAME_cmp(signer.getIssuerX509Name(), X509_get_subject_name(pki().intermediate.cert.get())), 0);
}

TEST(CertificateNames, DerNameConversions)
{
    X509Certificate signer(bytes(pki().signer.der()));
    // DER of the issuer name, converted back to one-line text, must equal getIssuerName().
    const BinaryData der = X509Certificate::nameToDer(signer.getIssuerX509Name());
    EXPECT_EQ(X509Certificate::derNameToString(der), signer.getIssuerName());
    // Bytes that are not a DER Name, empty bytes and a null name each raise
    // InvalidX509NameException.
    EXPECT_THROW(X509Certificate::derNameToString(bytes("not a name")), InvalidX509NameException);
    EXPECT_THROW(X509Certificate::derNameToString(bytes("")), InvalidX509NameException);
    EXPECT_THROW(X509Certificate::nameToDer(nullptr), InvalidX509NameException);
}

// A subject mixing PrintableString, UTF8String with non-ASCII text, IA5String and BMPString, plus
// a 140-character unit whose length needs the long form (above 127), must survive copyName
// unchanged.
TEST(CertificateNames, DeepCopyOfMixedStringTypesKeepsTheDer)
{
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), X509_NAME_free);
    const std::string longUnit(140, 'u');
    struct Entry {
        const char* field;
        int type;
        std::string value;
    };
    const Entry entries[] = {
        {"C", V_ASN1_PRINTABLESTRING, "BR"},
        {"O", V_ASN1_UTF8STRING, "Organização"},
        {"OU", V_ASN1_PRINTABLESTRING, longUnit},
        {"emailAddress", V_ASN1_IA5STRING, "a@b.c"},
        {"CN", V_ASN1_BMPSTRING, std::string("\0N\0a\0m\0e", 8)},
    };
    // Position -1 appends and set 0 starts a new RDN, so each attribute is its own RDN in this
    // order.
    for (const Entry& e : entries)
        ASSERT_EQ(X509_NAME_add_entry_by_txt(name.get(), e.field, e.type,
                                             reinterpret_cast<const unsigned char*>(e.value.data()),
                                             static_cast<int>(e.value.size()), -1, 0),
                  1);
    // The subject text is left empty because the X509_NAME set just after gives the subject.
    testpki::CertSpec spec = testpki::leafSpec("", {0x77});
    spec.subjectName = name.get();
    const auto id = testpki::TestPki::issue(spec, &pki().intermediate);
    X509Certificate cert(bytes(id.der()));

    // Zero-initialised so copyName starts from no fields; only the contents are freed, as the
    // struct itself lives on the stack.
    Name_t copy{};
    copyName(copy, cert.getCertificate()->tbsCertificate.subject);
    std::string copied = modeltest::encodeStruct(&asn_DEF_Name, &copy);
    ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_Name, &copy);
    // The deep copy must encode to exactly the same DER as the original subject.
    EXPECT_EQ(copied, modeltest::encodeStruct(&asn_DEF_Name, &cert.getCertificate()->tbsCertificate.subject));

    X509Certificate fromDecoded(*cert.getCertificate());
    // Rebuilding from the decoded structure needs the subject copied exactly for the DER to match.
    EXPECT_EQ(fromDecoded.getEncoded(), id.der());
}

TEST(CertificateExtensions, LookupByIdentifier)
{
    X509Certificate signer(bytes(pki().signer.der()));
    // getExtension returns a pointer into the decoded certificate, or null when the identifier is
    // absent.
    const Extension_t* points = signer.getExtension(OID_CRL_DISTRIBUTION_POINTS);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(oidToText(&points->extnID), "2.5.29.31");
    EXPECT_EQ(signer.getExtension(OID_EXT_KEY_USAGE), nullptr);

    X509Certificate tsa(bytes(pki().tsa.der()));
    const Extension_t* eku = tsa.getExtension(OID_EXT_KEY_USAGE);
    ASSERT_NE(eku, nullptr);
    // critical is optional and null when the DER omits it; the time-stamp authority's extended key
    // usage sets it to true.
    ASSERT_NE(eku->critical, nullptr);
    EXPECT_TRUE(*eku->critical);

    X509Certificate v1(bytes(pki().v1.der()));
    EXPECT_EQ(v1.getExtension(OID_CRL_DISTRIBUTION_POINTS), nullptr);
    // A version 1 certificate has no extensions, so it has no distribution points and no CRL
    // texts.
    EXPECT_TRUE(v1.getCrlsUrls().empty());
}

struct UrlCase {
    const char* name;
    // Passed in this order to the spec's crlUrls.
    std::vector<std::string> points;
    // An unordered set, so duplicates collapse and the order read does not matter.
    std::unordered_set<std::string> expected;
};

void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.name;
}

class CertificateCrlUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(CertificateCrlUrls, ReadsOnlyTextNamesOnce)
{
    testpki::CertSpec spec = testpki::leafSpec("CN=Urls,O=Pades Test,C=BR", {0x55});
    spec.crlUrls = GetParam().points;
    const auto id = testpki::TestPki::issue(spec, &pki().intermediate);
    EXPECT_EQ(X509Certificate(bytes(id.der())).getCrlsUrls(), GetParam().expected);
}

// Only URI names give text: a repeated URI appears once, while the registered ID and the IP
// address add nothing.
INSTANTIATE_TEST_SUITE_P(
    Points, CertificateCrlUrls,
    ::testing::Values(
        UrlCase{"None", {}, {}},
        UrlCase{"DuplicateUri", {"http://127.0.0.1/a.crl", "http://127.0.0.1/a.crl"}, {"http://127.0.0.1/a.crl"}},
        UrlCase{"TwoUris", {"http://127.0.0.1/a.crl", "http://127.0.0.1/b.crl"},
                {"http://127.0.0.1/a.crl", "http://127.0.0.1/b.crl"}},
        UrlCase{"RegisteredIdSkipped", {"RID:1.2.3.4", "http://127.0.0.1/c.crl"}, {"http://127.0.0.1/c.crl"}},
        UrlCase{"AddressSkipped", {"IP:127.0.0.1"}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CertificateCrlUrls, UndecodableExtensionGivesNoText)
{
    // A distribution-points extension whose value is not the RFC 5280 syntax.
    const auto id = testpki::TestPki::issue(testpki::leafSpec("CN=Bad Points,O=Pades Test,C=BR", {0x56}), &pki().intermediate);
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> value(ASN1_OCTET_STRING_new(),
                                                                              ASN1_OCTET_STRING_free);
    // The value is an OCTET STRING holding "hi" instead of a SEQUENCE of DistributionPoint.
    ASSERT_EQ(ASN1_OCTET_STRING_set(value.get(), reinterpret_cast<const unsigned char*>("\x04\x02hi"), 4), 1);
    X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, NID_crl_distribution_points, 0, value.get());
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(X509_add_ext(id.cert.get(), ext, -1), 1);
    X509_EXTENSION_free(ext);
    // Adding the extension changes the tbsCertificate, so the issuer signs again.
    ASSERT_GT(X509_sign(id.cert.get(), pki().intermediate.key.get(), EVP_sha256()), 0);

    X509Certificate cert(bytes(testpki::der(id.cert.get())));
    EXPECT_NE(cert.getExtension(OID_CRL_DISTRIBUTION_POINTS), nullptr);
    // The extension is found by identifier, but its value cannot be decoded, so it gives no text
    // and leaves no OpenSSL error queued.
    EXPECT_TRUE(cert.getCrlsUrls().empty());
    EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace

namespace {

TEST(CertificateCrlUrls, RelativeNamesGiveTheirValuesAndIssuerOnlyPointsNothing)
{
    using testpki::derOid;
    using testpki::derTlv;
    // RFC 5280 4.2.1.13: a name relative to the CRL issuer ([1] inside the
    // distribution point's [0]), a point with only a cRLIssuer, and a full name.
    const std::string relative = derTlv(
        0x30, derTlv(0xA0, derTlv(0xA1, derTlv(0x30, derOid("2.5.4.3") + derTlv(0x0C, "crl-one")) +
                                            derTlv(0x30, derOid("2.5.4.11") + derTlv(0x13, "crl-two")))));
    // A point holding only cRLIssuer [2]: its URI is an issuer name, not a place to fetch, and
    // gives no text.
    const std::string issuerOnly = derTlv(0x30, derTlv(0xA2, derTlv(0x86, "http://127.0.0.1/issuer")));
    // fullName [0] inside distributionPoint [0] with a URI [6], the ordinary form.
    const std::string full = derTlv(0x30, derTlv(0xA0, derTlv(0xA0, derTlv(0x86, "http://127.0.0.1/c3.crl"))));
    // One extension value with all three points in this order.
    const std::string points = derTlv(0x30, relative + issuerOnly + full);

    const auto id = testpki::TestPki::issue(testpki::leafSpec("CN=Relative Points,O=Pades Test,C=BR", {0x57}),
                                            &pki().intermediate);
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> value(ASN1_OCTET_STRING_new(),
                                                                              ASN1_OCTET_STRING_free);
    ASSERT_EQ(ASN1_OCTET_STRING_set(value.get(), reinterpret_cast<const unsigned char*>(points.data()),
                                    static_cast<int>(points.size())),
              1);
    X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, NID_crl_distribution_points, 0, value.get());
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(X509_add_ext(id.cert.get(), ext, -1), 1);
    X509_EXTENSION_free(ext);
    ASSERT_GT(X509_sign(id.cert.get(), pki().intermediate.key.get(), EVP_sha256()), 0);

    const X509Certificate cert(bytes(testpki::der(id.cert.get())));
    // The relative name gives the text of each attribute value (CN as UTF8String, OU as
    // PrintableString), the full name gives its URI, and the issuer-only point gives nothing.
    EXPECT_EQ(cert.getCrlsUrls(), (std::unordered_set<std::string>{"crl-one", "crl-two", "http://127.0.0.1/c3.crl"}));
    EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
