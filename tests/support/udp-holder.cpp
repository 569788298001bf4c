/*
 * Starts a python3 child that binds a UDP port chosen by the system and reports the number on
 * standard output, which the constructor waits for. The script loops forever, so the destructor
 * has to kill it.
 */
#include "udp-holder.hpp"

#include <QStringList>

namespace testing_support {
namespace {

// The flush matters: output to a pipe is buffered, and the constructor would otherwise wait for a
// line still held in the child.
constexpr char kScript[] = R"(
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
s.bind(("127.0.0.1", 0))
print("bound", s.getsockname()[1], flush=True)
while True:
    data, sender = s.recvfrom(65535)
    s.sendto(data[:2] + b"held", sender)
)";

} // namespace

SharedUdpHolder::SharedUdpHolder() {
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start("python3", QStringList{"-c", kScript});
    // Bounded, but generous: python3 takes seconds to start on a busy machine.
    if (!m_process->waitForStarted(60000)) {
        return;
    }
    while (m_process->waitForReadyRead(60000)) {
        // Takes whole lines only, so a number cannot be cut short: "bound 40123" gives port 40123.
        while (m_process->canReadLine()) {
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            if (line.startsWith("bound ")) {
                m_port = std::uint16_t(line.mid(6).toUInt());
                return;
            }
        }
    }
}

SharedUdpHolder::~SharedUdpHolder() {
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

} // namespace testing_support
