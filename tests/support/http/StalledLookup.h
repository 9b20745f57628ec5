// Host-name lookups of the bounded HTTP exchanges that never answer while the
// object lives (a resolver that hangs), without relying on DNS:
//
//   StalledLookup stalled;                  // every name lookup waits from now on
//   Net::get("http://repositorio.example/x") // ends at its deadline
//   EXPECT_EQ(stalled.lookups(), 1);
//
// Address literals (127.0.0.1) are not looked up and still connect. The
// destructor restores the system's resolver and lets the waiting lookups end
// (their threads outlive the calls that gave up on them, and share the gate).
#pragma once

#include <boundedhttp/BoundedHttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class StalledLookup {
public:
    StalledLookup()
    {
        boundedhttp::setResolver([gate = gate_](const std::string&, Poco::UInt16 port) {
            std::unique_lock<std::mutex> lock(gate->mutex);
            ++gate->lookups;
            gate->opened.wait(lock, [&gate] { return gate->open; });
            return Poco::Net::SocketAddress("127.0.0.1", port);
        });
    }
    ~StalledLookup()
    {
        boundedhttp::setResolver(nullptr);
        release();
    }
    StalledLookup(const StalledLookup&) = delete;
    StalledLookup& operator=(const StalledLookup&) = delete;

    // Lookups asked for so far.
    int lookups() const
    {
        std::lock_guard<std::mutex> lock(gate_->mutex);
        return gate_->lookups;
    }
    // Lets the waiting lookups, and the later ones, answer 127.0.0.1.
    void release()
    {
        std::lock_guard<std::mutex> lock(gate_->mutex);
        gate_->open = true;
        gate_->opened.notify_all();
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        int lookups = 0;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};
