/*
 * Starts and stops the helper servers the DNS tests talk to on the loopback address. The two that
 * run as child processes pick a free port, start the program and probe it until it responds,
 * trying again on another port if it ends early. A missing program or failed step does not throw:
 * the object is built all the same and ready() stays false, so callers have to ask before using
 * it. The silent peer needs no program and holds its sockets in this process.
 */
#include "dns-peers.hpp"

#include "dns-raw.hpp"
#include "dns-wire.hpp"
#include "net-peers.hpp"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testing_support {
namespace {

// Waits until something accepts TCP connections on 127.0.0.1:port, or the process ends.
bool waitForTcp(QProcess& process, std::uint16_t port) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting for the end also takes note of it, which nothing else would do without an
        // event loop.
        if (process.waitForFinished(20) || process.state() == QProcess::NotRunning) {
            // An ended process can no longer open the port, so the caller can try another at once
            // instead of waiting out the ten seconds.
            return false;
        }
        if (TcpClient("127.0.0.1", port).connected()) {
            return true;
        }
    }
    return false;
}

// Waits until dnsmasq answers a query for one of its own records over UDP and over TCP on
// 127.0.0.1:port; false when it ends first (its port was taken) or never answers.
bool waitForDnsmasq(QProcess& process, std::uint16_t port) {
    const std::string query = dnsQuery("www.example.test", {.Id = 0x5eed});
    // A DNS header has 12 bytes, and the size is checked first because the fields are read at
    // fixed offsets. The ID at offset 0 must match the query's, and the count at offset 6 must
    // show at least one answer.
    auto answers = [&](const std::optional<std::string>& reply) {
        return reply && reply->size() >= 12 && u16At(*reply, 0) == 0x5eed && qrOf(*reply) &&
               rcodeOf(*reply) == 0 && u16At(*reply, 6) >= 1;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Also takes note of the process's end, which nothing else would do without an event
        // loop.
        if (process.waitForFinished(20) || process.state() == QProcess::NotRunning) {
            return false;
        }
        // TCP is tried only once UDP has answered. One round can take about two and a half
        // seconds, so the wait may run a little past its deadline.
        if (answers(udpExchange(port, query, std::chrono::milliseconds(500))) &&
            answers(tcpExchange(port, query, std::chrono::seconds(2)))) {
            return true;
        }
    }
    return false;
}

// Does nothing for a null pointer or a process that has ended. Otherwise it asks the process to
// end and kills it after three seconds. The QProcess object is kept, so its pointer stays valid.
void stop(std::unique_ptr<QProcess>& process) {
    if (process && process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

} // namespace

DnsmasqPeer::DnsmasqPeer(const QStringList& extra) {
    // The port is free a moment before dnsmasq binds it, and some other program may take it in
    // between: dnsmasq then ends, and another port is tried.
    for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
        // Ends what an earlier round left running before its QProcess is replaced; in the first
        // round the pointer is still null.
        stop(m_process);
        m_process = std::make_unique<QProcess>();
        m_port = freeDnsPort();
        // The empty configuration and the --no options keep the machine's own DNS setup out of the
        // answers. --keep-in-foreground keeps dnsmasq as the direct child, which stop and the
        // state checks rely on.
        QStringList args = {"--keep-in-foreground",
                            "--conf-file=/dev/null",
                            "--no-resolv",
                            "--no-hosts",
                            "--no-poll",
                            "--cache-size=0",
                            "--pid-file=",
                            "--log-facility=-",
                            "--bind-interfaces",
                            "--listen-address=127.0.0.1",
                            QString("--port=%1").arg(m_port),
                            "--local=/test/",
                            "--host-record=www.example.test,192.0.2.10,2001:db8::10",
                            "--mx-host=example.test,mail.example.test,10",
                            "--txt-record=example.test,hello world",
                            "--cname=alias.example.test,www.example.test"};
        // Started as root, dnsmasq would switch to an unprivileged user, and this option keeps it
        // from doing so.
        if (::geteuid() == 0) {
            args << "--user=root";
        }
        args << extra;
        // The log goes to standard error, and merging the channels lets output() get it with a
        // plain readAll.
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start("dnsmasq", args);
        if (!m_process->waitForStarted(5000)) {
            // Another port would not help here, so the loop is left with m_ready still false.
            return; // not installed
        }
        m_ready = waitForDnsmasq(*m_process, m_port);
    }
}

