/*
 * Serves each connection by reading one query line, recording it and acting on the reply chosen
 * for it. The table, the fallback and the recorded queries share one mutex, because tests change
 * and read them while connections are served.
 */
#include "whois-peer.hpp"

#include <sys/socket.h>

#include <thread>

namespace testing_support {

WhoisPeer::WhoisPeer() {
    m_peer = std::make_unique<TcpPeer>("127.0.0.1", [this](int fd) { serve(fd); });
}

void WhoisPeer::setReply(const std::string& query, Reply reply) {
    std::lock_guard lock(m_state->Mutex);
    m_state->Replies[query] = std::move(reply);
}

void WhoisPeer::setFallback(Reply reply) {
    std::lock_guard lock(m_state->Mutex);
    m_state->Fallback = std::move(reply);
}

std::string WhoisPeer::address() const { return "127.0.0.1:" + std::to_string(port()); }

std::vector<std::string> WhoisPeer::queries() const {
    std::lock_guard lock(m_state->Mutex);
    return m_state->Queries;
}

void WhoisPeer::serve(int fd) {
    Reply reply;
    {
        std::lock_guard lock(m_state->Mutex);
        // The query is still unknown here, so only the fallback can close the connection unread;
        // CloseAtOnce in a query's own reply takes effect after the line was read.
        reply = m_state->Fallback;
    }
    if (reply.How == Mode::CloseAtOnce) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    std::string line;
    char buffer[4096];
    // A query may arrive in pieces, so reading goes on until the line end; a client that leaves
    // earlier is not recorded.
    while (line.find("\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        line.append(buffer, std::size_t(n));
    }
    line.erase(line.find("\r\n"));
    {
        std::lock_guard lock(m_state->Mutex);
        m_state->Queries.push_back(line);
        if (const auto found = m_state->Replies.find(line); found != m_state->Replies.end()) {
            reply = found->second;
        }
    }
    // Sleeps after the lock is released, so a slow reply does not hold up other callers.
    std::this_thread::sleep_for(reply.Delay);
    switch (reply.How) {
    case Mode::Answer:
        sendAll(fd, reply.Text);
        break;
    case Mode::Flood: {
        const std::string chunk(1 << 20, 'x');
        // Ten chunks of 1 MiB, ending early once a send fails.
        for (int i = 0; i < 10 && sendAll(fd, chunk); ++i) {
        }
        break;
    }
    case Mode::Silent:
        // Discards input until the client closes or the connection fails.
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        break;
    case Mode::CloseAtOnce:
        break;
    }
    ::shutdown(fd, SHUT_RDWR);
}

} // namespace testing_support
