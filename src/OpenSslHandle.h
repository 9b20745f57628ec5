// Owners of OpenSSL objects: std::unique_ptr with the library's own free
// function as deleter, e.g. std::unique_ptr<BIO, FreeWith<BIO_free>>.
#pragma once

#include <memory>

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept { Free(p); }
};
