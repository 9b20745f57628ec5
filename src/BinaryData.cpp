#include "BinaryData.h"

#include "Digest.h"
#include "OpenSslError.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include <OCTET_STRING.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>

void BinaryData::BioFree::operator()(BIO* b) const noexcept
{
    BIO_free(b);
}

void BinaryData::resetBio(const unsigned char* data, std::size_t length)
{
    std::unique_ptr<BIO, BioFree> fresh(BIO_new(BIO_s_mem()));
    if (!fresh)
        throwOpenSslError("BIO_new");
    if (data != nullptr && length > 0) {
        // The BIO's buffer is filled by one copy of the bytes: BIO_write would
        // first zero the grown buffer and then copy into it, a second pass
        // over every byte of a document. The BIO owns the buffer afterwards
        // and stays an ordinary read-write memory BIO.
        std::unique_ptr<BUF_MEM, decltype(&BUF_MEM_free)> buffer(BUF_MEM_new(), BUF_MEM_free);
        if (!buffer)
            throwOpenSslError("BUF_MEM_new");
        buffer->data = static_cast<char*>(OPENSSL_malloc(length));
        if (buffer->data == nullptr)
            throwOpenSslError("OPENSSL_malloc");
        std::memcpy(buffer->data, data, length);
        buffer->length = length;
        buffer->max = length;
        if (BIO_set_mem_buf(fresh.get(), buffer.get(), BIO_CLOSE) != 1)
            throwOpenSslError("BIO_set_mem_buf");
        buffer.release();
    }
    bio = std::move(fresh);
}

BinaryData::BinaryData()
{
    resetBio(nullptr, 0);
}

BinaryData::BinaryData(const BinaryData& other) : bytes(other.bytes)
{
    resetBio(bytes.data(), bytes.size());
}

BinaryData::BinaryData(const unsigned char* data, std::size_t length)
{
    if (data != nullptr && length != 0)
        bytes.assign(data, data + length);
    resetBio(bytes.data(), bytes.size());
}

BinaryData::BinaryData(const std::string& data) : bytes(data.begin(), data.end())
{
    resetBio(bytes.data(), bytes.size());
}

BinaryData::BinaryData(const std::vector<unsigned char>& data) : bytes(data)
{
    resetBio(bytes.data(), bytes.size());
}

BinaryData::BinaryData(const OCTET_STRING& octets)
{
    if (octets.buf != nullptr && octets.size > 0)
        bytes.assign(octets.buf, octets.buf + octets.size);
    resetBio(bytes.data(), bytes.size());
}

BinaryData& BinaryData::operator=(const BinaryData& other)
{
    if (this != &other) {
        bytes = other.bytes;
        resetBio(bytes.data(), bytes.size());
    }
    return *this;
}

BinaryData::~BinaryData() = default;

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

std::string sha1Of(const std::vector<unsigned char>& data)
{
    auto sha1 = digest::create(digest::SHA1_ALGORITHM);
    sha1->update(data);
    return toHex(sha1->digest());
}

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

std::string currentTime()
{
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> now(ASN1_UTCTIME_set(nullptr, std::time(nullptr)),
                                                              &ASN1_TIME_free);
    if (!now)
        throwOpenSslError("ASN1_UTCTIME_set");
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(now.get())),
                       static_cast<std::size_t>(ASN1_STRING_length(now.get())));
}
