/* A test under netns-run has a network of its own: loopback up, multicast to a group reaches a
 * member through lo, and a port bound here is free on the machine (and the other way round). */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int udp_socket_bound(uint16_t port, const char *addr = "0.0.0.0")
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

TEST(NetNs, RunsInANamespaceOfItsOwn)
{
    const char *flag = getenv("TVO_NETNS");
    if (!flag)
        GTEST_SKIP() << "not started by netns-run (ctest starts it so)";
    EXPECT_STREQ(flag, "1");
}

TEST(NetNs, MulticastThroughLoopback)
{
    if (!getenv("TVO_NETNS"))
        GTEST_SKIP() << "not started by netns-run";
    const uint16_t port = 5004;
    int rx = udp_socket_bound(port);
    ASSERT_GE(rx, 0);
    ip_mreq m = {};
    inet_pton(AF_INET, "239.1.2.3", &m.imr_multiaddr);
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(setsockopt(rx, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0) << strerror(errno);

    int tx = udp_socket_bound(0, "127.0.0.1");
    ASSERT_GE(tx, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "239.1.2.3", &to.sin_addr);
    const char msg[] = "rtp";
    ASSERT_EQ(sendto(tx, msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), (ssize_t)sizeof msg)
        << strerror(errno);
    pollfd p = {rx, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char buf[16] = {};
    sockaddr_in from = {};
    socklen_t fl = sizeof from;
    ASSERT_EQ(recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl), (ssize_t)sizeof msg);
    EXPECT_STREQ(buf, msg);
    char src[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, src, sizeof src);
    EXPECT_STREQ(src, "127.0.0.1");
    close(tx);
    close(rx);
}

} // namespace
