#include "validation/ExtDict.h"

#include "Logger.h"
#include "Messages.h"
#include "PadesException.h"

#include <zlib.h>

#include <array>
#include <limits>
#include <type_traits>
#include <unordered_set>

namespace {

// Inflates a zlib stream (RFC 1950) into at most ExtDict::kMaxInflatedSize bytes.
// Data that end before the stream does, that are corrupt, or that would inflate
// beyond the limit raise Exception: the caller treats all of them as data that
// do not inflate.
std::vector<unsigned char> inflateZlib(const std::vector<unsigned char>& input)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw Exception("zlib: inflateInit failed");
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&zs};

    std::vector<unsigned char> out;
    std::array<unsigned char, 16384> chunk{};
    std::size_t offset = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0 && offset < input.size()) {
            const std::size_t take = std::min<std::size_t>(input.size() - offset, std::numeric_limits<uInt>::max());
            zs.next_in = const_cast<Bytef*>(input.data() + offset);
            zs.avail_in = static_cast<uInt>(take);
            offset += take;
        }
        zs.next_out = chunk.data();
        zs.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            throw Exception("zlib: data do not inflate");
        const std::size_t produced = chunk.size() - zs.avail_out;
        if (produced > ExtDict::kMaxInflatedSize - out.size())
            throw Exception("zlib: inflated data exceed the limit");
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
        // No progress possible: the input has ended before the stream.
        if (rc == Z_OK && produced == 0 && zs.avail_in == 0 && offset >= input.size())
            throw Exception("zlib: data end before the stream");
    }
    return out;
}

Exception outOfRange()
{
    return Exception(getMessage("cosobj.error.out_of_range"));
}

template <class T>
T decodeAs(asn_TYPE_descriptor_t* descriptor, const BinaryData& bytes)
{
    T holder = T::decodeDer(descriptor, bytes.toString());
    return holder;
}

}  // namespace

ExtDict::ExtDict() : obj(host::nullObject()) {}

ExtDict::ExtDict(HostCosDoc doc) : doc(doc), obj(host::nullObject()) {}

ExtDict::ExtDict(HostCosDoc doc, HostPdfObj obj) : doc(doc), obj(obj) {}

ExtDict::~ExtDict() = default;

HostPdfObj ExtDict::resolve(HostCosDoc doc, HostPdfObj value)
{
    if (host::isIndirect(value) && doc != nullptr) {
        HostPdfObj direct = host::objectByNumber(doc, host::objectNumber(value), host::objectGeneration(value));
        if (!host::isNull(direct))
            return direct;
    }
    return value;
}

BinaryData ExtDict::getStreams(HostCosDoc doc, HostPdfObj dict, const std::string& key, int index)
{
    HostPdfObj value = host::dictGet(dict, key);
    if (host::objectType(value) == HOST_PDF_NULL)
        return BinaryData();
    value = resolve(doc, value);
    if (host::objectType(value) != HOST_PDF_ARRAY)
        throw outOfRange();
    const std::int32_t length = host::arrayLength(value);
    if (index < 0 || index >= length)
        throw outOfRange();
    HostPdfObj element = host::arrayGet(value, index);
    if (host::objectType(element) != HOST_PDF_STREAM)
        throw outOfRange();

    // The bytes the stream holds, whatever its /Length claims.
    host::UniqueStream raw(host::openRawStream(element));
    if (!raw)
        throw outOfRange();
    std::vector<unsigned char> bytes = host::readAll(raw.get());
    raw.reset();

    HostPdfObj filter = host::dictGet(host::streamDictionary(element), "Filter");
    if (host::objectType(filter) == HOST_PDF_NAME)
        return BinaryData(inflateZlib(bytes));
    return BinaryData(bytes);
}

HostPdfObj ExtDict::newStreamFromBytes(BinaryData bytes)
{
    host::UniqueStream source(
        host::openMemoryStream(bytes.bytes.empty() ? nullptr : bytes.bytes.data(), bytes.bytes.size()));
    HostPdfObj stream = host::newStream(doc, true, source.get(), 0, static_cast<std::int64_t>(bytes.size()), false,
                                        host::nullObject(), host::nullObject());
    return stream;
}

void ExtDict::setAside(const std::string& key, int index) const
{
    LOG_WARNING("Item ilegível do %s deixado de lado: /%s, elemento %d", name, key, index);
}

void ExtDict::fill(const std::string& key)
{
    // The array's length; none when the key is absent or holds no array.
    std::int32_t length = 0;
    HostPdfObj array = host::dictGet(obj, key);
    if (host::objectType(array) != HOST_PDF_NULL) {
        array = resolve(doc, array);
        if (host::objectType(array) == HOST_PDF_ARRAY)
            length = host::arrayLength(array);
    }
    // A stream named again by the array (by the same reference) holds
    // nothing new: it is read once, however often the store names it.
    std::unordered_set<std::int64_t> read;
    for (int i = 0; i < length; ++i) {
        const HostPdfObj element = host::arrayGet(array, i);
        if (host::isIndirect(element) &&
            !read.insert((static_cast<std::int64_t>(host::objectNumber(element)) << 20) ^
                         host::objectGeneration(element))
                 .second)
            continue;
        BinaryData bytes;
        try {
            bytes = getStreams(doc, obj, key, i);
        } catch (...) {
        }
        // An element that is no stream, holds nothing or does not inflate is
        // set aside, and the others are read.
        if (bytes.empty()) {
            setAside(key, i);
            continue;
        }

        if (key == "Cert" || key == "Certs") {
            // A certificate that cannot be read proves nothing either way
            // (anyone may add one to the store after signing): it is set aside.
            SharedCertificate certificate;
            try {
                certificate = std::make_shared<asn1::X509Certificate>(bytes);
            } catch (const InvalidX509CertificateException&) {
                setAside(key, i);
                continue;
            }
            add(key, std::move(certificate));
        } else if (key == "CRL" || key == "CRLs") {
            auto crl = std::make_shared<asn1::X509CRL>(bytes);
            if (crl->isEmpty()) {
                setAside(key, i);
                continue;
            }
            add(key, std::move(crl));
        } else if (key == "DAVA_LpaArtifact" || key == "DAVA_LpaArtifacts") {
            Seq<LPA_t> lpa = decodeAs<Seq<LPA_t>>(&asn_DEF_LPA, bytes);
            add(key, std::move(lpa));
        } else if (key == "DAVA_LpaSignature" || key == "DAVA_LpaSignatures") {
            add(key, asn1::CmsContentInfo(bytes));
        } else if (key == "DAVA_PolicyArtifact" || key == "DAVA_PolicyArtifacts") {
            Seq<SignaturePolicy_t> policy = decodeAs<Seq<SignaturePolicy_t>>(&asn_DEF_SignaturePolicy, bytes);
            add(key, std::move(policy));
        } else if (key == "OCSP" || key == "OCSPs") {
            add(key, decodeOcspResponse(bytes));
        }
    }
}
