// Host-name lookups of the bounded HTTP exchanges that never answer while the
// object lives (a resolver that hangs), without relying on DNS:
//
//   StalledLookup stalled;                  // every name lookup waits from now on
//   Net::get("http://repositorio.example/x") // ends at its deadline
//   EXPECT_TRUE(stalled.awaitLookups(1));   // its thread has asked (lookups
//                                           // run on threads of their own)
//
// Address literals (127.0.0.1) are not looked up and still connect. The
// destructor restores the system's resolver and lets the waiting lookups end
// (their threads outlive the calls that gave up on them, and share the gate).
#pragma once

#include <boundedhttp/BoundedHttp.h>

#include <chrono>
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
            gate->asked.notify_all();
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
    // Waits until `count` lookups have been asked for (their threads have
    // entered the resolver); false if they have not within `limit`, which only
    // a lookup that never starts reaches.
    bool awaitLookups(int count, std::chrono::seconds limit = std::chrono::seconds(30)) const
    {
        std::unique_lock<std::mutex> lock(gate_->mutex);
        return gate_->asked.wait_for(lock, limit, [&] { return gate_->lookups >= count; });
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
        std::condition_variable asked;
        bool open = false;
        int lookups = 0;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};
