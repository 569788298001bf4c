#pragma once
// One SOCKS5 client connection, from the accepted socket through the handshake to the end of
// its tunnel; what the server and its connections share.
#include "net-server.hpp"
#include "net-socks5-server.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace ambertrove::detail {

// What every connection gets, fixed for the life of the server.
struct ConnectionConfig {
    std::string BlockListPath;
    std::set<std::string> Blocked;
    LogCallback Log;
    SocksLimits Limits;
};

// Host names and addresses compare in one form: lower case, no brackets, no final dot, and an
// address in its standard text.
std::string blockKey(std::string_view host);

// Starts serving an accepted connection on the context its socket belongs to.
void handleSocksConnection(boost::asio::ip::tcp::socket client,
                           const boost::asio::ip::tcp::endpoint& peer,
                           std::shared_ptr<const ConnectionConfig> config);

} // namespace ambertrove::detail