DnsmasqPeer::~DnsmasqPeer() { stop(m_process); }

// readAll takes the text out of the buffer, so a later call gives only what has arrived since.
std::string DnsmasqPeer::output() { return m_process->readAll().toStdString(); }

TestCa::TestCa() {
    if (!m_dir.isValid()) {
        return;
    }
    {
        // The inner block closes the file, so its content is on disk before openssl reads it.
        QFile ext(m_dir.filePath("server.ext"));
        if (!ext.open(QIODevice::WriteOnly)) {
            return;
        }
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n");
    }
    const QString ec = "ec";
    const QString curve = "ec_paramgen_curve:P-256";
    // The order matters: the first step makes the CA's key and certificate, the second the
    // server's key and signing request, and the third signs that request with the CA's files and
    // adds the extensions from server.ext.
    const std::vector<QStringList> steps = {
        {"req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout",
         m_dir.filePath("ca.key"), "-out", caFile(), "-days", "2", "-subj", "/CN=Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", keyFile(), "-out",
         m_dir.filePath("server.csr"), "-subj", "/CN=localhost"},
        {"x509", "-req", "-in", m_dir.filePath("server.csr"), "-CA", caFile(), "-CAkey",
         m_dir.filePath("ca.key"), "-CAcreateserial", "-out", certFile(), "-days", "2", "-extfile",
         m_dir.filePath("server.ext")},
    };
    for (const auto& step : steps) {
        // Later steps need the files of earlier ones, so the first failure ends the work and
        // m_ready is never set.
        if (runCommand("openssl", step).exitCode != 0) {
            return;
        }
    }
    m_ready = true;
}

TlsFront::TlsFront(const TestCa& ca, std::uint16_t targetPort) {
    // socat ends when another program took the free port first; another port is tried then.
    for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
        stop(m_process);
        m_process = std::make_unique<QProcess>();
        m_port = freePort("127.0.0.1");
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // With fork, socat serves a connection in a child and goes on listening; without it, the
        // probe in waitForTcp would use up the only connection. verify=0 means clients need no
        // certificate of their own.
        m_process->start("socat",
                         {QString("OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,cert=%2,"
                                  "key=%3,verify=0")
                              .arg(m_port)
                              .arg(ca.certFile(), ca.keyFile()),
                          QString("TCP:127.0.0.1:%1").arg(targetPort)});
        if (!m_process->waitForStarted(5000)) {
            return; // not installed
        }
        // The probe only makes a TCP connection, so it tells that socat is listening, not that the
        // TLS handshake or the target works.
        m_ready = waitForTcp(*m_process, m_port);
    }
}

TlsFront::~TlsFront() { stop(m_process); }

SilentDnsPeer::SilentDnsPeer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 20 && m_port == 0; ++attempt) {
        // UDP and TCP need the same port number, and another program may take it before the binds,
        // so a failed round closes both sockets and tries a new port.
        address.sin_port = htons(freePort("127.0.0.1", true));
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto* raw = reinterpret_cast<const sockaddr*>(&address);
        // Nothing ever calls accept or reads. The kernel itself completes TCP connections into the
        // listen queue and buffers datagrams, so clients can connect and send but get no reply.
        if (::bind(udp, raw, sizeof address) == 0 && ::bind(tcp, raw, sizeof address) == 0 &&
            ::listen(tcp, 128) == 0) {
            // The members are set only when both binds and the listen succeeded, so a port other
            // than 0 means both sockets are open and owned here.
            m_udp = udp;
            m_tcp = tcp;
            m_port = ntohs(address.sin_port);
        } else {
            ::close(udp);
            ::close(tcp);
        }
    }
}

// The descriptors are still -1 if no round succeeded, and there is then nothing to close.
SilentDnsPeer::~SilentDnsPeer() {
    if (m_udp >= 0) {
        ::close(m_udp);
    }
    if (m_tcp >= 0) {
        ::close(m_tcp);
    }
}

} // namespace testing_support
