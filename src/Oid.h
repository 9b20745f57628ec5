// Object identifiers: Oid keeps one both as dotted text (its identity: two Oid
// values are the same identifier when their texts are equal) and as the parsed
// ASN.1 value, ready to be put into generated structures. Malformed text never
// throws; it leaves the value empty (no bytes) and keeps the text as given.
//
// Also the named OID constants the module uses and SOCKET_URL_PREFIX. Like any
// namespace-scope const, each unit that includes this header has its own copies.
#pragma once

#include "Asn1Holders.h"

#include <OBJECT_IDENTIFIER.h>

#include <string>

class Oid {
public:
    // Parses dotted decimal text with at most 10 arcs. More arcs, stray
    // characters, fewer than two arcs or a first arc above 2 leave the value
    // empty.
    explicit Oid(const std::string& text);
    Oid(const Oid& other);
    Oid& operator=(const Oid& other);
    // From an identifier inside a decoded structure; the text comes from
    // oidToText. A null view throws "Cannot dereference null pointer".
    explicit Oid(const View<OBJECT_IDENTIFIER_t>& view);
    // As above, from a pointer (null: empty text and value).
    explicit Oid(const OBJECT_IDENTIFIER_t* structure);

    // The dotted text.
    std::string str() const { return text; }
    // True when this text contains other's text as a substring (a plain
    // substring test, not a test of leading arcs).
    bool contains(const Oid& other) const { return text.find(other.text) != std::string::npos; }
    // The parsed value: always allocated; size 0 when the text did not parse.
    const Seq<OBJECT_IDENTIFIER_t>& getValue() const { return value; }

private:
    Seq<OBJECT_IDENTIFIER_t> value;
    std::string text;
};

// The arcs in decimal joined by "." (any number of arcs, each up to 64 bits);
// empty for a null structure, no bytes, a malformed encoding or an arc that
// does not fit in 64 bits.
std::string oidToText(const OBJECT_IDENTIFIER_t* oid);

// Gives destination a copy of source's encoded identifier. False, leaving the
// destination unchanged, when source is null or holds no bytes. Throws
// std::bad_alloc when the copy cannot be allocated.
bool copyOidArcs(OBJECT_IDENTIFIER_t* destination, const OBJECT_IDENTIFIER_t* source);

// copyOidArcs from a view of the source.
bool copyOid(OBJECT_IDENTIFIER_t& destination, const View<OBJECT_IDENTIFIER_t>& source);

// Signature policies of the PKI.
static const Oid OID_POLICY_AD_RB("2.16.76.1.7.1.11");
static const Oid OID_POLICY_AD_RT("2.16.76.1.7.1.12");
static const Oid OID_POLICY_AD_RC("2.16.76.1.7.1.13");
static const Oid OID_POLICY_AD_RA("2.16.76.1.7.1.14");
static const Oid OID_POLICY_99_AD_RB("2.16.76.1.7.99.11");
static const Oid OID_POLICY_99_AD_RT("2.16.76.1.7.99.12");
static const Oid OID_POLICY_99_AD_RC("2.16.76.1.7.99.13");
static const Oid OID_POLICY_99_AD_RA("2.16.76.1.7.99.14");
static const Oid OID_POLICY_AD_RC_1("2.16.76.1.7.1.13.1");
static const Oid OID_POLICY_AD_RC_1_1("2.16.76.1.7.1.13.1.1");
static const Oid OID_POLICY_AD_RC_1_2("2.16.76.1.7.1.13.1.2");
static const Oid OID_POLICY_AD_RA_1("2.16.76.1.7.1.14.1");
static const Oid OID_POLICY_AD_RA_1_1("2.16.76.1.7.1.14.1.1");
static const Oid OID_POLICY_AD_RA_1_2("2.16.76.1.7.1.14.1.2");
// Policy extensions: mandated signature-dictionary entries, DSS and VRI entries.
static const Oid OID_MANDATED_PDF_SIG_DIC_ENTRIES("2.16.76.1.8.1");
static const Oid OID_DSS_DICTIONARY("2.16.76.1.8.2");
static const Oid OID_POLICY_EXTENSION_3("2.16.76.1.8.3");
// CMS content types and attributes (RFC 5652, RFC 3161, RFC 5126, RFC 5035).
static const Oid OID_DATA("1.2.840.113549.1.7.1");
static const Oid OID_SIGNED_DATA("1.2.840.113549.1.7.2");
static const Oid OID_CONTENT_TYPE("1.2.840.113549.1.9.3");
static const Oid OID_MESSAGE_DIGEST("1.2.840.113549.1.9.4");
static const Oid OID_SIGNING_TIME("1.2.840.113549.1.9.5");
static const Oid OID_CT_TST_INFO("1.2.840.113549.1.9.16.1.4");
static const Oid OID_AA_TIME_STAMP_TOKEN("1.2.840.113549.1.9.16.2.14");
static const Oid OID_AA_SIG_POLICY_ID("1.2.840.113549.1.9.16.2.15");
static const Oid OID_AA_SIGNING_CERTIFICATE_V2("1.2.840.113549.1.9.16.2.47");
static const Oid OID_SPQ_URI("1.2.840.113549.1.9.16.5.1");
static const Oid OID_SHA256("2.16.840.1.101.3.4.2.1");
// Certificate extensions and key purposes (RFC 5280).
static const Oid OID_AUTHORITY_INFO_ACCESS("1.3.6.1.5.5.7.1.1");
static const Oid OID_KP_TIME_STAMPING("1.3.6.1.5.5.7.3.8");
static const Oid OID_CRL_DISTRIBUTION_POINTS("2.5.29.31");
static const Oid OID_CERTIFICATE_POLICIES("2.5.29.32");
static const Oid OID_EXT_KEY_USAGE("2.5.29.37");
// Name attributes (X.520).
static const Oid OID_AT_COMMON_NAME("2.5.4.3");
static const Oid OID_AT_COUNTRY_NAME("2.5.4.6");
static const Oid OID_AT_LOCALITY_NAME("2.5.4.7");
static const Oid OID_AT_STATE_OR_PROVINCE_NAME("2.5.4.8");
static const Oid OID_AT_ORGANIZATION_NAME("2.5.4.10");
static const Oid OID_AT_ORGANIZATIONAL_UNIT_NAME("2.5.4.11");
static const Oid OID_AT_DISTINGUISHED_NAME("2.5.4.49");

// Prefix of a time-stamp authority address that selects the raw TCP transport.
static const std::string SOCKET_URL_PREFIX = "socket://";
