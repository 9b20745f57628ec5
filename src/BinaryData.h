// BinaryData: the module's byte buffer (DER values, downloads, digests, the
// document bytes to sign or verify). The bytes are kept in the public vector.
// The OpenSSL memory BIO that the library's readers take is made from them
// on the first getBio() after construction or assignment, so a document-sized
// buffer is held once unless somebody asks for its BIO; the BIO is consumed by
// whoever reads it and is not updated by later changes to the vector.
// viewBio() gives a read-only BIO over the vector itself, without a copy.
//
// Also the small text helpers every area shares: toHex, sha1Of, latin1ToUtf8
// and currentTime.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct bio_st BIO;
struct OCTET_STRING;
typedef struct HostDataBufferRec* HostDataBuffer;

class BinaryData {
public:
    BinaryData();
    BinaryData(const BinaryData& other);
    // The vector takes the bytes only when data is non-null and length non-zero.
    BinaryData(const unsigned char* data, std::size_t length);
    explicit BinaryData(const std::string& data);
    explicit BinaryData(const std::vector<unsigned char>& data);
    // The content bytes of an asn1c OCTET STRING (or any buffer-and-size type).
    explicit BinaryData(const OCTET_STRING& octets);
    // Every byte of the host's data buffer, read in chunks of at most 1024 bytes
    // (chunks of length zero are skipped).
    explicit BinaryData(HostDataBuffer buffer);
    // The same, with the number of bytes the buffer is expected to hold (the
    // length of the file it comes from, say): room for that many is made at
    // once, so that a document-sized buffer is neither moved nor grown while
    // it fills. Only a hint: a buffer that holds more still arrives whole.
    static BinaryData fromDataBuffer(HostDataBuffer buffer, std::size_t sizeHint);
    BinaryData& operator=(const BinaryData& other);
    // Moves leave the source empty.
    BinaryData(BinaryData&& other) noexcept;
    BinaryData& operator=(BinaryData&& other) noexcept;
    ~BinaryData();

    // Position of the last occurrence of needle's bytes, std::string::npos when
    // there is none, size() when needle is empty.
    std::size_t rfind(const BinaryData& needle) const;

    std::string toString() const;

    // The memory BIO holding the bytes as they were at the first call since
    // construction or assignment; owned by this object.
    BIO* getBio() const;

    struct BioFree {
        void operator()(BIO* b) const noexcept;
    };
    using BioPtr = std::unique_ptr<BIO, BioFree>;
    // A new read-only memory BIO over the vector's bytes, without a copy: it
    // reads the vector in place and is valid while the vector is neither
    // changed nor destroyed.
    BioPtr viewBio() const;

    std::size_t size() const { return bytes.size(); }
    bool empty() const { return bytes.empty(); }
    // The bytes in place, valid while the vector is neither changed nor destroyed.
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

    std::vector<unsigned char> bytes;

private:
    void readFrom(HostDataBuffer buffer, std::size_t sizeHint);

    mutable BioPtr bio;  // made by getBio()
};

// Two upper-case hexadecimal digits per byte, no separators.
std::string toHex(const BinaryData& data);

// toHex of the SHA-1 of the bytes: 40 upper-case hexadecimal digits.
std::string sha1Of(const std::vector<unsigned char>& data);

// The text read as ISO 8859-1 and written as UTF-8 (bytes 0x80-0x9F become
// U+0080-U+009F, not the Windows-1252 characters).
std::string latin1ToUtf8(const std::string& text);

// The current time as ASN.1 UTCTime in UTC, "YYMMDDHHMMSSZ". Throws
// std::runtime_error outside the years 1950-2049, which that form cannot hold.
std::string currentTime();
