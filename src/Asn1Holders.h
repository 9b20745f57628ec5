// Value semantics for the C structures of the asn1c runtime and the generated
// schema. Seq<T> owns one structure together with its type descriptor (which
// knows how to decode, encode and free it); View<T> points at a structure that
// lives inside another one and is never freed.
//
// Misuse throws std::runtime_error with the texts below; bad encoded input never
// throws: Seq::decodeDer answers an empty holder and callers raise their own
// exception.
//   "Allocation for Seq failed!"                             fresh structure not allocated
//   "Cannot build non-empty Seq with no ASN descriptors!"    structure without descriptor
//   "Cannot swap null pointers!"                             swap on an empty holder, and a
//                                                            copy of a structure that does not
//                                                            survive encode + decode
//   "Cannot dereference null pointer"                        * or -> on an empty holder/view
//   "Cannot build empty View!"                               view over a null member
#pragma once

// Standard headers first: the runtime's asn_system.h defines feature macros
// that the C library warns about once its own headers have been read.
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <asn_application.h>

typedef struct X509_crl_st X509_CRL;

// Output callback for der_encode: appends the chunk to the std::string passed as
// context; answers -1 for a null context.
int appendDerChunk(const void* buffer, size_t size, void* context);

// The codec context for ber_decode: a bound on the stack the decoder may use
// (deeply nested input fails instead of exhausting the stack). The bound is
// measured between addresses of locals, which means nothing when the address
// sanitizer keeps locals on its heap-allocated fake stack; the check is then
// switched off (sanitizer builds only). Decode with this context everywhere.
asn_codec_ctx_t berDecodeContext();

// Deleter of an OpenSSL CRL handle.
void deleteX509Crl(X509_CRL* crl);

template <class T>
class Seq {
public:
    // An empty holder without descriptor.
    Seq() noexcept = default;

    // A fresh zero-filled structure of type T for the caller to fill.
    explicit Seq(asn_TYPE_descriptor_t* descriptor) : descriptor(descriptor)
    {
        value = static_cast<T*>(std::calloc(1, sizeof(T)));
        if (value == nullptr)
            throw std::runtime_error("Allocation for Seq failed!");
    }

    // Takes ownership of structure (may be null: an empty holder keeping the
    // descriptor).
    Seq(T* structure, asn_TYPE_descriptor_t* descriptor) : value(structure), descriptor(descriptor)
    {
        if (structure != nullptr && descriptor == nullptr)
            throw std::runtime_error("Cannot build non-empty Seq with no ASN descriptors!");
    }

    // A deep, independent copy made by a DER round trip; an empty source gives an
    // empty copy with the source's descriptor.
    Seq(const Seq& other) : descriptor(other.descriptor)
    {
        if (other.value == nullptr)
            return;
        const std::string der = other.encodeDer();
        Seq copy = der.empty() ? Seq() : decodeDer(other.descriptor, der);
        if (copy.value == nullptr)
            throw std::runtime_error("Cannot swap null pointers!");
        std::swap(value, copy.value);
    }

    Seq(Seq&& other) noexcept
        : value(std::exchange(other.value, nullptr)), descriptor(other.descriptor)
    {
    }

    Seq& operator=(const Seq& other)
    {
        if (this != &other) {
            Seq copy(other);
            std::swap(value, copy.value);
            std::swap(descriptor, copy.descriptor);
        }
        return *this;
    }

    Seq& operator=(Seq&& other) noexcept
    {
        if (this != &other) {
            reset();
            value = std::exchange(other.value, nullptr);
            descriptor = other.descriptor;
        }
        return *this;
    }

    ~Seq() { reset(); }

    // Decodes BER (DER included). Empty input or a decoding failure gives an
    // empty holder with a null descriptor; a partial structure is freed.
    static Seq decodeDer(asn_TYPE_descriptor_t* descriptor, const std::string& der)
    {
        if (der.empty() || descriptor == nullptr)
            return Seq();
        void* structure = nullptr;
        asn_codec_ctx_t context = berDecodeContext();
        const asn_dec_rval_t rv = ber_decode(&context, descriptor, &structure, der.data(), der.size());
        if (rv.code != RC_OK) {
            if (structure != nullptr)
                descriptor->free_struct(descriptor, structure, 0);
            return Seq();
        }
        return Seq(static_cast<T*>(structure), descriptor);
    }

    // The DER encoding; empty for an empty holder or when encoding fails.
    std::string encodeDer() const
    {
        if (value == nullptr || descriptor == nullptr)
            return {};
        std::string out;
        const asn_enc_rval_t rv = der_encode(descriptor, value, appendDerChunk, &out);
        if (rv.encoded < 0)
            return {};
        return out;
    }

    T& operator*() const
    {
        if (value == nullptr)
            throw std::runtime_error("Cannot dereference null pointer");
        return *value;
    }

    T* operator->() const { return &**this; }

    // Exchanges the contents of the held structure with other, member for
    // member: moves a fresh deep copy into a raw structure, and the old
    // contents of that structure are freed with this holder.
    void swap(T& other)
    {
        if (value == nullptr)
            throw std::runtime_error("Cannot swap null pointers!");
        T tmp;
        std::memcpy(&tmp, value, sizeof(T));
        std::memcpy(value, &other, sizeof(T));
        std::memcpy(&other, &tmp, sizeof(T));
    }

    bool empty() const noexcept { return value == nullptr; }
    T* get() const noexcept { return value; }
    asn_TYPE_descriptor_t* getDescriptor() const noexcept { return descriptor; }

    // Gives up ownership of the structure; the holder becomes empty.
    T* release() noexcept { return std::exchange(value, nullptr); }

private:
    void reset() noexcept
    {
        if (value != nullptr && descriptor != nullptr)
            descriptor->free_struct(descriptor, value, 0);
        value = nullptr;
    }

    T* value = nullptr;
    asn_TYPE_descriptor_t* descriptor = nullptr;
};

template <class T>
class View {
public:
    explicit View(T* member, asn_TYPE_descriptor_t* descriptor = nullptr) : value(member), descriptor(descriptor)
    {
        if (member == nullptr)
            throw std::runtime_error("Cannot build empty View!");
    }

    T& operator*() const
    {
        if (value == nullptr)
            throw std::runtime_error("Cannot dereference null pointer");
        return *value;
    }

    T* operator->() const { return &**this; }
    T* get() const noexcept { return value; }
    asn_TYPE_descriptor_t* getDescriptor() const noexcept { return descriptor; }

private:
    T* value;
    asn_TYPE_descriptor_t* descriptor;
};
