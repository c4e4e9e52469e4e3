#pragma once
// Small fakes for the device tests: a pass-through that records every request and
// answers through a scriptable responder, and a virtual clock.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/transport.h"
#include "platform/clock.h"
#include "platform/scsi.h"
#include "support/fake_clock.h"

namespace stampline::test {

struct Sent {
    std::string path;
    DataDirection direction;
    std::uint32_t length;
    device::CommandBlock cdb;
    std::uint32_t timeout_s;
    std::vector<std::uint8_t> data_out;  // what a data-out request carried
};

class RecordingScsi : public ScsiPassThrough {
public:
    // Fills the reply data of a data-in request and decides the outcome; the default
    // answers every request with success and the full length.
    using Responder = std::function<PassThroughReply(const Sent&, std::span<std::uint8_t> data)>;

    PassThroughReply execute(const PassThroughRequest& request) override {
        Sent sent{std::string(request.device_path), request.direction,
                  static_cast<std::uint32_t>(request.data.size()), {}, request.timeout_s, {}};
        for (std::size_t i = 0; i < request.cdb.size() && i < sent.cdb.size(); ++i) sent.cdb[i] = request.cdb[i];
        if (request.direction == DataDirection::Out) sent.data_out.assign(request.data.begin(), request.data.end());
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            responder = responder_;
        }
        PassThroughReply reply{true, true, sent.length};
        if (responder) reply = responder(sent, request.data);
        if (reply.opened) {
            std::lock_guard lock(mutex_);
            sent_.push_back(std::move(sent));
        }
        return reply;
    }

    std::optional<DeviceNumber> device_number(std::string_view path) override {
        std::lock_guard lock(mutex_);
        auto it = numbers.find(std::string(path));
        if (it == numbers.end()) return std::nullopt;
        return it->second;
    }

    void respond(Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

    std::map<std::string, DeviceNumber> numbers;

private:
    mutable std::mutex mutex_;
    Responder responder_;
    std::vector<Sent> sent_;
};

// A command block from its leading bytes (the rest zero).
inline device::CommandBlock Cdb(std::initializer_list<int> bytes) {
    device::CommandBlock cdb{};
    std::size_t i = 0;
    for (int b : bytes) cdb[i++] = static_cast<std::uint8_t>(b);
    return cdb;
}

}  // namespace stampline::test
