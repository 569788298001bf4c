#pragma once
// A WHOIS server on a loopback port for the WHOIS tests: reads one query line, answers it from a
// table (or closes at once, stays silent, floods) and remembers the lines it was sent. A test
// starts one per role: the IANA service, a registry, a registrar, ARIN.
#include "net-peers.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class WhoisPeer {
public:
    enum class Mode {
        Answer,      // send Text, then close
        CloseAtOnce, // close without reading the query
        Silent,      // read the query, then send nothing until the client gives up
        Flood,       // send 10 MiB, then close
    };
    struct Reply {
        Mode How = Mode::Answer;
        std::string Text;
        std::chrono::milliseconds Delay{0}; // before answering
    };

    // Until told otherwise, every query gets an empty answer.
    WhoisPeer();
    void setReply(const std::string& query, Reply reply);
    // For queries without a reply of their own.
    void setFallback(Reply reply);

    std::uint16_t port() const { return m_peer->port(); }
    // "127.0.0.1:port", as settings and referrals name it.
    std::string address() const;
    // The query lines received, without their "\r\n".
    std::vector<std::string> queries() const;

private:
    void serve(int fd);
    struct State {
        mutable std::mutex Mutex;
        std::map<std::string, Reply> Replies;
        Reply Fallback;
        std::vector<std::string> Queries;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::unique_ptr<TcpPeer> m_peer;
};

} // namespace testing_support
