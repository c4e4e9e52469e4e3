#pragma once
// A pass-through between a station and the throw-away PostgreSQL server, on a Unix socket
// of its own, that can cut the connection the moment a COMMIT has gone through to the
// server: the commit takes effect, its answer never arrives (a connection lost while
// COMMIT is on its way, as a network cut or a failed switch would leave it).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace stampline::test {

class PgProxy {
public:
    // Listens in `folder` (as a server with port 5432 would) and passes everything on to
    // the server whose socket is in `server_folder`.
    PgProxy(const std::filesystem::path& folder, const std::filesystem::path& server_folder)
        : folder_(folder), server_((server_folder / ".s.PGSQL.5432").string()) {
        std::filesystem::create_directories(folder);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = Address((folder / ".s.PGSQL.5432").string());
        ::unlink(address.sun_path);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            ::close(listener_);
            listener_ = -1;
            return;
        }
        accepting_ = std::thread([this] { Accept(); });
    }
    ~PgProxy() {
        stop_ = true;
        if (accepting_.joinable()) accepting_.join();
        for (auto& t : pipes_) t.join();
        if (listener_ >= 0) ::close(listener_);
    }
    bool listening() const { return listener_ >= 0; }
    // The connection string of `dbname` through the proxy.
    std::string connection(const std::string& dbname) const {
        return "host=" + folder_.string() + " port=5432 user=stampline_test dbname=" + dbname;
    }
    // The next COMMIT any connection sends is passed on, and then that connection is cut.
    void CutAtNextCommit() { armed_ = true; }
    // While set, new connections are closed at once (the server looks unreachable).
    void RefuseConnections(bool refuse) { refuse_ = refuse; }
    int cuts() const { return cuts_; }

private:
    static sockaddr_un Address(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }

    void Accept() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            if (refuse_) {
                ::close(client);
                continue;
            }
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un address = Address(server_);
            if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            pipes_.emplace_back([this, client, server] { Pass(client, server); });
        }
    }

    static bool SendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Passes whole client messages on (the first one, the start-up message, has no type
    // byte) and everything the server says back.
    void Pass(int client, int server) {
        std::vector<char> pending;
        bool started = false;
        char buffer[65536];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[1].revents != 0) {
                const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                if (n <= 0 || !SendAll(client, buffer, static_cast<std::size_t>(n))) break;
            }
            if (p[0].revents == 0) continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.insert(pending.end(), buffer, buffer + n);
            bool cut = false;
            for (;;) {
                const std::size_t head = started ? 5 : 4;
                if (pending.size() < head) break;
                std::uint32_t length = 0;
                for (std::size_t i = head - 4; i < head; ++i)
                    length = (length << 8) | static_cast<unsigned char>(pending[i]);
                const std::size_t whole = head - 4 + length;
                if (pending.size() < whole) break;
                const bool commit = started && pending[0] == 'Q' &&
                                    std::string(pending.data() + 5, whole - 5).find("COMMIT") != std::string::npos;
                if (!SendAll(server, pending.data(), whole)) {
                    cut = true;
                    break;
                }
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
                started = true;
                if (commit && armed_.exchange(false)) {
                    ++cuts_;
                    cut = true;
                    break;
                }
            }
            if (cut) break;
        }
        ::close(client);
        ::close(server);
    }

    std::filesystem::path folder_;
    std::string server_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> armed_{false};
    std::atomic<bool> refuse_{false};
    std::atomic<int> cuts_{0};
    std::thread accepting_;
    std::vector<std::thread> pipes_;
};

}  // namespace stampline::test
