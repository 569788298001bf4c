#pragma once
// Loopback DNS peers for the DNS tests: a local authoritative server (dnsmasq) with fixed
// records, a TLS front for it (socat) with a certificate from a throw-away test CA, and a peer
// that takes every query and never answers.
#include "test-support.hpp"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>

namespace testing_support {

// dnsmasq on 127.0.0.1 over UDP and TCP, answering only from its own records: no upstream,
// no hosts file, no cache. The zone "test" is local, so other names in it are NXDOMAIN.
// Records of the default set:
//   www.example.test   A 192.0.2.10, AAAA 2001:db8::10
//   example.test       MX 10 mail.example.test, TXT "hello world"
//   alias.example.test CNAME www.example.test
class DnsmasqPeer {
public:
    // extra: more dnsmasq options (records), added to the default set.
    explicit DnsmasqPeer(const QStringList& extra = {});
    ~DnsmasqPeer();
    DnsmasqPeer(const DnsmasqPeer&) = delete;
    DnsmasqPeer& operator=(const DnsmasqPeer&) = delete;

    // Whether it answers on its port (false when dnsmasq is missing or did not start).
    bool ready() const { return m_ready; }
    std::uint16_t port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // What dnsmasq wrote so far (its log goes to standard error).
    std::string output();

private:
    std::unique_ptr<QProcess> m_process;
    std::uint16_t m_port = 0;
    bool m_ready = false;
};

// A CA made for one test and a server certificate it signed for 127.0.0.1 and localhost.
class TestCa {
public:
    TestCa();
    bool ready() const { return m_ready; }
    QString caFile() const { return m_dir.filePath("ca.pem"); }
    QString certFile() const { return m_dir.filePath("server.pem"); }
    QString keyFile() const { return m_dir.filePath("server.key"); }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
};

// socat on 127.0.0.1 taking TLS connections with the certificate of ca and relaying each
// to 127.0.0.1:targetPort over plain TCP (DNS over TLS in front of a DNS server).
class TlsFront {
public:
    TlsFront(const TestCa& ca, std::uint16_t targetPort);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    bool ready() const { return m_ready; }
    std::uint16_t port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    std::unique_ptr<QProcess> m_process;
    std::uint16_t m_port = 0;
    bool m_ready = false;
};

// A port on 127.0.0.1 where a UDP socket and a TCP listener take everything and never answer.
class SilentDnsPeer {
public:
    SilentDnsPeer();
    ~SilentDnsPeer();
    SilentDnsPeer(const SilentDnsPeer&) = delete;
    SilentDnsPeer& operator=(const SilentDnsPeer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_udp = -1;
    int m_tcp = -1;
    std::uint16_t m_port = 0;
};

// dnsmasq with a TLS front for it, whose CA this process trusts (SSL_CERT_FILE) while it lives.
struct DnsOverTlsPeers {
    DnsmasqPeer dns;
    TestCa ca;
    TlsFront tls{ca, dns.port()};
    ScopedEnv trust{"SSL_CERT_FILE", ca.caFile()};
};

} // namespace testing_support
