// Whether a CMS signature, or an RFC 3161 time-stamp token, is intact: its
// value verifies with its own signer certificate's key over what it signs,
// whatever its chain, its trust anchor or its revocation. It tells a signature
// that was broken from one whose trust could not be found out, for the module
// (which requires the certificate in the CMS) and for the host (which checks
// a signature whenever its handler does not answer valid) alike.
//
//   const auto integrity = cmsintegrity::ofSignatureAndItsTokens(contents, signedBytes);
//   if (integrity.state == cmsintegrity::State::Broken) ... integrity.text() ...
//
// Over DER bytes and OpenSSL's CMS and time-stamp code. Never throws for bad
// input: the answer says what is wrong; only std::bad_alloc passes. The
// OpenSSL error queue of the calling thread is empty afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cmsintegrity {

enum class State {
    Intact,
    // The signature value or a message digest does not verify, or a token
    // stamps another value: changed after signing, or forged.
    Broken,
    // Not a CMS SignedData of the expected shape (undecodable, another
    // content type, a signature that carries its content, a token whose
    // content is not a TSTInfo): nothing of it can be verified.
    Unreadable,
    // A signer's certificate is neither in the CMS nor among the
    // certificates given: there is no key to check with, so it cannot be
    // told. The module's profile requires the certificate in the CMS (not
    // valid without it); a host that has no other word on it leaves it
    // unknown.
    NoSignerCertificate,
};

// What broke, or why it cannot be read.
enum class Fault {
    None,
    NotDer,                    // not a DER-encoded ContentInfo
    NotSignedData,             // a ContentInfo of another type
    NotDetached,               // a signature that encapsulates its content
    NoSignerInfo,              // a SignedData without signers
    NotATstInfo,               // a token whose content is missing or not a TSTInfo
    SignerCertificateMissing,  // State::NoSignerCertificate
    Digest,                    // RFC 5652 5.4: the message digest is not that of the content
    SignatureValue,            // RFC 5652 5.6: the signature value does not verify with the signer's key
    Imprint,                   // RFC 3161 2.4.2: the token's imprint is not the digest of what it stamps
};

// Which part of a signature the answer speaks of.
enum class Part { Signature, TimeStampToken };

struct Integrity {
    State state = State::Unreadable;
    Fault fault = Fault::NotDer;
    Part part = Part::Signature;
    // The DER of the first SignerInfo's certificate, when it was found (for
    // a token: its authority's certificate); empty otherwise.
    std::string signerCertificate;

    bool intact() const { return state == State::Intact; }
    // What broke or why it cannot be read, in English ("the time-stamp token's
    // imprint is not the digest of the value it stamps"); empty when intact.
    std::string text() const;
};

// A detached CMS SignedData (RFC 5652) over `content`: every SignerInfo's
// certificate is among the CMS's certificates, and with its key the
// signature over the signed attributes and the message digest over the
// content verify. Bytes after the ContentInfo (the zero padding of a PDF's
// /Contents) are ignored.
Integrity ofSignature(std::string_view cms, std::string_view content);

// An RFC 3161 time-stamp token: a SignedData encapsulating a TSTInfo, whose
// signer's certificate is in the token or among `certificates` (DER, any of
// them unreadable is passed over), whose signature verifies over its TSTInfo
// with that certificate's key, and whose messageImprint is the digest of
// `stamped` under the algorithm it names (an algorithm the library does not
// know is an imprint that does not match). Bytes after the token are ignored.
Integrity ofTimeStampToken(std::string_view token, std::string_view stamped,
                           const std::vector<std::string>& certificates = {});

// ofSignature, then every signature time-stamp token of it (each value of an
// id-aa-timeStampToken unsigned attribute of each SignerInfo, RFC 3161
// Appendix A, over that SignerInfo's signature value): the first answer that
// is not intact, else the signature's.
Integrity ofSignatureAndItsTokens(std::string_view cms, std::string_view content);

}  // namespace cmsintegrity
