#pragma once
// The stand-in's side of a certificate store: the contexts it holds, one
// reference each. Stores are made by openSystemStore and, in memory, by the
// time-stamp retrieval (the certificates a token carries).

#include "win/CertStore.h"

#include <vector>

namespace win {

struct CertStore {
    std::vector<PCCertContext> contexts;  // one reference each
    CertStore() = default;
    CertStore(const CertStore&) = delete;
    CertStore& operator=(const CertStore&) = delete;
    ~CertStore() {
        for (PCCertContext c : contexts) freeCertificateContext(c);
    }
};

}  // namespace win
