/*
 * Implements BinaryData's byte vector with its lazily made memory BIO, together with the shared
 * text helpers. The vector is the only content. getBio builds an owning memory BIO from it once
 * per construction or assignment and keeps it in the mutable bio member. viewBio hands out a fresh
 * read-only BIO on each call. Copies take only the bytes and leave the BIO to be rebuilt, while
 * moves carry both and empty the source. sha1Of goes through digest::create and toHex, and
 * currentTime formats the clock through an OpenSSL UTCTime.
 */
#include "BinaryData.h"

#include "Digest.h"
#include "OpenSslError.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include <OCTET_STRING.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>

// Deleter for BioPtr. BIO_free also frees a buffer the BIO holds under BIO_CLOSE, so the buffer
// handed over in copyToBio is released here too.
void BinaryData::BioFree::operator()(BIO* b) const noexcept
{
    BIO_free(b);
}

namespace {

// A read-write memory BIO holding a copy of the bytes. Its buffer is filled by
// one copy: BIO_write would first zero the grown buffer and then copy into it,
// a second pass over every byte. The BIO owns the buffer afterwards and stays
// an ordinary memory BIO.
BinaryData::BioPtr copyToBio(const std::vector<unsigned char>& bytes)
{
    BinaryData::BioPtr fresh(BIO_new(BIO_s_mem()));
    if (!fresh)
        throwOpenSslError("BIO_new");
    // An empty vector skips the buffer entirely: the new memory BIO starts with no bytes, and
    // OPENSSL_malloc is never asked for zero bytes.
    if (!bytes.empty()) {
        // Until ownership moves to the BIO, this unique_ptr frees the BUF_MEM, together with its
        // data, if any later step throws.
        std::unique_ptr<BUF_MEM, decltype(&BUF_MEM_free)> buffer(BUF_MEM_new(), BUF_MEM_free);
        if (!buffer)
            throwOpenSslError("BUF_MEM_new");
        buffer->data = static_cast<char*>(OPENSSL_malloc(bytes.size()));
        if (buffer->data == nullptr)
            throwOpenSslError("OPENSSL_malloc");
        std::memcpy(buffer->data, bytes.data(), bytes.size());
        // length counts the readable bytes and max the allocation. Both equal the size because the
        // block was allocated exactly full.
        buffer->length = bytes.size();
        buffer->max = bytes.size();
        // BIO_CLOSE hands the buffer to the BIO, which frees it when the BIO itself is freed.
        if (BIO_set_mem_buf(fresh.get(), buffer.get(), BIO_CLOSE) != 1)
            throwOpenSslError("BIO_set_mem_buf");
        // Released only after BIO_set_mem_buf succeeded. On its failure the throw above leaves the
        // unique_ptr to free the buffer.
        buffer.release();
    }
    return fresh;
}

}  // namespace

// Later calls return the same BIO, in whatever read position earlier readers left it. Changes to
// bytes reach the BIO only after an assignment has reset bio.
BIO* BinaryData::getBio() const
{
    if (!bio)
        bio = copyToBio(bytes);
    return bio.get();
}

BinaryData::BioPtr BinaryData::viewBio() const
{
    // BIO_new_mem_buf takes an int length: a larger content (beyond any
    // document the host hands over) is read from a copy instead.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return copyToBio(bytes);
    // A one-byte static gives BIO_new_mem_buf a valid address when the vector's data pointer may
    // be null. The length 0 keeps it from ever being read.
    static const unsigned char none = 0;
    // The cast to int cannot overflow here, because larger sizes took the copy branch above.
    BioPtr view(BIO_new_mem_buf(bytes.empty() ? &none : bytes.data(), static_cast<int>(bytes.size())));
    if (!view)
        throwOpenSslError("BIO_new_mem_buf");
    return view;
}

BinaryData::BinaryData() = default;

// A copy takes the bytes only. Its bio stays empty and is built from its own vector on its first
// getBio.
BinaryData::BinaryData(const BinaryData& other) : bytes(other.bytes) {}

BinaryData::BinaryData(const unsigned char* data, std::size_t length)
{
    if (data != nullptr && length != 0)
        bytes.assign(data, data + length);
}

BinaryData::BinaryData(const std::string& data) : bytes(data.begin(), data.end()) {}

BinaryData::BinaryData(const std::vector<unsigned char>& data) : bytes(data) {}

BinaryData::BinaryData(const OCTET_STRING& octets)
{
    if (octets.buf != nullptr && octets.size > 0)
        bytes.assign(octets.buf, octets.buf + octets.size);
}

// Resetting bio drops a BIO built from the old bytes, so the next getBio reflects the new ones.
// Self-assignment keeps both untouched.
BinaryData& BinaryData::operator=(const BinaryData& other)
{
    if (this != &other) {
        bytes = other.bytes;
        bio.reset();
    }
    return *this;
}

// The BIO moves with the bytes it was built from. The clear() makes the source certainly empty,
// since a moved-from vector is only guaranteed valid, not empty.
BinaryData::BinaryData(BinaryData&& other) noexcept : bytes(std::move(other.bytes)), bio(std::move(other.bio))
{
    other.bytes.clear();
}

// Overwriting bio frees the target's previous BIO.
BinaryData& BinaryData::operator=(BinaryData&& other) noexcept
{
    if (this != &other) {
        bytes = std::move(other.bytes);
        bio = std::move(other.bio);
        other.bytes.clear();
    }
    return *this;
}

BinaryData::~BinaryData() = default;

// Example: bytes "abcab" with needle "ab" gives 3. The needle "abcabx" is longer and gives npos at
// once. An empty needle gives 5. find_end answers end() when there is no match, which maps to
// npos.
std::size_t BinaryData::rfind(const BinaryData& needle) const
{
    if (needle.bytes.empty())
        return bytes.size();
    if (needle.bytes.size() > bytes.size())
        return std::string::npos;
    const auto at = std::find_end(bytes.begin(), bytes.end(), needle.bytes.begin(), needle.bytes.end());
    return at == bytes.end() ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}

std::string BinaryData::toString() const
{
    return std::string(bytes.begin(), bytes.end());
}

// Each byte splits into its high and low nibble, and each nibble indexes digits. Example: 0x3F
// gives '3' then 'F'. The output is exactly twice the input length.
std::string toHex(const BinaryData& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.bytes.size() * 2);
    for (unsigned char b : data.bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// Feeds all the bytes in one update, then finishes the computation through digest().
std::string sha1Of(const std::vector<unsigned char>& data)
{
    auto sha1 = digest::create(digest::SHA1_ALGORITHM);
    sha1->update(data);
    return toHex(sha1->digest());
}

// Each Latin-1 byte is one code point. Bytes below 0x80 are copied as they are; higher bytes
// become two UTF-8 bytes, 110000xx and 10xxxxxx. Example: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9
// (0x80 | 0x29). Reserving twice the size covers the worst case.
std::string latin1ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char ch : text) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// With a null first argument, ASN1_UTCTIME_set allocates a new object, which the unique_ptr then
// owns. The string is built from the data and its length, because ASN.1 string data need not end
// in a NUL.
std::string currentTime()
{
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> now(ASN1_UTCTIME_set(nullptr, std::time(nullptr)),
                                                              &ASN1_TIME_free);
    if (!now)
        throwOpenSslError("ASN1_UTCTIME_set");
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(now.get())),
                       static_cast<std::size_t>(ASN1_STRING_length(now.get())));
}
